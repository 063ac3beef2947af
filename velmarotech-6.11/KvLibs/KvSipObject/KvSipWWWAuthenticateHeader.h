// The WWW-Authenticate header: what a user agent server asks of the client.
#pragma once

#include "KvSipAuthenticateHeader.h"

class KvSipWWWAuthenticateHeader : public KvSipAuthenticateHeader {
public:
  explicit KvSipWWWAuthenticateHeader(KvHandle<KvSipChallengeInfo> challenge);
  KvSipWWWAuthenticateHeader(const KvSipWWWAuthenticateHeader& other) = default;

  KvObject* clone() const override { return new KvSipWWWAuthenticateHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipWWWAuthenticateHeader(KvHandle<KvSipChallengeInfo>()); }

  static const char sToken[];
};
