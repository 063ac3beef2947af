#include "KvSipStreamOutput.h"

#include "KvByteArrayOutputStream.h"

namespace {

void writeBytes(std::ostream& stream, const unsigned char* bytes, unsigned length, bool singleLineFeeds) {
  for (unsigned i = 0; i < length; ++i) {
    if (singleLineFeeds && bytes[i] == '\r' && i + 1 < length && bytes[i + 1] == '\n') continue;
    stream.put(static_cast<char>(bytes[i]));
  }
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
  const KvHandle<KvByteArray> bytes = text.toByteArray();
  if (!bytes.isNil()) writeBytes(stream, bytes->getBytes(), text.size(), true);
  return stream;
}

std::ostream& operator<<(std::ostream& stream, const KvHandle<KvException>& exception) {
  if (exception.isNil()) return stream;
  KvByteArrayOutputStream text(0);
  exception->display(text);
  const KvHandle<KvByteArray> bytes = text.toByteArray();
  if (!bytes.isNil()) writeBytes(stream, bytes->getBytes(), text.size(), false);
  return stream;
}
