/*
 * Adapts a standard stream so that a read waits at most for its first character and then takes
 * what the stream buffer already holds, with -1 or END at the end.
 */
#include "KvCppInputStream.h"

#include <algorithm>

int KvCppInputStream::read() {
  const auto c = m_Stream.get();
  return c == std::istream::traits_type::eof() ? -1 : static_cast<int>(c);
}

unsigned KvCppInputStream::read(void* buffer, unsigned count, unsigned offset) {
  if (count == 0) return 0;
  auto* bytes = static_cast<char*>(buffer) + offset;
  unsigned total = 0;
  if (available() == 0) {
    const int c = read();
    if (c == -1) return END;
    bytes[total++] = static_cast<char>(c);
    if (count == 1) return total;
  }
  // With count 10 and 4 more characters buffered after the first, the call returns 5.
  const unsigned more = std::min(count - total, available());
  return total + static_cast<unsigned>(m_Stream.readsome(bytes + total, more));
}

unsigned KvCppInputStream::available() {
  const std::streamsize buffered = m_Stream.rdbuf()->in_avail();
  // in_avail can be -1, which must not become a huge unsigned value.
  return buffered > 0 ? static_cast<unsigned>(buffered) : 0;
}

bool KvCppInputStream::block() {
  bool result = true;
  if (available() == 0) {
    // peek waits without taking the character, so the next read still gets it.
    if (m_Stream.peek() == std::istream::traits_type::eof()) result = false;
  }
  notifyObservers(KvHandle<KvObject>());
  return result;
}
