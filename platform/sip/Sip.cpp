#include "sip/Sip.h"

#include <quorvel/AceCleanupLogger>

namespace Quorvel::Sip {

QUORVEL_LOGGER_MADE_AT_LOAD(getUAInteropLogger, "quorvel.sip.UAInterop")
QUORVEL_LOGGER_MADE_AT_LOAD(getUAInteropMaxForwardsLogger, "quorvel.sip.UAInterop.MaxForwards")

const char* getTransportString(Transport transport) {
  switch (transport) {
    case UDP: return "udp";
    case TCP: return "tcp";
  }
  return "unknown";
}

}  // namespace Quorvel::Sip
