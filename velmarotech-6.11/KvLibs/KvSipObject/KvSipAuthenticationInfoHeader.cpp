/*
 * Keeps digest parameters in a list that a digest scan fills and that is written back in a fixed
 * order. Each constructor makes or clones the list before anything else, since parsing, getters
 * and writing use it without a nil check.
 */
#include "KvSipAuthenticationInfoHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipDigestScan.h"
#include "KvSipText.h"

QUORVEL_FILE_LOGGER(authenticationInfoHeaderLogger, "quorvel.kv.KvSipAuthenticationInfoHeader")

const char KvSipAuthenticationInfoHeader::sToken[] = "Authentication-Info";

KvSipAuthenticationInfoHeader::KvSipAuthenticationInfoHeader()
    : KvSipHeader(sTokenString<sToken>()), m_Parameters(new KvParameters) {
  setHeaderID(AUTHENTICATION_INFO_HEADER);
}

KvSipAuthenticationInfoHeader::KvSipAuthenticationInfoHeader(const char* text) : KvSipAuthenticationInfoHeader() {
  Quorvel::TraceScope scope(authenticationInfoHeaderLogger(), "KvSipAuthenticationInfoHeader ctor");
  doParse(*kvSipTextStream(text));
  // Applies to the list itself; doSerialize writes its own commas and does not depend on it.
  m_Parameters->setSeparator(",");
}

KvSipAuthenticationInfoHeader::KvSipAuthenticationInfoHeader(const KvSipAuthenticationInfoHeader& other)
    : KvSipHeader(other), m_Parameters(static_cast<KvParameters*>(other.m_Parameters->clone())) {}

void KvSipAuthenticationInfoHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(authenticationInfoHeaderLogger(), "KvSipAuthenticationInfoHeader::doParse");
  // The scan gets the list already held, and nothing is cleared here first.
  kvSipScanDigestParameters(stream, *m_Parameters, KvSipLastDigestName::AsWritten);
}

void KvSipAuthenticationInfoHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(authenticationInfoHeaderLogger(), "KvSipAuthenticationInfoHeader::doSerialize");
  // Has no check for an empty value, unlike the fields below, so an empty one goes out as
  // nextnonce="".
  stream << "nextnonce=\"" << getNextnonce().c_str() << "\"";
  const KvString rspauth = getRspauth();
  if (!rspauth.empty()) stream << ",rspauth=\"" << rspauth.c_str() << "\"";
  const KvString qop = getQop();
  // nc and cnonce go out only along with qop: "auth" and "00000001" give ,qop=auth,nc=00000001 and
  // then the quoted cnonce.
  if (qop.empty()) return;
  stream << ",qop=" << qop.c_str() << ",nc=" << getNc().c_str() << ",cnonce=\"" << getCnonce().c_str() << "\"";
}
