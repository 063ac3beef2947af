// The Authorization header: a scheme and the client's credentials; the base
// of Proxy-Authorization. A copy shares the credentials object with the
// original.
#pragma once

#include "KvSipCredentialsInfo.h"
#include "KvSipHeader.h"

class KvSipAuthorizationHeader : public KvSipHeader {
public:
  explicit KvSipAuthorizationHeader(KvHandle<KvSipCredentialsInfo> credentials);
  // Keeps the given name.
  KvSipAuthorizationHeader(const KvString& name, KvHandle<KvSipCredentialsInfo> credentials);
  KvSipAuthorizationHeader(const KvSipAuthorizationHeader& other) = default;

  KvObject* clone() const override { return new KvSipAuthorizationHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipAuthorizationHeader(KvHandle<KvSipCredentialsInfo>()); }

  KvHandle<KvSipCredentialsInfo> getCredentials() const { return m_Credentials; }
  // Credentials must be set.
  KvString getAuthenticationType() const { return KvString(m_Credentials->getType()); }
  // The class's own name.
  virtual const KvString& getType() const { return sTokenString<sToken>(); }

  static const char sToken[];

protected:
  // Sets no HeaderID: the derived class does.
  explicit KvSipAuthorizationHeader(const KvString& name);

  void setCredentials(KvHandle<KvSipCredentialsInfo> credentials) { m_Credentials = credentials; }
  // The rest of the line: the scheme, a space and its parameters.
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvHandle<KvSipCredentialsInfo> m_Credentials;
};
