// The stack's UDP output: each datagram leaves at once, on the thread that
// sends it, from the socket this holds (made on the first send when none
// was given, or closed by a shutdown of the stack). A thread's datagrams leave in the order it sends them. A
// datagram whose send fails is dropped, with a WARN at the first failure of
// a stretch and the count of drops once a send works again.
#pragma once

#include <atomic>

#include "KvDatagramSocket.h"
#include "KvMutex.h"

class KvUDPOutput {
public:
  static KvUDPOutput& sGet();

  // Null is ignored; otherwise the socket held so far is closed.
  void setDatagramSocket(KvDatagramSocket* socket);
  // False when the datagram was dropped.
  bool send(const void* bytes, unsigned length, const KvInetAddress& address, unsigned port);

private:
  KvUDPOutput() = default;
  KvHandle<KvDatagramSocket> socket();

  KvHandle<KvDatagramSocket> m_Socket;
  KvMutex m_SocketMutex;
  std::atomic<unsigned> m_Dropped{0};
};
