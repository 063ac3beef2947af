// The Call-Info header: more about the caller or callee. Not registered:
// a received Call-Info line stays an unknown header; only code builds one.
#pragma once

#include "KvSipInfoHeader.h"

class KvSipCallInfoHeader : public KvSipInfoHeader {
public:
  KvSipCallInfoHeader();
  explicit KvSipCallInfoHeader(const KvHandle<KvURI>& uri);
  explicit KvSipCallInfoHeader(const char* text);

  KvObject* clone() const override { return new KvSipCallInfoHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipCallInfoHeader(); }

  static const char sToken[];
};
