/*
 * Hands out one shared logger, created on the first call and kept afterwards.
 */
#include <quorvel/Support>

#include <quorvel/AceCleanupLogger>

namespace Quorvel {

const Logger& Support::getLogger() {
  static AceCleanupLogger* const logger = new AceCleanupLogger("quorvel.support");
  return *logger;
}

}  // namespace Quorvel
