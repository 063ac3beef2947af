/*
 * Checks that a count is above zero, reporting a failure at the caller's file and line through
 * this logger.
 */
#include <quorvel/CountedClass>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(countedClassLogger, "quorvel.infra.CountedClass")

namespace Quorvel {

void CountedClassNoT::assertCountLargerThanZero(uint32_t count, const char* file, int line) {
  Assertion(count > 0, "in_uiCount > 0", countedClassLogger(), file, line);
}

}  // namespace Quorvel
