// The From header: a name-address with header parameters, the tag among
// them.
#pragma once

#include "KvSipFromToHeader.h"

// Gives the shared From/To behaviour its From name, long and compact. The public constructors
// yield a checked header, while sCreate yields one with no address yet, which must be parsed
// before its URL is asked for.
class KvSipFromHeader : public KvSipFromToHeader {
public:
  explicit KvSipFromHeader(const char* text);
  KvSipFromHeader(const KvHandle<KvSipNameAddress>& nameAddress, const KvHandle<KvParameters>& parameters);
  KvSipFromHeader(const KvHandle<KvSipURL>& url, const KvHandle<KvParameters>& parameters);

  KvObject* clone() const override { return new KvSipFromHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  const KvString& getCompactToken() const override { return sTokenString<sCompactToken>(); }
  static KvSipHeader* sCreate() { return new KvSipFromHeader(); }

  static const char sToken[];
  static const char sCompactToken[];

private:
  // Private because the header has no name-address until a parse makes one.
  KvSipFromHeader();
};
