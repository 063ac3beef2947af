// The SIP support library's small public face: the transport numbers the
// stack's sockets map to, and the logger on which the stack reports how
// peers' user agents bend the protocol.
#pragma once

#include <quorvel/Logger>

namespace Quorvel::Sip {

enum Transport { UDP = 0, TCP = 1 };

// "quorvel.sip.UAInterop"; made on first use and kept until exit.
const Logger& getUAInteropLogger();

}  // namespace Quorvel::Sip
