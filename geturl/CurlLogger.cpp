/*
 * Defines curlLogger(), the logger shared by the fetcher's source files.
 */
#include "CurlLogger.h"

#include <quorvel/AceCleanupLogger>

namespace Quorvel {

QUORVEL_LOGGER_MADE_AT_LOAD(curlLogger, "quorvel.curl")

}  // namespace Quorvel
