// A socket on the loopback address for tests that speak to a peer by hand
// (SIP written out, a stray datagram): bound to a port of its own, 0 for
// one the kernel picks; a stream socket listens there.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace Quorvel::Testing {

class LoopbackSocket {
public:
  explicit LoopbackSocket(int type = SOCK_DGRAM, unsigned port = 0);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  bool bound() const { return m_bBound; }
  unsigned port() const { return m_uiPort; }
  int fd() const { return m_iFd; }

  // What arrives within the bound; empty when nothing does.
  std::string receive(int boundMs = 2000);
  // Whether the whole datagram left for the loopback port.
  bool sendTo(unsigned port, const std::string& bytes);
  static sockaddr_in address(unsigned port);

private:
  int m_iFd;
  bool m_bBound = false;
  unsigned m_uiPort = 0;
};

// One datagram to the loopback port, from a socket of its own; whether it
// all left.
bool sendDatagram(unsigned port, const std::string& bytes);

// A stream connection to the loopback port, for a client written by hand:
// its descriptor (the caller's to close), or -1 when it could not connect.
int connectToLoopback(unsigned port);

}  // namespace Quorvel::Testing
