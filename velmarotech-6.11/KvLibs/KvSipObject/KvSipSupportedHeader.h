// The Supported header: one option tag the sender supports.
#pragma once

#include "KvSipTokenHeader.h"

class KvSipSupportedHeader : public KvSipOptionTagHeader {
public:
  explicit KvSipSupportedHeader(const char* tag)
      : KvSipOptionTagHeader(sTokenString<sToken>(), SUPPORTED_HEADER, tag) {}

  KvObject* clone() const override { return new KvSipSupportedHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  const KvString& getCompactToken() const override { return sTokenString<sCompactToken>(); }
  static KvSipHeader* sCreate() { return new KvSipSupportedHeader(); }

  static const char sToken[];
  static const char sCompactToken[];

private:
  KvSipSupportedHeader() : KvSipSupportedHeader(nullptr) {}
};
