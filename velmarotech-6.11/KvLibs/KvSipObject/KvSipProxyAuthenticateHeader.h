// The Proxy-Authenticate header: what a proxy asks of the client.
#pragma once

#include "KvSipAuthenticateHeader.h"

// The challenge is handled by KvSipAuthenticateHeader; this class adds the proxy token, the header
// ID and the factory.
class KvSipProxyAuthenticateHeader : public KvSipAuthenticateHeader {
public:
  explicit KvSipProxyAuthenticateHeader(KvHandle<KvSipChallengeInfo> challenge);
  KvSipProxyAuthenticateHeader(const KvSipProxyAuthenticateHeader& other) = default;

  KvObject* clone() const override { return new KvSipProxyAuthenticateHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  // Starts with a null challenge, since nothing is known before parsing.
  static KvSipHeader* sCreate() { return new KvSipProxyAuthenticateHeader(KvHandle<KvSipChallengeInfo>()); }

  static const char sToken[];
};
