#include "IDGeneratorLogger.h"

#include <quorvel/AceCleanupLogger>

namespace Quorvel {

// Made at load, the logger outlives any static task that owns a generator.
QUORVEL_LOGGER_MADE_AT_LOAD(idGeneratorLogger, "quorvel.thread.IDGenerator")

}  // namespace Quorvel
