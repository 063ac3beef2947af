/*
 * Converts transports to their printed names and back, and defines the two interop loggers.
 */
#include "sip/Sip.h"

#include <strings.h>

#include <quorvel/AceCleanupLogger>

namespace Quorvel::Sip {

QUORVEL_LOGGER_MADE_AT_LOAD(getUAInteropLogger, "quorvel.sip.UAInterop")
QUORVEL_LOGGER_MADE_AT_LOAD(getUAInteropMaxForwardsLogger, "quorvel.sip.UAInterop.MaxForwards")

const char* getTransportString(Transport transport) {
  switch (transport) {
    case UDP: return "udp";
    case TCP: return "tcp";
  }
  // Only a value cast from outside the enum gets here.
  return "unknown";
}

Fallible<Transport> parseTransportString(const char* text) {
  // strcasecmp needs two real strings, so null is turned away first.
  if (text == nullptr) return {};
  if (::strcasecmp(text, "udp") == 0) return UDP;
  if (::strcasecmp(text, "tcp") == 0) return TCP;
  return {};
}

}  // namespace Quorvel::Sip
