/*
 * Builds, prints, compares and exports ISDN information elements, and translates between Q.931
 * causes, connection failures and SIP statuses. Received octets enter through the factory, which
 * picks a class by code set and identifier; the element keeps its own copy and later writes it
 * into a configuration as text. The cause rules are static functions on plain numbers, so they
 * work without an element. A failure made from a cause carries that cause as its detail, which
 * lets the way back return the exact cause instead of one guessed from the kind. Broken
 * preconditions are reported through assertions on the logger of this code.
 */
#include "PSTNISDNInformationElement.h"

#include <new>
#include <sstream>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/IsdnConnectionFailureType>
#include <quorvel/SipConnectionFailureType>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(ieLogger, "quorvel.pstn.PSTNISDNInformationElement")

namespace Quorvel {
namespace {

constexpr std::uint8_t kFacilityId = 0x1C;

// The caller passes its own __LINE__, since the macro used in here would name this helper for
// every failed check.
void check(bool condition, const char* text, int line) {
  Assertion(condition, text, ieLogger(), "PSTNISDNInformationElement.cpp", line);
}

}  // namespace

PSTNISDNInformationElement::PSTNISDNInformationElement(std::uint8_t in_ucIdentifier, std::uint32_t codeSet)
    : m_ucIdentifier(in_ucIdentifier), m_uiCodeSet(codeSet) {
  QUORVEL_TRACE(ieLogger(), "PSTNISDNInformationElement ctor (1)");
  check((in_ucIdentifier & 0x80) != 0, "in_ucIdentifier & 0x80", __LINE__);
}

// The octets are copied, so the caller's buffer may go afterwards. The copy is made before the
// checks in the body run, so the buffer must really hold in_length octets.
PSTNISDNInformationElement::PSTNISDNInformationElement(std::uint8_t in_ucIdentifier, std::size_t in_length,
                                                       const std::uint8_t* octets, std::uint32_t codeSet)
    : m_ucIdentifier(in_ucIdentifier), m_uiCodeSet(codeSet), m_octets(octets, octets + in_length) {
  QUORVEL_TRACE(ieLogger(), "PSTNISDNInformationElement ctor (2)");
  check(in_length != 0, "in_length", __LINE__);
  check(in_length < 256, "in_length < 256", __LINE__);
  check((in_ucIdentifier & 0x80) == 0, "!(in_ucIdentifier & 0x80)", __LINE__);
}

std::uint8_t PSTNISDNInformationElement::getOctet(std::size_t in_uiOffset) const {
  const bool inside = in_uiOffset < getLength();
  check(inside, "in_uiOffset < getLength()", __LINE__);
  // An offset past the end yields 0 after the report, so the vector is not read outside its range.
  return inside ? m_octets[in_uiOffset] : 0;
}

std::ostream& PSTNISDNInformationElement::write(std::ostream& os) const {
  // The number base sticks to a stream. It goes back to decimal before the length, and once more
  // at the end, because the loop leaves the caller's stream in hexadecimal.
  os << "Codeset=" << m_uiCodeSet << " id=0x" << std::hex << static_cast<unsigned>(m_ucIdentifier) << std::dec
     << " length=" << m_octets.size();
  for (const std::uint8_t octet : m_octets) os << " 0x" << std::hex << static_cast<unsigned>(octet);
  return os << std::dec;
}

std::ostream& operator<<(std::ostream& os, const PSTNISDNInformationElement& element) { return element.write(os); }

bool PSTNISDNInformationElement::fillConfig(Configuration& conf, const char* prefix) const {
  std::ostringstream name;
  // The identifier is decimal here, unlike in write: a Facility element (0x1C) of code set 0 under
  // prefix "leg" is named "leg.ie.0.28".
  name << prefix << ".ie." << m_uiCodeSet << "." << static_cast<unsigned>(m_ucIdentifier);
  std::ostringstream value;
  value << std::hex;
  // Octets are not padded to two digits, so the space in front of each is what separates them:
  // 0x80 0x05 becomes " 80 5".
  for (const std::uint8_t octet : m_octets) value << " " << static_cast<unsigned>(octet);
  QUORVEL_DEBUG(ieLogger(), "IE parameter name = " << name.str());
  QUORVEL_DEBUG(ieLogger(), "IE parameter value = " << value.str());
  return conf.setStringParameter(name.str().c_str(), value.str().c_str());
}

bool operator<(const PSTNISDNInformationElement& a, const PSTNISDNInformationElement& b) {
  if (a.m_uiCodeSet != b.m_uiCodeSet) return a.m_uiCodeSet < b.m_uiCodeSet;
  if (a.m_ucIdentifier != b.m_ucIdentifier) return a.m_ucIdentifier < b.m_ucIdentifier;
  // One element per code set and identifier in a list.
  Assertion(&a == &b, "false", ieLogger(), "PSTNISDNInformationElement.h", __LINE__);
  // An element compared with itself must not be less, or the order would not be the strict weak
  // one that standard algorithms require.
  return false;
}

bool PSTNISDNInformationElement::RLTFacilityIEPredicate::operator()(const Ptr& element) const {
  TraceScope trace(ieLogger(), "PSTNISDNInformationElement::RLTFacilityIEPredicate operator()");
  // The length is tested before the octets, so that a short element is simply no match and
  // getOctet has nothing to report. With RLT_INVOKE, the octets 0x11 0xBE 0xA1 match, whatever
  // follows them.
  return element->getCodeSet() == 0 && element->getID() == kFacilityId && element->getLength() >= 3 &&
         element->getOctet(0) == 0x11 && element->getOctet(1) == 0xBE && element->getOctet(2) == m_tag;
}

namespace PSTN::ISDN {
namespace {

bool isSipStatusIn(unsigned int status, std::initializer_list<unsigned int> statuses) {
  for (const unsigned int candidate : statuses)
    if (candidate == status) return true;
  return false;
}

}  // namespace

// The temporary list lives until the base constructor has returned, and by then its two octets are
// copied.
CauseIE::CauseIE(std::uint8_t octet3, std::uint8_t octet4)
    : PSTNISDNInformationElement(ID, 2, std::initializer_list<std::uint8_t>{octet3, octet4}.begin(), 0) {}

CauseIE::CauseIE(std::size_t length, const std::uint8_t* octets) : PSTNISDNInformationElement(ID, length, octets, 0) {}

Fallible<unsigned char> CauseIE::getCauseValue() const {
  if (getLength() != 2) return {};
  // Drops the extension bit: 0x90 gives 16, normal clearing. getCauseOctet keeps the bit.
  return static_cast<unsigned char>(getOctet(1) & 0x7F);
}

Fallible<unsigned char> CauseIE::getCauseOctet() const {
  if (getLength() != 2) return {};
  return static_cast<unsigned char>(getOctet(1));
}

bool CauseIE::isFailure() const { return isFailure(getCauseOctet().getValue()); }

CauseIE::operator ConnectionFailureType() const { return getConnFailureType(getCauseOctet().getValue()); }

bool CauseIE::isFailure(unsigned char causeOctet) {
  // Octets with and without the extension bit are judged alike: 0x9F is cause 31 and no failure,
  // 0x91 is cause 17 and a failure.
  const unsigned cause = causeOctet & 0x7F;
  return cause != Q931_CAUSE_NORMAL_CLEARING && cause != Q931_CAUSE_NORMAL_UNSPEC && cause != Q931_CAUSE_INTER_UNSPEC;
}

ConnectionFailureType CauseIE::getConnFailureType(unsigned char causeOctet) {
  const auto cause = static_cast<Q931CauseValue>(causeOctet & 0x7F);
  ConnectionFailureEnum kind = UNKNOWN_CONN_FAILURE;
  switch (static_cast<int>(cause)) {
    case Q931_CAUSE_UNASSIGN_NUM:
    case Q931_CAUSE_NO_TRANS_ROUTE:
    case Q931_CAUSE_NO_DEST_ROUTE:
    case Q931_CAUSE_NUMBER_CHANGED:
    case Q931_CAUSE_BAD_NUMBER:
      kind = INVALID_NUMBER_CONN_FAILURE;
      break;
    case Q931_CAUSE_VACANT_CODE:
    case 5:
      kind = PSTN_PROTOCOL_CONN_FAILURE;
      break;
    case Q931_CAUSE_USER_BUS:
      kind = BUSY_CONN_FAILURE;
      break;
    case Q931_CAUSE_NO_RESPONSE:
    case Q931_CAUSE_NO_ANSWER:
      kind = NO_ANSWER_CONN_FAILURE;
      break;
    case Q931_CAUSE_REJECTED:
    case Q931_CAUSE_FAC_REJECTED:
      kind = REJECT_CONN_FAILURE;
      break;
    case Q931_CAUSE_NO_CHANNEL:
    case Q931_CAUSE_CONGESTED:
    case Q931_CAUSE_CHAN_NOT_AVAIL:
    case Q931_CAUSE_RESOURCE_UNAVAIL:
      kind = NO_RESOURCE_CONN_FAILURE;
      break;
    // The kind stays UNKNOWN_CONN_FAILURE. The causes that isFailure excludes end up here as well,
    // so callers should ask it first.
    default:
      break;
  }
  // The cause travels along as detail, because several causes share one kind. getCauseIE for a
  // failure reads it back, without the extension bit.
  return ConnectionFailureType(kind, new IsdnConnectionFailureType(cause));
}

// The way back from a bare kind is coarse: a changed number became an invalid-number failure,
// which returns as an unassigned number. Kinds without a case, protocol and unknown failures among
// them, become a rejection.
unsigned char CauseIE::getCauseIE(ConnectionFailureEnum kind) {
  switch (kind) {
    case BUSY_CONN_FAILURE:
      return Q931_CAUSE_USER_BUS;
    case NO_RESOURCE_CONN_FAILURE:
      return Q931_CAUSE_CONGESTED;
    case NO_ANSWER_CONN_FAILURE:
      return Q931_CAUSE_NO_ANSWER;
    case INVALID_NUMBER_CONN_FAILURE:
      return Q931_CAUSE_UNASSIGN_NUM;
    default:
      return Q931_CAUSE_REJECTED;
  }
}

// No status stands in two lists, so the order of the tests does not affect the result. An unlisted
// status, such as 403 or 603, falls through to the rejected cause. Keep the lists disjoint when
// adding one.
unsigned char CauseIE::getCauseIE(unsigned int sipStatus) {
  if (isSipStatusIn(sipStatus, {400, 409, 481, 500, 503})) return Q931_CAUSE_TEMP_FAILURE;
  if (isSipStatusIn(sipStatus, {404, 485, 604})) return Q931_CAUSE_UNASSIGN_NUM;
  if (sipStatus == 405) return Q931_CAUSE_SVC_UNAVAIL;
  if (isSipStatusIn(sipStatus, {406, 415, 501})) return Q931_CAUSE_SVC_UNIMPL;
  if (isSipStatusIn(sipStatus, {408, 504})) return Q931_CAUSE_TIMER_RECOVER;
  if (sipStatus == 410) return Q931_CAUSE_NUMBER_CHANGED;
  // These become interworking unspecified (127), which isFailure does not count as a failure.
  if (isSipStatusIn(sipStatus, {411, 413, 414, 416, 420, 421, 423, 482, 483, 487, 488, 505, 513}))
    return Q931_CAUSE_INTER_UNSPEC;
  if (sipStatus == 480) return Q931_CAUSE_NO_RESPONSE;
  if (sipStatus == 484) return Q931_CAUSE_BAD_NUMBER;
  if (isSipStatusIn(sipStatus, {486, 600})) return Q931_CAUSE_USER_BUS;
  if (sipStatus == 502) return Q931_CAUSE_NET_OUT_ORDER;
  if (sipStatus == 580) return Q931_CAUSE_RESOURCE_UNAVAIL;
  return Q931_CAUSE_REJECTED;
}

// Goes from the most exact source to the least: the ISDN detail, the SIP status, then the kind. A
// failure without a detail object also reaches the last step, since dynamic_cast of a null pointer
// gives null.
unsigned char CauseIE::getCauseIE(const ConnectionFailureType& failure) {
  TraceScope trace(ieLogger(), "PSTN::ISDN::CauseIE::getCauseIE");
  if (const auto* pIsdnFailure = dynamic_cast<const IsdnConnectionFailureType*>(failure.getImpl())) {
    // The bound is 127, the largest seven-bit cause, so the cast below loses nothing.
    Assertion(pIsdnFailure->getValue() <= Q931_CAUSE_INTER_UNSPEC, "pIsdnFailure->getValue() <= Q931_CAUSE_INTER_UNSPEC",
              ieLogger(), "PSTNISDNInformationElement.cpp", __LINE__);
    return static_cast<unsigned char>(pIsdnFailure->getValue());
  }
  if (const auto* pSipFailure = dynamic_cast<const Sip::SipConnectionFailureType*>(failure.getImpl())) {
    return getCauseIE(pSipFailure->getStatusCode());
  }
  return getCauseIE(failure.getValue());
}

IIDigitIE::IIDigitIE(std::size_t length, const std::uint8_t* octets)
    : PSTNISDNInformationElement(ID, length, octets, CODE_SET) {}

bool IIDigitIE::fillConfig(Configuration& conf, const char* prefix) const {
  const std::string paramName = std::string(prefix) + ".iiDigits";
  // Decimal here, while the raw export stays hexadecimal: an octet 0x3D gives "61" in iiDigits and
  // " 3d" in the other parameter.
  const std::string paramValue = std::to_string(static_cast<unsigned>(getOctet(0)));
  const bool set = conf.setStringParameter(paramName.c_str(), paramValue.c_str());
  Assertion(set, "conf.setStringParameter(paramName.str().c_str(), paramValue.str().c_str())", ieLogger(),
            "PSTNISDNInformationElement.cpp", __LINE__);
  // The qualified name is needed, as a plain call would come back to this override. The answer
  // tells of the raw export; a failure to set iiDigits is only reported.
  return PSTNISDNInformationElement::fillConfig(conf, prefix);
}

PSTNISDNInformationElement* InformationElementFactory::getNewInformationElement(std::uint32_t codeSet,
                                                                                std::uint8_t identifier,
                                                                                std::size_t length,
                                                                                const std::uint8_t* octets) {
  try {
    // Only the II-digits pair gets a class of its own. A received Cause element (code set 0,
    // identifier 8) becomes a plain element, so code that needs the cause has to build a CauseIE
    // from its octets.
    if (codeSet == IIDigitIE::CODE_SET && identifier == IIDigitIE::ID) {
      QUORVEL_DEBUG(ieLogger(), "Creating II Digit IE");
      return new IIDigitIE(length, octets);
    }
    QUORVEL_DEBUG(ieLogger(), "Creating default IE");
    // The length alone picks the constructor, and each one then checks that bit 8 of the
    // identifier agrees: set without content octets, clear with them.
    if (length > 0) return new PSTNISDNInformationElement(identifier, length, octets, codeSet);
    return new PSTNISDNInformationElement(identifier, codeSet);
  } catch (const std::bad_alloc&) {
    // Also reached when copying the octets runs out of memory; the new expression has then already
    // freed the element's storage. Other exceptions pass through to the caller.
    return nullptr;
  }
}

}  // namespace PSTN::ISDN

}  // namespace Quorvel
