#include "KvByteArrayOutputStream.h"

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(byteArrayOutputLogger, "quorvel.kv.KvByteArrayOutputStream")

KvByteArrayOutputStream::KvByteArrayOutputStream(unsigned capacity) {
  if (capacity != 0) m_Buffer = KvByteArray::sCreate(capacity, nullptr);
}

// A message is written in a hundred or more pieces of a few bytes: those
// that fit are copied inline, without a call or a stack frame.
void KvByteArrayOutputStream::write(const void* buffer, unsigned count, unsigned offset) {
  if (count == 0 || buffer == nullptr) return;
  const auto* bytes = static_cast<const unsigned char*>(buffer) + offset;
  KvByteArray* array = m_Buffer.get();
  if (!fits(array, count)) return putGrown(bytes, count);
  put(array, bytes, count);
}

void KvByteArrayOutputStream::putGrown(const unsigned char* bytes, unsigned count) {
  // The room is there now: no bounds to clip.
  put(grow(count), bytes, count);
}

// Apart from the writes themselves, which most often fit.
KvByteArray* KvByteArrayOutputStream::grow(unsigned count) {
  // Every header writes a few times: only a growth is worth a line.
  const Quorvel::Logger& logger = byteArrayOutputLogger();
  const unsigned oldLength = m_Buffer.isNil() ? 0 : m_Buffer->length();
  const unsigned newLength = oldLength + (count / 256 + 1) * 256;
  QUORVEL_DEBUG(logger, "KvByteArrayOutputStream::write" << ": length to write = " << count
                                                         << ", new capacity = " << newLength
                                                         << ", current length = " << oldLength);
  KvHandle<KvByteArray> grown = KvByteArray::sCreate(newLength, nullptr);
  if (!m_Buffer.isNil()) grown->copy(0, m_Buffer.get(), m_Count, 0);
  m_Buffer = grown;
  return m_Buffer.get();
}

void KvByteArrayOutputStream::write(int byte) {
  KvByteArray* array = m_Buffer.get();
  if (!fits(array, 1)) array = grow(1);
  array->getBytes()[m_Count++] = static_cast<unsigned char>(byte);
}

void KvByteArrayOutputStream::writeTo(KvOutputStream* stream) const {
  if (m_Count != 0) stream->write(m_Buffer.get(), 0, m_Count);
}

KvHandle<KvByteArray> KvByteArrayOutputStream::toByteArray() const {
  return KvByteArray::sCreate(m_Count, m_Count != 0 ? m_Buffer->getBytes() : nullptr);
}
