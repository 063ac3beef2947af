/*
 * Messages and exceptions first write themselves into a memory buffer, as they write to the
 * stack's own stream type; byte arrays go out directly. All end in writeBytes, which works by
 * length, so a zero byte does not cut the text short.
 */
#include "KvSipStreamOutput.h"

#include "KvByteArrayOutputStream.h"

namespace {

void writeBytes(std::ostream& stream, const unsigned char* bytes, unsigned length, bool singleLineFeeds) {
  for (unsigned i = 0; i < length; ++i) {
    // Drops a CR only when an LF follows: CR LF comes out as LF, while a lone CR, or one in the
    // last position, is kept.
    if (singleLineFeeds && bytes[i] == '\r' && i + 1 < length && bytes[i + 1] == '\n') continue;
    stream.put(static_cast<char>(bytes[i]));
  }
}

// What an object wrote on the stack's stream, passed on.
void writeCollected(std::ostream& stream, const KvByteArrayOutputStream& text, bool singleLineFeeds) {
  const KvHandle<KvByteArray> bytes = text.toByteArray();
  if (!bytes.isNil()) writeBytes(stream, bytes->getBytes(), text.size(), singleLineFeeds);
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, const KvHandle<KvByteArray>& bytes) {
  if (!bytes.isNil()) writeBytes(stream, bytes->getBytes(), bytes->length(), false);
  return stream;
}

std::ostream& operator<<(std::ostream& stream, const KvHandle<KvSipMessage>& message) {
  if (message.isNil()) return stream;
  KvByteArrayOutputStream text(0);
  message->serialize(text);
  writeCollected(stream, text, true);
  return stream;
}

std::ostream& operator<<(std::ostream& stream, const KvHandle<KvException>& exception) {
  if (exception.isNil()) return stream;
  KvByteArrayOutputStream text(0);
  exception->display(text);
  writeCollected(stream, text, false);
  return stream;
}
