/*
 * Finds a free port by simply binding to one candidate after another until the system accepts; the
 * socket is then already bound, which leaves no gap between finding the port and taking it.
 */
#include "PortRangeBinder.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>

#include <quorvel/Assertion>

namespace Quorvel {

namespace {

bool bindToPort(ACE_HANDLE socket, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// The first port at or above `port` with the wanted parity.
int withParity(int port, int parity) {
  if ((parity == EVEN_PORT_PARITY && port % 2 != 0) || (parity == ODD_PORT_PARITY && port % 2 == 0)) return port + 1;
  return port;
}

}  // namespace

Fallible<int> bindToPortInRange(ACE_HANDLE socket, int in_iMinPort, int in_iMaxPort, unsigned hint, int parity) {
  if (in_iMinPort > in_iMaxPort) {
    QUORVEL_ASSERT(in_iMinPort <= in_iMaxPort);
    return {};
  }
  // Compared as long long, so a hint above the int range ends at the highest port instead of
  // turning negative.
  const long long clamped = std::min<long long>(std::max<long long>(hint, in_iMinPort), in_iMaxPort);
  const int start = withParity(static_cast<int>(clamped), parity);
  const int step = parity == EVEN_PORT_PARITY || parity == ODD_PORT_PARITY ? 2 : 1;
  for (int port = start; port <= in_iMaxPort; port += step) {
    if (bindToPort(socket, port)) return port;
  }
  // Takes the ports the first pass left out. With 9000 to 9001, hint 9001 and even parity, start
  // is 9002, so only this pass runs and tries 9000.
  for (int port = withParity(in_iMinPort, parity); port < start; port += step) {
    if (bindToPort(socket, port)) return port;
  }
  return {};
}

}  // namespace Quorvel
