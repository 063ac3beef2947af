/*
 * Collects written bytes in m_Pieces; empty and null writes are dropped, and the offset counts
 * from the buffer's start.
 */
#include "KvSipBufferedOutput.h"

void KvSipBufferedOutput::write(const void* buffer, unsigned count, unsigned offset) {
  if (count == 0 || buffer == nullptr) return;
  m_Pieces.append(static_cast<const char*>(buffer) + offset, count);
}

void KvSipBufferedOutput::write(int byte) { m_Pieces << static_cast<char>(byte); }

void KvSipBufferedOutput::flush() { m_Pieces.flush(); }
