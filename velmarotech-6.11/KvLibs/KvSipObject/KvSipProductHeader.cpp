/*
 * Stores a product name and version, writes them joined by "/", and has a quick way to parse the
 * common form straight from the stream's buffer. That way either takes the whole value or changes
 * nothing, so a caller can fall back to another parse.
 */
#include "KvSipProductHeader.h"

#include "KvSipToken.h"

namespace {

bool endsProductLine(unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; }

// With atSpace, "Foo /1.2" stops at the space, which is not "/", so the parse in place declines
// it.
bool endsProductName(unsigned char c, bool atSpace) {
  return c == '/' || endsProductLine(c) || (atSpace && (c == ' ' || c == '\t' || c == '('));
}

// Covers the bytes from "from" up to but not including "to".
KvString productText(const unsigned char* data, unsigned from, unsigned to) {
  return KvString(KvStringBuffer::sCreate(reinterpret_cast<const char*>(data + from), to - from, to - from + 1));
}

}  // namespace

KvSipProductHeader::KvSipProductHeader(const KvString& token, HeaderID id, const char* productName,
                                       const char* productVersion)
    : KvSipHeader(token), m_ProductName(productName), m_ProductVersion(productVersion) {
  setHeaderID(id);
}

void KvSipProductHeader::writeProduct(KvOutputStream& stream) const {
  stream << m_ProductName.c_str();
  // Without a version the "/" is left out too.
  if (!m_ProductVersion.empty()) stream << "/" << m_ProductVersion.c_str();
}

bool KvSipProductHeader::parseNameAndVersionInPlace(KvInputStream& stream, bool nameEndsAtSpace) {
  using namespace kvSipBytes;
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (!stream.peekBuffer(data, length)) return false;
  // Leading white space is passed over but stays unread in the stream until the final skip.
  const unsigned start = whiteLength(data, 0, length);
  unsigned slash = start;
  while (slash < length && !endsProductName(data[slash], nameEndsAtSpace)) ++slash;
  // Declines an empty name, and a name that ends at something other than "/" or at the end of the
  // shown bytes.
  if (slash == start || slash == length || data[slash] != '/') return false;
  // For "Foo/1.2" and a line end, start is 0, slash 3 and end 7, so 8 bytes are skipped below.
  unsigned end = slash + 1;
  while (end < length && !endsProductLine(data[end])) ++end;
  // A zero byte would cut the version's text short.
  if (end < length && data[end] == '\0') return false;
  // Trimmed as the line's text is.
  unsigned first = slash + 1;
  while (first < end && isWhite(data[first])) ++first;
  unsigned last = end;
  while (last > first && isWhite(data[last - 1])) --last;
  // A version that is empty or only white space is declined.
  if (last == first) return false;
  // Set only after the last check, so a false return leaves both fields as they were.
  setProductName(productText(data, start, slash));
  setProductVersion(productText(data, first, last));
  // The line end is read with the version, as the line's text takes it.
  stream.skip(end < length ? end + 1 : length);
  return true;
}
