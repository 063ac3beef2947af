/*
 * Takes packets off the dispatcher's queue and sends them one by one through a shared socket.
 * m_SocketMutex guards only the choice of socket, so replacing it need not wait for a send. The
 * drop counter has no lock because process alone uses it.
 */
#include "KvUDPODispatcher.h"

#include <cerrno>
#include <cstring>

#include <quorvel/AceCleanupLogger>

#include "KvDatagramPacket.h"
#include "KvUDPEvent.h"

QUORVEL_FILE_LOGGER(udpOutputLogger, "quorvel.kv.KvUDPODispatcher")

KvUDPODispatcher::KvUDPODispatcher() : KvSingletonDispatcher(0, KvEventQueue::LOCKED) {}

KvUDPODispatcher::~KvUDPODispatcher() {
  if (!m_Socket.isNil()) m_Socket->close();
}

void KvUDPODispatcher::setDatagramSocket(KvDatagramSocket* socket) {
  if (socket == nullptr) return;
  KvHandle<KvDatagramSocket> previous;
  {
    KvMutexGuard guard(m_SocketMutex);
    previous = m_Socket;
    m_Socket = socket;
  }
  // Closed outside the lock, and only if it really changed: setting the same socket again must not
  // close it.
  if (!previous.isNil() && previous.get() != socket) previous->close();
}

// The casts check nothing, so the queue may hold only KvUDPEvents whose data is a datagram packet.
void KvUDPODispatcher::process(KvBaseEvent* event) {
  KvHandle<KvDatagramPacket> packet(static_cast<KvUDPEvent*>(event)->getEventData());
  KvHandle<KvDatagramSocket> socket;
  {
    KvMutexGuard guard(m_SocketMutex);
    if (m_Socket.isNil()) m_Socket = new KvDatagramSocket(0, KvInetAddress(), false, KvDatagramSocket::DEFAULT_SIZE);
    // This copy keeps the socket object alive during the send even if setDatagramSocket replaces
    // it meanwhile.
    socket = m_Socket;
  }
  if (socket->send(packet.get()) >= 0) {
    if (m_uiDropped > 0) {
      QUORVEL_WARN(udpOutputLogger(), "UDP sends work again; " << m_uiDropped << " datagram(s) were dropped");
      m_uiDropped = 0;
    }
    return;
  }
  // One line a stretch of failures: a full buffer under load fails many sends in a row.
  const int error = errno;
  // The old value is tested, so only the first failure logs. After three failures the counter is
  // 3, which the next good send reports and resets.
  if (m_uiDropped++ == 0) {
    QUORVEL_WARN(udpOutputLogger(), "UDP send to " << packet->getAddress().getHostAddress() << ":" << packet->getPort()
                                                   << " failed (" << std::strerror(error)
                                                   << "): the datagram is dropped, and so are those of failed sends "
                                                      "until one works again");
  }
}
