#include "KvUDPODispatcher.h"

#include "KvDatagramPacket.h"
#include "KvUDPEvent.h"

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
  if (!previous.isNil() && previous.get() != socket) previous->close();
}

void KvUDPODispatcher::process(KvBaseEvent* event) {
  KvHandle<KvDatagramPacket> packet(static_cast<KvUDPEvent*>(event)->getEventData());
  KvHandle<KvDatagramSocket> socket;
  {
    KvMutexGuard guard(m_SocketMutex);
    if (m_Socket.isNil()) m_Socket = new KvDatagramSocket(0, KvInetAddress(), false, KvDatagramSocket::DEFAULT_SIZE);
    socket = m_Socket;
  }
  socket->send(packet.get());
}
