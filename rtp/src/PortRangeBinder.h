// Binds a UDP socket to a free port of a range, searching from a hint.
#pragma once

#include <ace/config-lite.h>

#include <quorvel/Fallible>

namespace Quorvel {

enum PortParity { ANY_PORT_PARITY = 0, EVEN_PORT_PARITY = 1, ODD_PORT_PARITY = 2 };

// Tries the ports of the parity from the hint up to the highest, then from
// the lowest up to the hint, on any local IPv4 address. Invalid when none
// is free (errno holds the last error).
Fallible<int> bindToPortInRange(ACE_HANDLE socket, int in_iMinPort, int in_iMaxPort, unsigned hint, int parity);

}  // namespace Quorvel
