// The SIP support library's small public face: the transport numbers the
// stack's sockets map to, their printable names, and the loggers on which
// the stack reports how peers' user agents bend the protocol.
#pragma once

#include <quorvel/Logger>

namespace Quorvel::Sip {

enum Transport { UDP = 0, TCP = 1 };

// "udp" or "tcp".
const char* getTransportString(Transport transport);

// "quorvel.sip.UAInterop"; made on first use and kept until exit.
const Logger& getUAInteropLogger();
// "quorvel.sip.UAInterop.MaxForwards": peers that send requests without a
// usable Max-Forwards.
const Logger& getUAInteropMaxForwardsLogger();

}  // namespace Quorvel::Sip
