/*
 * Reports a count above its maximum: the error with both numbers is logged first, because the
 * failed assertion that follows may end the process.
 */
#include <quorvel/MaxCountClass>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(maxCountLogger, "quorvel.infra.MaxCountClass")

namespace Quorvel {

void MaxCountClassNoT::maxCountExceeded(uint32_t currentCount, uint32_t maxCount) {
  QUORVEL_ERROR(maxCountLogger(), "Maximum count of " << maxCount << " exceeded : " << currentCount);
  Assertion(currentCount <= maxCount, "in_uiCurrentCount <= in_uiMaxCount", maxCountLogger(), QUORVEL_FILE, __LINE__);
}

}  // namespace Quorvel
