// ISDN (Q.931) information elements as the PSTN side exchanges them with
// the board plug-ins: the plain element (code set, identifier, content
// octets), the Cause and II-digits elements, and the factory that picks
// the class of a received element. An element exports itself into leg
// parameters in the hexadecimal form the translator reads back.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include <quorvel/Configuration>
#include <quorvel/ConnectionFailureType>
#include <quorvel/CountedObjPtr>
#include <quorvel/Fallible>
#include <quorvel/StaticMemAllocator>

namespace Quorvel {

namespace PSTN::ISDN {
// The base of every element class; elements are deleted through it.
class IE {
public:
  virtual ~IE() = default;
};
}  // namespace PSTN::ISDN

class PSTNISDNInformationElement : public PSTN::ISDN::IE {
public:
  using Ptr = CountedObjPtr<PSTNISDNInformationElement, TSReferenceCount>;

  // The ROSE component types a release-link-trunk Facility element carries.
  enum RLTComponentTypeTag : std::uint8_t { RLT_INVOKE = 0xA1, RLT_RETURN_RESULT = 0xA2, RLT_RETURN_ERROR = 0xA3 };

  // True for a Facility element (code set 0, identifier 0x1C) whose
  // octets start 0x11 0xBE and the tag.
  class RLTFacilityIEPredicate {
  public:
    explicit RLTFacilityIEPredicate(RLTComponentTypeTag tag) : m_tag(tag) {}
    bool operator()(const Ptr& element) const;

  private:
    RLTComponentTypeTag m_tag;
  };

  PSTNISDNInformationElement() = default;
  // A single-octet element: bit 8 of the identifier is set.
  PSTNISDNInformationElement(std::uint8_t in_ucIdentifier, std::uint32_t codeSet);
  // A variable-length element of 1 to 255 octets; bit 8 of the identifier
  // is clear.
  PSTNISDNInformationElement(std::uint8_t in_ucIdentifier, std::size_t in_length, const std::uint8_t* octets,
                             std::uint32_t codeSet);

  std::uint32_t getCodeSet() const { return m_uiCodeSet; }
  std::uint8_t getID() const { return m_ucIdentifier; }
  std::size_t getLength() const { return m_octets.size(); }
  // Reported, and 0, past the end.
  std::uint8_t getOctet(std::size_t in_uiOffset) const;
  const std::uint8_t* getOctetData() const { return m_octets.data(); }

  // "Codeset=0 id=0x8 length=2 0x80 0x91"
  std::ostream& write(std::ostream& os) const;
  // Sets <prefix>.ie.<code set>.<identifier> to " <hex octet>" per octet;
  // answers whether it was set.
  virtual bool fillConfig(Configuration& conf, const char* prefix) const;

  // Code set, then identifier; two different elements of the same pair
  // are reported and not less.
  friend bool operator<(const PSTNISDNInformationElement& a, const PSTNISDNInformationElement& b);

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNISDNInformationElement")

private:
  std::uint8_t m_ucIdentifier = 0;
  std::uint32_t m_uiCodeSet = 0;
  std::vector<std::uint8_t> m_octets;
};

std::ostream& operator<<(std::ostream& os, const PSTNISDNInformationElement& element);

using PSTNISDNInformationElementList = std::vector<PSTNISDNInformationElement::Ptr>;

namespace PSTN::ISDN {

// The Cause element: code set 0, identifier 8, octet 3 (coding standard
// and location) and octet 4 (extension bit and cause value). The cause
// rules tie ISDN causes, connection failures and SIP statuses together.
class CauseIE : public PSTNISDNInformationElement {
public:
  static constexpr std::uint8_t ID = 8;

  CauseIE(std::uint8_t octet3, std::uint8_t octet4);
  // A received element, which may carry more (a diagnostic) or fewer.
  CauseIE(std::size_t length, const std::uint8_t* octets);
  static std::uint8_t getClassID() { return ID; }

  // Valid only for an element of exactly two octets.
  Fallible<unsigned char> getCauseValue() const;
  Fallible<unsigned char> getCauseOctet() const;
  bool isFailure() const;
  operator ConnectionFailureType() const;   // NOLINT: a cause is a failure

  // Every cause but normal clearing (16), normal unspecified (31) and
  // interworking unspecified (127); the extension bit is ignored.
  static bool isFailure(unsigned char causeOctet);
  // The kind of the cause, with the cause as detail; for failures only.
  static ConnectionFailureType getConnFailureType(unsigned char causeOctet);
  static unsigned char getCauseIE(ConnectionFailureEnum kind);
  static unsigned char getCauseIE(unsigned int sipStatus);
  // The cause a failure arrived with, else its SIP status's, else its kind's.
  static unsigned char getCauseIE(const ConnectionFailureType& failure);
};

// The II-digits element: code set 6, identifier 1, the value first.
class IIDigitIE : public PSTNISDNInformationElement {
public:
  static constexpr std::uint32_t CODE_SET = 6;
  static constexpr std::uint8_t ID = 1;

  IIDigitIE(std::size_t length, const std::uint8_t* octets);

  // <prefix>.iiDigits in decimal, then the raw export.
  bool fillConfig(Configuration& conf, const char* prefix) const override;
};

class InformationElementFactory {
public:
  // A new element of the class its code set and identifier call for, owned
  // by the caller; null when memory ran out.
  static PSTNISDNInformationElement* getNewInformationElement(std::uint32_t codeSet, std::uint8_t identifier,
                                                              std::size_t length, const std::uint8_t* octets);
};

}  // namespace PSTN::ISDN

}  // namespace Quorvel
