/*
 * Parses and writes credentials as a scheme and its parameters. Parsing reads both parts and has
 * KvSipCredentialsInfo build the object; writing puts its type and a space before what it
 * serializes.
 */
#include "KvSipAuthorizationHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipDigestScan.h"

QUORVEL_FILE_LOGGER(authorizationHeaderLogger, "quorvel.kv.KvSipAuthorizationHeader")

const char KvSipAuthorizationHeader::sToken[] = "Authorization";

KvSipAuthorizationHeader::KvSipAuthorizationHeader(const KvString& name) : KvSipHeader(name) {}

KvSipAuthorizationHeader::KvSipAuthorizationHeader(const KvString& name, KvHandle<KvSipCredentialsInfo> credentials)
    : KvSipHeader(name), m_Credentials(credentials) {
  // Set whatever name is given, so a derived class with another ID has to set its own after this
  // constructor.
  setHeaderID(AUTHORIZATION_HEADER);
}

KvSipAuthorizationHeader::KvSipAuthorizationHeader(KvHandle<KvSipCredentialsInfo> credentials)
    : KvSipAuthorizationHeader(sTokenString<sToken>(), credentials) {}

void KvSipAuthorizationHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(authorizationHeaderLogger(), "KvSipAuthorizationHeader::doParse");
  m_Credentials = KvSipCredentialsInfo::constructFrom(kvSipReadSchemeAndText(stream));
}

void KvSipAuthorizationHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(authorizationHeaderLogger(), "KvSipAuthorizationHeader::doSerialize");
  // A header from sCreate has nil credentials until it is parsed, and then writes no value.
  if (m_Credentials.isNil()) return;
  stream << m_Credentials->getType() << " ";
  m_Credentials->serialize(stream);
}
