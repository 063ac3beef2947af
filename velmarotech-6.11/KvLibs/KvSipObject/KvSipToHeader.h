// The To header: a name-address with header parameters, the tag among
// them.
#pragma once

#include "KvSipFromToHeader.h"

class KvSipToHeader : public KvSipFromToHeader {
public:
  explicit KvSipToHeader(const char* text);
  KvSipToHeader(const KvHandle<KvSipNameAddress>& nameAddress, const KvHandle<KvParameters>& parameters);
  KvSipToHeader(const KvHandle<KvSipURL>& url, const KvHandle<KvParameters>& parameters);

  KvObject* clone() const override { return new KvSipToHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  const KvString& getCompactToken() const override { return sTokenString<sCompactToken>(); }
  static KvSipHeader* sCreate() { return new KvSipToHeader(); }

  static const char sToken[];
  static const char sCompactToken[];

private:
  KvSipToHeader();
};
