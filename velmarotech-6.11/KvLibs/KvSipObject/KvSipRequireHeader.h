// The Require header: one option tag the receiver must support.
#pragma once

#include "KvSipTokenHeader.h"

// Adds only a name and a header ID to the option-tag base, which holds the tag; one object stands
// for one tag.
class KvSipRequireHeader : public KvSipOptionTagHeader {
public:
  explicit KvSipRequireHeader(const char* tag) : KvSipOptionTagHeader(sTokenString<sToken>(), REQUIRE_HEADER, tag) {}

  KvObject* clone() const override { return new KvSipRequireHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipRequireHeader(); }

  static const char sToken[];

private:
  // Delegates with a null tag, so an object from sCreate() gets the same token and ID.
  KvSipRequireHeader() : KvSipRequireHeader(nullptr) {}
};
