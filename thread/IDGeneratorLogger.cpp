#include "IDGeneratorLogger.h"

#include <quorvel/AceCleanupLogger>

namespace Quorvel {

const Logger& idGeneratorLogger() {
  static AceCleanupLogger* const logger = new AceCleanupLogger("quorvel.thread.IDGenerator");
  return *logger;
}

}  // namespace Quorvel
