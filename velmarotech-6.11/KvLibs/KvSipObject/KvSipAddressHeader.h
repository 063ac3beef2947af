// Base of the headers whose value is a name-address followed by header
// parameters: From, To, Contact, Referred-By and CC-Diversion.
#pragma once

#include "KvParameters.h"
#include "KvSipHeader.h"
#include "KvSipNameAddress.h"

class KvSipAddressHeader : public KvSipHeader {
public:
  KvHandle<KvSipNameAddress> getNameAddress() const { return m_NameAddress; }
  // Null, and empty, without a name-address (a Referred-By built from none).
  KvHandle<KvSipURL> getURL() const { return m_NameAddress.isNil() ? KvHandle<KvSipURL>() : m_NameAddress->getURL(); }
  KvString getDisplayName() const { return m_NameAddress.isNil() ? KvString() : m_NameAddress->getDisplayName(); }

  KvHandle<KvParameters> getParameters() const { return m_Parameters; }
  KvString getParameter(const char* name) const { return m_Parameters->getValue(name); }
  void setParameter(const char* name, const char* value) { m_Parameters->setValue(name, value); }
  void removeParameter(const char* name) { m_Parameters->removeValue(name); }
  bool isParameterPresent(const char* name) const { return m_Parameters->isPresent(name); }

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
  void setParameters(const KvHandle<KvParameters>& parameters) { m_Parameters = parameters; }
  // A clone of the name-address, or a default one for a null handle.
  static KvSipNameAddress* sCopyOrDefault(const KvHandle<KvSipNameAddress>& nameAddress);

private:
  KvHandle<KvSipNameAddress> m_NameAddress;
  KvHandle<KvParameters> m_Parameters;
};
