/*
 * Defines the three loggers through one macro, each pairing an accessor function with the logger's
 * name.
 */
#include "KvSipMessageLoggers.h"

#include <quorvel/AceCleanupLogger>

namespace KvSipMessageLoggers {

QUORVEL_LOGGER_MADE_AT_LOAD(invalid, "quorvel.sip.message.invalid")
QUORVEL_LOGGER_MADE_AT_LOAD(malformed, "quorvel.sip.message.malformed")
QUORVEL_LOGGER_MADE_AT_LOAD(stray, "quorvel.sip.message.stray")

}  // namespace KvSipMessageLoggers
