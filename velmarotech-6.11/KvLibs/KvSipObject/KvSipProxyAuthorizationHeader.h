// The Proxy-Authorization header: the client's credentials for a proxy.
#pragma once

#include "KvSipAuthorizationHeader.h"

// Reuses the whole Authorization header class and changes only the token the header goes by and
// the class a clone has.
class KvSipProxyAuthorizationHeader : public KvSipAuthorizationHeader {
public:
  explicit KvSipProxyAuthorizationHeader(KvHandle<KvSipCredentialsInfo> credentials);
  KvSipProxyAuthorizationHeader(const KvSipProxyAuthorizationHeader& other) = default;

  KvObject* clone() const override { return new KvSipProxyAuthorizationHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  // The credentials handle is nil here, so a header made this way starts without any credentials.
  static KvSipHeader* sCreate() { return new KvSipProxyAuthorizationHeader(KvHandle<KvSipCredentialsInfo>()); }
  const KvString& getType() const override { return sTokenString<sToken>(); }

  static const char sToken[];
};
