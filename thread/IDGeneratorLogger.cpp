#include "IDGeneratorLogger.h"

#include <quorvel/AceCleanupLogger>

namespace Quorvel {

const Logger& idGeneratorLogger() {
  static AceCleanupLogger* const logger = new AceCleanupLogger("quorvel.thread.IDGenerator");
  return *logger;
}

namespace {
// Made at load, so it is registered for exit clean-up before any static
// task that owns a generator, and so outlives it.
[[maybe_unused]] const Logger& idGeneratorLoggerAtLoad = idGeneratorLogger();
}  // namespace

}  // namespace Quorvel
