#include "CurlLogger.h"

#include <quorvel/AceCleanupLogger>

namespace Quorvel {

const Logger& curlLogger() {
  static AceCleanupLogger* const logger = new AceCleanupLogger("quorvel.curl");
  return *logger;
}

namespace {
// Made at load, before any thread of the fetcher starts.
[[maybe_unused]] const Logger& curlLoggerAtLoad = curlLogger();
}  // namespace

}  // namespace Quorvel
