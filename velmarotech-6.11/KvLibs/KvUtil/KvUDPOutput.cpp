#include "KvUDPOutput.h"

#include <cerrno>
#include <cstring>

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(udpOutputLogger, "quorvel.kv.KvUDPOutput")

KvUDPOutput& KvUDPOutput::sGet() {
  // Never destroyed: threads may still send while the process ends.
  static KvUDPOutput* const output = new KvUDPOutput;
  return *output;
}

void KvUDPOutput::setDatagramSocket(KvDatagramSocket* socket) {
  if (socket == nullptr) return;
  KvHandle<KvDatagramSocket> previous;
  {
    KvMutexGuard guard(m_SocketMutex);
    previous = m_Socket;
    m_Socket = socket;
  }
  if (!previous.isNil() && previous.get() != socket) previous->close();
}

KvHandle<KvDatagramSocket> KvUDPOutput::socket() {
  KvMutexGuard guard(m_SocketMutex);
  if (m_Socket.isNil() || !m_Socket->isOpen()) m_Socket = new KvDatagramSocket(0, KvInetAddress(), false, KvDatagramSocket::DEFAULT_SIZE);
  return m_Socket;
}

bool KvUDPOutput::send(const void* bytes, unsigned length, const KvInetAddress& address, unsigned port) {
  const KvHandle<KvDatagramSocket> out = socket();
  const bool sent = out->sendTo(bytes, length, address, port) >= 0;
  // Read at once, while the handle still holds the socket: letting go of it
  // may free, which may change errno.
  const int error = errno;
  if (sent) {
    if (m_Dropped.load(std::memory_order_relaxed) > 0) {
      if (const unsigned dropped = m_Dropped.exchange(0); dropped > 0)
        QUORVEL_WARN(udpOutputLogger(), "UDP sends work again; " << dropped << " datagram(s) were dropped");
    }
    return true;
  }
  // One line a stretch of failures: a full buffer under load fails many sends in a row.
  if (m_Dropped.fetch_add(1) == 0) {
    QUORVEL_WARN(udpOutputLogger(), "UDP send to " << address.getHostAddress() << ":" << port << " failed ("
                                                   << std::strerror(error)
                                                   << "): the datagram is dropped, and so are those of failed sends "
                                                      "until one works again");
  }
  return false;
}
