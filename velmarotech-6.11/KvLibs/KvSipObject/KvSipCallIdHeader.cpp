#include "KvSipCallIdHeader.h"

#include <quorvel/AceCleanupLogger>

#include "KvSipToken.h"

QUORVEL_FILE_LOGGER(callIdHeaderLogger, "quorvel.kv.KvSipCallIdHeader")

const char KvSipCallIdHeader::sToken[] = "Call-ID";
const char KvSipCallIdHeader::sCompactToken[] = "i";

KvSipCallIdHeader::KvSipCallIdHeader(const char* callId) : KvSipHeader(sTokenString<sToken>()), m_CallId(callId) {
  setHeaderID(CALL_ID_HEADER);
}

void KvSipCallIdHeader::doParse(KvInputStream& stream) {
  kvSipTokenInto(m_CallId, stream, sWhiteSpace, "Invalid Call-ID header");
}

void KvSipCallIdHeader::doSerialize(KvOutputStream& stream) const {
  stream << m_CallId.c_str();
}
