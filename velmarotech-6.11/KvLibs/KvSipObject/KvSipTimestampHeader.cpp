#include "KvSipTimestampHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipParseError.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(timestampHeaderLogger, "quorvel.kv.KvSipTimestampHeader")

const char KvSipTimestampHeader::sToken[] = "Timestamp";

KvSipTimestampHeader::KvSipTimestampHeader(const char* timestamp, const char* delay)
    : KvSipHeader(sTokenString<sToken>()), m_Timestamp(timestamp), m_Delay(delay) {
  setHeaderID(TIMESTAMP_HEADER);
}

void KvSipTimestampHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(timestampHeaderLogger(), "KvSipTimestampHeader::doParse");
  m_Timestamp = KvStreamTokenizer::sGetToken(stream, sDelimeters);
  if (m_Timestamp.empty()) KvSipParseError::sThrow("Invalid Timestamp header, blank timestamp");
  m_Delay = KvStreamTokenizer::sGetToken(stream, sDelimeters);
}

void KvSipTimestampHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(timestampHeaderLogger(), "KvSipTimestampHeader::doSerialize");
  if (m_Timestamp.empty()) KvSipParseError::sThrow("Can't serialize Timestamp header, empty timestamp");
  stream << m_Timestamp.c_str();
  if (!m_Delay.empty()) stream << " " << m_Delay.c_str();
}
