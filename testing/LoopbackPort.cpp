#include "quorvel-testing/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace Quorvel::Testing {

namespace {

sockaddr_in loopback(unsigned port) {
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  end.sin_port = htons(static_cast<uint16_t>(port));
  return end;
}

unsigned boundPort(int fd) {
  sockaddr_in end{};
  socklen_t size = sizeof end;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&end), &size) != 0) return 0;
  return ntohs(end.sin_port);
}

}  // namespace

unsigned freeLoopbackPort() {
  for (;;) {
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = loopback(0);
    unsigned port = 0;
    if (::bind(udp, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) port = boundPort(udp);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in end = loopback(port);
    const bool free = port != 0 && ::bind(tcp, reinterpret_cast<const sockaddr*>(&end), sizeof end) == 0;
    ::close(tcp);
    ::close(udp);
    if (free) return port;
  }
}

bool loopbackPortInUse(unsigned port, bool tcp) {
  constexpr const char* kListening = "0A";
  std::ifstream table(tcp ? "/proc/net/tcp" : "/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    if (!tcp || state == kListening) return true;
  }
  return false;
}

unsigned freeSippMediaPort() {
  unsigned ephemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  thread_local std::minstd_rand pick{std::random_device{}()};
  std::uniform_int_distribution<unsigned> below(ephemeralLow / 2, ephemeralLow - 3);
  for (;;) {
    const unsigned port = below(pick);
    if (!loopbackPortInUse(port, false) && !loopbackPortInUse(port + 2, false)) return port;
  }
}

}  // namespace Quorvel::Testing
