/*
 * Sends and receives UDP datagrams, either directly through packets or by a block step meant to be
 * repeated. A successful step reads one datagram into a reused buffer, wraps it in a packet and
 * posts it as an event; an exception is posted the same way, after the socket is closed. The
 * step's return value tells whether to go on.
 */
#include "KvDatagramSocket.h"

#include <quorvel/AceCleanupLogger>

#include <cerrno>

#include "KvThread.h"
#include "KvUDPEvent.h"
#include "KvUDPIDispatcher.h"

QUORVEL_FILE_LOGGER(datagramSocketLogger, "quorvel.kv.KvDatagramSocket")

KvDatagramSocket::KvDatagramSocket(unsigned port, KvInetAddress address, bool connect, unsigned datagramSize)
    : m_DatagramSize(datagramSize != 0 ? datagramSize : DEFAULT_SIZE) {
  if (connect) {
    this->connect(address, port);
  } else {
    bind(port, address, false);
  }
}

void KvDatagramSocket::connect(KvInetAddress address, unsigned port) {
  KvSocketImpl::connect(address, port, false);
  // Set after the base call, so a connect that throws leaves the flag as it was.
  m_bConnected = true;
}

int KvDatagramSocket::send(KvDatagramPacket* packet) {
  const unsigned char* bytes = packet->getData()->getBytes() + packet->getOffset();
  // Only a packet for the connected peer can go without an address; otherwise the send names its
  // target.
  if (m_bConnected && packet->getPort() == getRemotePort() && packet->getAddress() == getRemoteAddress()) {
    return KvSocketImpl::send(bytes, packet->getLength());
  }
  return sendTo(bytes, packet->getLength(), packet->getAddress(), packet->getPort());
}

int KvDatagramSocket::receive(KvDatagramPacket* packet) {
  KvInetAddress sender;
  unsigned port = 0;
  const int got = receiveFrom(packet->getData()->getBytes() + packet->getOffset(), packet->getLength(), &sender,
                              &port);
  // On failure the packet keeps its old length and sender.
  if (got < 0) return got;
  packet->setLength(static_cast<unsigned>(got));
  packet->setAddress(sender);
  packet->setPort(port);
  return got;
}

void KvDatagramSocket::onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) {
  KvObservable::onNotification(source, data);
}

bool KvDatagramSocket::block() {
  // Made on the first step, so a socket used only through send and receive needs no buffer.
  if (!m_pReceiveBuffer) m_pReceiveBuffer.reset(new unsigned char[m_DatagramSize]);
  KvHandle<KvObject> data;
  bool goOn = true;
  try {
    KvInetAddress sender;
    unsigned port = 0;
    const int got = receiveFrom(m_pReceiveBuffer.get(), m_DatagramSize, &sender, &port);
    // A socket closed during the receive ends the loop even when bytes came in.
    if (got < 0 || !isOpen()) {
      if (!isOpen() || KvThread::sShuttingDown()) return false;
      QUORVEL_WARN(datagramSocketLogger(), "UDP receive failed on port " << getLocalPort() << ", errno=" << errno
                                                                         << "; reading again");
      return true;
    }
    KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(got), m_pReceiveBuffer.get());
    data = new KvDatagramPacket(bytes.get(), 0, static_cast<unsigned>(got), sender, port, getLocalAddress(),
                                getLocalPort());
  } catch (KvHandle<KvException>& exception) {
    close();
    data = exception;
    // Not returned at once: unless the stack is shutting down, the exception is still dispatched
    // below before the loop ends.
    goOn = false;
  }
  if (KvThread::sShuttingDown()) {
    QUORVEL_DEBUG(datagramSocketLogger(), "Not adding an event because shutting down");
    return false;
  }
  KvUDPIDispatcher::getInstance()->dispatch(new KvUDPEvent(this, data.get()));
  return goOn;
}
