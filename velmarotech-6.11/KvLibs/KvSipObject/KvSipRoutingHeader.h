// What Route and Record-Route share: a name-address alone, written in angle
// brackets when built by code, in the received form when parsed.
#pragma once

#include "KvSipHeader.h"
#include "KvSipNameAddress.h"

class KvSipRoutingHeader : public KvSipHeader {
public:
  KvHandle<KvSipNameAddress> getNameAddress() const { return m_NameAddress; }
  KvHandle<KvSipURL> getURL() const { return m_NameAddress->getURL(); }

protected:
  KvSipRoutingHeader(const KvString& token, HeaderID id, const char* invalidText);
  // A clone of the (non-null) name-address, put in brackets.
  KvSipRoutingHeader(const KvString& token, HeaderID id, const char* invalidText,
                     const KvHandle<KvSipNameAddress>& nameAddress);
  KvSipRoutingHeader(const KvSipRoutingHeader& other);

  bool isList() const override { return true; }
  // Any stack exception of the name-address becomes this header's parse error.
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override { stream << m_NameAddress; }
  // The text constructors: parse, then brackets.
  void parseText(const char* text);

private:
  KvHandle<KvSipNameAddress> m_NameAddress;
  const char* m_pInvalidText;
};
