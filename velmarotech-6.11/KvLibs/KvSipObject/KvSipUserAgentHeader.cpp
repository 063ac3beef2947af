#include "KvSipUserAgentHeader.h"

#include "KvSipText.h"
#include "KvSipToken.h"
#include "KvStreamTokenizer.h"

const char KvSipUserAgentHeader::sToken[] = "User-Agent";

KvSipUserAgentHeader::KvSipUserAgentHeader(const char* productName, const char* productVersion)
    : KvSipProductHeader(sTokenString<sToken>(), USER_AGENT_HEADER, productName, productVersion) {}

void KvSipUserAgentHeader::doParse(KvInputStream& stream) {
  // User-Agent is no list: a comma, as in a comment, belongs to the value.
  if (parseUsualInPlace(stream)) return;
  setProductName(KvStreamTokenizer::sGetToken(stream, "/\r\n"));
  KvStreamTokenizer::sDiscardWhite(stream);
  stream.mark(1);
  if (stream.read() != '/') {
    stream.reset();
    return;
  }
  setProductVersion(kvSipTrimmed(kvSipLine(stream)).c_str());
}

namespace {

bool endsUserAgentName(unsigned char c) { return c == '/' || c == '\r' || c == '\n' || c == '\0'; }
bool endsLine(unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; }

KvString textOf(const unsigned char* data, unsigned from, unsigned to) {
  return KvString(KvStringBuffer::sCreate(reinterpret_cast<const char*>(data + from), to - from, to - from + 1));
}

}  // namespace

bool KvSipUserAgentHeader::parseUsualInPlace(KvInputStream& stream) {
  using namespace kvSipBytes;
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (!stream.peekBuffer(data, length)) return false;
  const unsigned start = whiteLength(data, 0, length);
  unsigned slash = start;
  while (slash < length && !endsUserAgentName(data[slash])) ++slash;
  if (slash == start || slash == length || data[slash] != '/') return false;
  unsigned end = slash + 1;
  while (end < length && !endsLine(data[end])) ++end;
  // A zero byte would cut the version's text short.
  if (end < length && data[end] == '\0') return false;
  // Trimmed as the line's text is.
  unsigned first = slash + 1;
  while (first < end && isWhite(data[first])) ++first;
  unsigned last = end;
  while (last > first && isWhite(data[last - 1])) --last;
  if (last == first) return false;
  setProductName(textOf(data, start, slash));
  setProductVersion(textOf(data, first, last));
  // The line end is read with the version, as the line's text takes it.
  stream.skip(end < length ? end + 1 : length);
  return true;
}

void KvSipUserAgentHeader::doSerialize(KvOutputStream& stream) const { writeProduct(stream); }
