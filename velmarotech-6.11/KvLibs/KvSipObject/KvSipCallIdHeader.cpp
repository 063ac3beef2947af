/*
 * Reads and writes the Call-ID value as one unbroken run of text. A parse copies the run directly
 * out of the stream's shown bytes when it can; otherwise the stream is still untouched and the
 * token scan takes over, with the error text for a bad value.
 */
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
  if (parseUsualInPlace(stream)) return;
  kvSipTokenInto(m_CallId, stream, sWhiteSpace, "Invalid Call-ID header");
}

bool KvSipCallIdHeader::parseUsualInPlace(KvInputStream& stream) {
  using namespace kvSipBytes;
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (!stream.peekBuffer(data, length)) return false;
  const unsigned start = whiteLength(data, 0, length);
  const unsigned size = visibleLength(data, start, length);
  const unsigned end = start + size;
  // A control or zero byte, or the value's end at the stream's, goes the
  // scan's way.
  if (size == 0 || end >= length || !isWhite(data[end])) return false;
  m_CallId.assign(reinterpret_cast<const char*>(data + start), size, KvConstString::Untraced{});
  // Skips the leading white space and the value, but not the white space that ends it: for " a@b
  // c" start is 1, size is 3 and 4 bytes are skipped.
  stream.skip(end);
  return true;
}

void KvSipCallIdHeader::doSerialize(KvOutputStream& stream) const {
  stream << m_CallId.c_str();
}
