/*
 * Gives the authenticate-header base the WWW-Authenticate name and header ID and adds nothing
 * else.
 */
#include "KvSipWWWAuthenticateHeader.h"

const char KvSipWWWAuthenticateHeader::sToken[] = "WWW-Authenticate";

KvSipWWWAuthenticateHeader::KvSipWWWAuthenticateHeader(KvHandle<KvSipChallengeInfo> challenge)
    : KvSipAuthenticateHeader(sTokenString<sToken>(), challenge) {
  setHeaderID(WWW_AUTHENTICATE_HEADER);
}
