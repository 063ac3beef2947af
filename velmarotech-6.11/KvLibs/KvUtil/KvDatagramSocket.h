// A UDP socket. Its block step receives one datagram and posts it, as a
// packet, to the UDP input dispatcher with the socket as the observer.
#pragma once

#include <memory>

#include "KvDatagramPacket.h"
#include "KvSocketImpl.h"

class KvDatagramSocket : public KvSocketImpl {
public:
  static constexpr unsigned DEFAULT_SIZE = 49152;

  // Binds to port 0 of the any-address.
  KvDatagramSocket() : KvDatagramSocket(0, KvInetAddress(), false, DEFAULT_SIZE) {}
  // connect false: binds to the local end; true: connects to that end.
  KvDatagramSocket(unsigned port, KvInetAddress address, bool connect, unsigned datagramSize);

  void connect(KvInetAddress address, unsigned port);
  bool isConnected() const { return m_bConnected; }
  int send(KvDatagramPacket* packet);
  using KvSocketImpl::sendTo;
  int receive(KvDatagramPacket* packet);
  using KvSocketImpl::available;
  unsigned getDatagramSize() const { return m_DatagramSize; }

  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;
  // False once the socket is closed or the stack shuts down; a receive
  // error on an open socket is logged and the next step reads again.
  bool block() override;

private:
  bool m_bConnected = false;
  unsigned m_DatagramSize;
  // Only the one watching thread receives into it.
  std::unique_ptr<unsigned char[]> m_pReceiveBuffer;
};
