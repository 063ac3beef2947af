// The Proxy-Require header: one option tag the proxies must support.
#pragma once

#include "KvSipTokenHeader.h"

// Binds the option-tag base class to this header's token and ID; the tag itself is handed to the
// base.
class KvSipProxyRequireHeader : public KvSipOptionTagHeader {
public:
  explicit KvSipProxyRequireHeader(const char* tag)
      : KvSipOptionTagHeader(sTokenString<sToken>(), PROXY_REQUIRE_HEADER, tag) {}

  KvObject* clone() const override { return new KvSipProxyRequireHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipProxyRequireHeader(); }

  static const char sToken[];

private:
  // Private, so only sCreate() makes a header without naming a tag.
  KvSipProxyRequireHeader() : KvSipProxyRequireHeader(nullptr) {}
};
