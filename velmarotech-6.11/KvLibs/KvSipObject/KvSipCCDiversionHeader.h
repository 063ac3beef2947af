// The CC-Diversion header: a name-address with header parameters.
#pragma once

#include "KvSipAddressHeader.h"

class KvSipCCDiversionHeader : public KvSipAddressHeader {
public:
  explicit KvSipCCDiversionHeader(const char* text);
  // Cloned; a null handle gives a default name-address.
  explicit KvSipCCDiversionHeader(const KvHandle<KvSipNameAddress>& nameAddress);
  KvSipCCDiversionHeader(const KvSipCCDiversionHeader& other) : KvSipAddressHeader(other, false) {}

  KvObject* clone() const override { return new KvSipCCDiversionHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipCCDiversionHeader(); }

  static const char sToken[];

protected:
  bool isList() const override { return true; }
  void doParse(KvInputStream& stream) override;

private:
  KvSipCCDiversionHeader();
};
