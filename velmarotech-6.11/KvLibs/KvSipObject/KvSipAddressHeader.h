// Base of the headers whose value is a name-address followed by header
// parameters: From, To, Contact, Referred-By and CC-Diversion.
#pragma once

#include "KvParameters.h"
#include "KvSipHeader.h"
#include "KvSipLazyParameters.h"
#include "KvSipNameAddress.h"

class KvSipAddressHeader : public KvSipHeader {
public:
  KvHandle<KvSipNameAddress> getNameAddress() const { return m_NameAddress; }
  // Null, and empty, without a name-address (a Referred-By built from none).
  KvHandle<KvSipURL> getURL() const { return m_NameAddress.isNil() ? KvHandle<KvSipURL>() : m_NameAddress->getURL(); }
  KvString getDisplayName() const { return m_NameAddress.isNil() ? KvString() : m_NameAddress->getDisplayName(); }

  // The list itself, made on first need: changes through it change the
  // header.
  KvHandle<KvParameters> getParameters() const { return m_Parameters.list(); }
  KvString getParameter(const char* name) const {
    const KvParameters* parameters = m_Parameters.held();
    return parameters != nullptr ? parameters->getValue(name) : KvString();
  }
  void setParameter(const char* name, const char* value) { m_Parameters.list()->setValue(name, value); }
  void removeParameter(const char* name) {
    if (KvParameters* parameters = m_Parameters.held()) parameters->removeValue(name);
  }
  bool isParameterPresent(const char* name) const {
    const KvParameters* parameters = m_Parameters.held();
    return parameters != nullptr && parameters->isPresent(name);
  }

protected:
  // nameAddress may be null (made by the parse); the parameters start empty.
  KvSipAddressHeader(const KvString& token, HeaderID id, KvSipNameAddress* nameAddress);
  // Clones the name-address unless shareNameAddress, and the parameters.
  KvSipAddressHeader(const KvSipAddressHeader& other, bool shareNameAddress);

  // The name-address, then the header parameters up to the line end or a
  // "," that starts another value; a parameter without a name is refused
  // with invalidText.
  void parseAddressAndParameters(KvInputStream& stream, const char* invalidText);
  void writeParameters(KvOutputStream& stream) const;
  void doSerialize(KvOutputStream& stream) const override;
  // Header parameters written apart from the URL's: brackets from now on.
  void setParameterInBrackets(const char* name, const char* value);

  void setNameAddress(const KvHandle<KvSipNameAddress>& nameAddress) { m_NameAddress = nameAddress; }
  // The held handle itself: a look that counts nothing.
  const KvHandle<KvSipNameAddress>& heldNameAddress() const { return m_NameAddress; }
  // Only while the header is made: the list given (counted) becomes its own.
  void setParameters(KvParameters* parameters) { m_Parameters.replace(parameters); }
  // A clone of the name-address, or a default one for a null handle.
  static KvSipNameAddress* sCopyOrDefault(const KvHandle<KvSipNameAddress>& nameAddress);

private:
  KvHandle<KvSipNameAddress> m_NameAddress;
  // Many headers (a To before its tag, most Contacts) have none.
  KvSipLazyParameters m_Parameters;
};
