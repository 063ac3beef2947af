/*
 * Gives the shared authorization header its proxy name, its ID and the credentials.
 */
#include "KvSipProxyAuthorizationHeader.h"

const char KvSipProxyAuthorizationHeader::sToken[] = "Proxy-Authorization";

KvSipProxyAuthorizationHeader::KvSipProxyAuthorizationHeader(KvHandle<KvSipCredentialsInfo> credentials)
    : KvSipAuthorizationHeader(sTokenString<sToken>()) {
  setHeaderID(PROXY_AUTHORIZATION_HEADER);
  // The base constructor used here takes just the token, so the credentials follow separately.
  setCredentials(credentials);
}
