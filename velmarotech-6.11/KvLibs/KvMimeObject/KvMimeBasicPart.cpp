/*
 * Holds one leaf body as a byte array with its length, and reads it out of a stream a line at a
 * time. Reading gathers bytes until a line that starts with the delimiter, then hands the result
 * to setBodyData, which replaces the old body. Writing sends the header, if there is one, and then
 * the bytes unchanged.
 */
#include "KvMimeBasicPart.h"

#include <cstring>
#include <string>

namespace {
// Bytes of a line are moved to the body in pieces of this size.
constexpr size_t kLineBuffer = 256;
}  // namespace

KvMimeBasicPart::KvMimeBasicPart(const KvMimeBasicPart& other) : KvMimePart(other) {
  setBodyData(other.m_Body.get(), other.m_Length);
}

void KvMimeBasicPart::setBodyData(void* bytes, int length) {
  // The old body goes first, so bytes must not point into it.
  deleteBodyData();
  if (bytes == nullptr || length <= 0) return;
  m_Body.reset(new char[static_cast<size_t>(length)]);
  memcpy(m_Body.get(), bytes, static_cast<size_t>(length));
  m_Length = length;
}

void KvMimeBasicPart::setBodyData(char* text) {
  if (text != nullptr) setBodyData(text, static_cast<int>(strlen(text)));
}

void KvMimeBasicPart::deleteBodyData() {
  m_Body.reset();
  m_Length = 0;
}

bool KvMimeBasicPart::parse(KvInputStream& stream, const char* boundary) {
  if (boundary == nullptr) return false;
  const std::string delimiter = std::string("--") + boundary;
  const std::string closeDelimiter = delimiter + "--";
  std::string body;
  std::string pending;  // not yet moved to the body
  std::string line;     // the whole line, for the delimiter test
  bool last = true;
  for (int c = stream.read();; c = stream.read()) {
    if (c == -1) {
      body += pending;
      break;
    }
    if (c == '\n') {
      // Tested first, because a close delimiter such as --xyz-- also starts with --xyz.
      if (line.compare(0, closeDelimiter.size(), closeDelimiter) == 0) break;
      if (line.compare(0, delimiter.size(), delimiter) == 0) {
        last = false;
        break;
      }
      body += pending + '\n';
      pending.clear();
      line.clear();
      continue;
    }
    line += static_cast<char>(c);
    pending += static_cast<char>(c);
    // A line of 600 characters moves at 256 and 512, leaving 88 for its line end.
    if (pending.size() == kLineBuffer) {
      body += pending;
      pending.clear();
    }
  }
  setBodyData(body.data(), static_cast<int>(body.size()));
  return last;
}

void KvMimeBasicPart::serialize(KvOutputStream& stream) {
  if (!getHeader().isNil()) getHeader()->serialize(stream);
  if (m_Length > 0) stream.write(m_Body.get(), static_cast<unsigned>(m_Length), 0);
}
