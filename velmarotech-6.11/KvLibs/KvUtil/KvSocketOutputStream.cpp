#include "KvSocketOutputStream.h"

void KvSocketOutputStream::write(const void* data, unsigned length, unsigned offset) {
  unsigned sent = 0;
  while (sent < length) {
    const int now = m_Socket->send(data, length - sent, offset + sent);
    if (now <= 0) return;
    sent += static_cast<unsigned>(now);
  }
}

void KvSocketOutputStream::write(int byte) {
  const auto value = static_cast<unsigned char>(byte);
  write(&value, 1, 0);
}
