#include "quorvel-testing/LoopbackSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

namespace Quorvel::Testing {

LoopbackSocket::LoopbackSocket(int type, unsigned port) : m_iFd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
  sockaddr_in end = address(port);
  socklen_t length = sizeof end;
  // The chain stops at the first failure. getsockname overwrites `end`, so for port 0 the number
  // stored below is the kernel's pick.
  m_bBound = m_iFd >= 0 && ::bind(m_iFd, reinterpret_cast<const sockaddr*>(&end), sizeof end) == 0 &&
             ::getsockname(m_iFd, reinterpret_cast<sockaddr*>(&end), &length) == 0 &&
             (type != SOCK_STREAM || ::listen(m_iFd, 8) == 0);
  if (m_bBound) m_uiPort = ntohs(end.sin_port);
}

LoopbackSocket::~LoopbackSocket() {
  if (m_iFd >= 0) ::close(m_iFd);
}

std::string LoopbackSocket::receive(int boundMs) {
  pollfd wanted{m_iFd, POLLIN, 0};
  // A timeout (0) and a poll error (-1) both come back as an empty string, just as an empty
  // datagram does.
  if (::poll(&wanted, 1, boundMs) != 1) return {};
  // Larger than the biggest UDP payload over IPv4 (65,507 bytes), so no datagram is cut short.
  char buffer[65536];
  const ssize_t got = ::recv(m_iFd, buffer, sizeof buffer, 0);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

bool LoopbackSocket::sendTo(unsigned port, const std::string& bytes) {
  const sockaddr_in end = address(port);
  return ::sendto(m_iFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&end), sizeof end) ==
         static_cast<ssize_t>(bytes.size());
}

sockaddr_in LoopbackSocket::address(unsigned port) {
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  end.sin_port = htons(static_cast<uint16_t>(port));
  return end;
}

bool sendDatagram(unsigned port, const std::string& bytes) { return LoopbackSocket().sendTo(port, bytes); }

int connectToLoopback(unsigned port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in end = LoopbackSocket::address(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&end), sizeof end) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace Quorvel::Testing
