// The Unsupported header: one option tag the sender does not support.
#pragma once

#include "KvSipTokenHeader.h"

// Ties the option tag base to the Unsupported name and header ID; reading and writing the tag are
// left to the base.
class KvSipUnsupportedHeader : public KvSipOptionTagHeader {
public:
  explicit KvSipUnsupportedHeader(const char* tag)
      : KvSipOptionTagHeader(sTokenString<sToken>(), UNSUPPORTED_HEADER, tag) {}

  KvObject* clone() const override { return new KvSipUnsupportedHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipUnsupportedHeader(); }

  static const char sToken[];

private:
  // Private, so outside code either passes a tag or goes through sCreate, which starts with a null
  // one.
  KvSipUnsupportedHeader() : KvSipUnsupportedHeader(nullptr) {}
};
