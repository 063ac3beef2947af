#include "KvUDPODispatcher.h"

#include "KvDatagramPacket.h"
#include "KvUDPEvent.h"

KvUDPODispatcher::KvUDPODispatcher() : KvSingletonDispatcher(0, KvEventQueue::LOCKED) {}

KvUDPODispatcher::~KvUDPODispatcher() {
  if (!m_Socket.isNil()) m_Socket->close();
}

void KvUDPODispatcher::setDatagramSocket(KvDatagramSocket* socket) {
  if (socket == nullptr) return;
  m_SocketMutex.lock();
  KvHandle<KvDatagramSocket> previous = m_Socket;
  m_Socket = socket;
  m_SocketMutex.unlock();
  if (!previous.isNil() && previous.get() != socket) previous->close();
}

void KvUDPODispatcher::process(KvBaseEvent* event) {
  KvHandle<KvDatagramPacket> packet(static_cast<KvUDPEvent*>(event)->getEventData());
  m_SocketMutex.lock();
  if (m_Socket.isNil()) m_Socket = new KvDatagramSocket(0, KvInetAddress(), false, KvDatagramSocket::DEFAULT_SIZE);
  KvHandle<KvDatagramSocket> socket = m_Socket;
  m_SocketMutex.unlock();
  socket->send(packet.get());
}
