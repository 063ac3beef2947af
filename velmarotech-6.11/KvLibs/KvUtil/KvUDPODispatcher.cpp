#include "KvUDPODispatcher.h"

#include "KvDatagramPacket.h"
#include "KvThreadSingleton.h"
#include "KvUDPEvent.h"

namespace {
KvThreadSingleton<KvUDPODispatcher>& udpOutput() {
  static KvThreadSingleton<KvUDPODispatcher> instance;
  return instance;
}
}  // namespace

KvUDPODispatcher::KvUDPODispatcher() : KvDispatcherThread(this, 0, KvEventQueue::LOCKED) {}

KvUDPODispatcher::~KvUDPODispatcher() {
  if (!m_Socket.isNil()) m_Socket->close();
}

KvUDPODispatcher* KvUDPODispatcher::getInstance() { return udpOutput().get(); }

KvEventQueue* KvUDPODispatcher::getUDPEventQueue() {
  KvUDPODispatcher* instance = udpOutput().peek();
  return instance != nullptr ? instance->getEventQueue() : nullptr;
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

void KvUDPODispatcher::atExit() { udpOutput().forget(this); }
