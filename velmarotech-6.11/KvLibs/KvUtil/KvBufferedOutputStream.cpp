#include "KvBufferedOutputStream.h"

#include "KvAssertionFailure.h"

KvBufferedOutputStream::KvBufferedOutputStream(KvOutputStream* target, unsigned size) : m_Target(target) {
  if (size == 0) KV_ASSERTION_FAILURE("No buffer in KvBufferedOutputStream");
  m_Buffer = KvByteArray::sCreate(size, nullptr);
}

KvBufferedOutputStream::~KvBufferedOutputStream() {
  try {
    flush();
  } catch (KvHandle<KvException>&) {
    // Nothing may leave a destructor; the bytes are lost with the stream.
  }
}

void KvBufferedOutputStream::write(int byte) {
  if (room() == 0) flush();
  m_Buffer->getBytes()[m_Count++] = static_cast<unsigned char>(byte);
}

void KvBufferedOutputStream::write(const void* buffer, unsigned count, unsigned offset) {
  if (buffer == nullptr) return;
  if (room() < count) flush();
  if (room() < count) {
    m_Target->write(buffer, count, offset);
    return;
  }
  m_Buffer->copy(m_Count, buffer, count, offset);
  m_Count += count;
}

void KvBufferedOutputStream::flush() {
  if (m_Count == 0) return;
  const unsigned count = m_Count;
  m_Count = 0;
  m_Target->write(m_Buffer->getBytes(), count, 0);
}
