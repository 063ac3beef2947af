#include "KvSipBufferedOutput.h"

#include "KvShortCopy.h"

void KvSipBufferedOutput::write(const void* buffer, unsigned count, unsigned offset) {
  if (count == 0 || buffer == nullptr) return;
  const auto* bytes = static_cast<const unsigned char*>(buffer) + offset;
  if (count > kRoom - m_Count) {
    flush();
    // A piece as large as the room goes on by itself.
    if (count >= kRoom) {
      m_Stream.write(bytes, count, 0);
      return;
    }
  }
  kvShortCopy(m_Bytes + m_Count, bytes, count);
  m_Count += count;
}

void KvSipBufferedOutput::write(int byte) {
  if (m_Count == kRoom) flush();
  m_Bytes[m_Count++] = static_cast<unsigned char>(byte);
}

void KvSipBufferedOutput::flush() {
  if (m_Count == 0) return;
  m_Stream.write(m_Bytes, m_Count, 0);
  m_Count = 0;
}
