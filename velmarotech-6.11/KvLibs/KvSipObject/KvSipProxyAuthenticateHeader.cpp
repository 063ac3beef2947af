/*
 * Gives the shared authenticate header its proxy name and its header ID.
 */
#include "KvSipProxyAuthenticateHeader.h"

const char KvSipProxyAuthenticateHeader::sToken[] = "Proxy-Authenticate";

KvSipProxyAuthenticateHeader::KvSipProxyAuthenticateHeader(KvHandle<KvSipChallengeInfo> challenge)
    : KvSipAuthenticateHeader(sTokenString<sToken>(), challenge) {
  setHeaderID(PROXY_AUTHENTICATE_HEADER);
}
