// The User-Agent header: the product name and version of the requesting
// agent. The name is read up to the "/", spaces and comments included; the
// version after it up to a comma or the line end.
#pragma once

#include "KvSipProductHeader.h"

class KvSipUserAgentHeader : public KvSipProductHeader {
public:
  // The version may be null: the name is then written alone.
  KvSipUserAgentHeader(const char* productName, const char* productVersion);

  KvObject* clone() const override { return new KvSipUserAgentHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipUserAgentHeader(nullptr, nullptr); }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;
};
