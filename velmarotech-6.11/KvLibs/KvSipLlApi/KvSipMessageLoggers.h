// The loggers of rejected and stray SIP messages, shared by the transport
// layer and the transaction manager.
#pragma once

#include <quorvel/Logger>

namespace KvSipMessageLoggers {

const Quorvel::Logger& invalid();    // "quorvel.sip.message.invalid"
const Quorvel::Logger& malformed();  // "quorvel.sip.message.malformed"
const Quorvel::Logger& stray();      // "quorvel.sip.message.stray"

}  // namespace KvSipMessageLoggers
