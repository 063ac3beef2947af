/*
 * Carries one Call-ID as plain text: the parser fills a single string that the writer puts out
 * unchanged, with no parameters around it.
 */
#include "KvSipInReplyToHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipParseError.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(inReplyToHeaderLogger, "quorvel.kv.KvSipInReplyToHeader")

const char KvSipInReplyToHeader::sToken[] = "In-Reply-To";

// sCreate passes a null Call-ID here for a header that is still to be parsed.
KvSipInReplyToHeader::KvSipInReplyToHeader(const char* callId)
    : KvSipHeader(sTokenString<sToken>()), m_CallId(callId) {
  setHeaderID(IN_REPLY_TO_HEADER);
}

void KvSipInReplyToHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(inReplyToHeaderLogger(), "KvSipInReplyToHeader::doParse");
  const KvString callId = KvStreamTokenizer::sGetToken(stream, sWhiteSpace);
  // Throws before m_CallId is assigned, so a blank value leaves the earlier one standing.
  if (callId.empty()) KvSipParseError::sThrow("Invalid Call-ID header");
  m_CallId = callId.c_str();
}

void KvSipInReplyToHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(inReplyToHeaderLogger(), "KvSipInReplyToHeader::doSerialize");
  stream << m_CallId.c_str();
}
