/*
 * Takes the leg with the highest index as the current one. With no legs the index 0 - 1 wraps to a
 * huge value, which getLegInfo() has to reject.
 */
#include <quorvel/CallInfo>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(callInfoLogger, "quorvel.calleng.CallInfo")

namespace Quorvel {

CallLegInfo& CallInfo::getCurrentLegInfo() {
  QUORVEL_ASSERT_LOG(getNumLeg() > 0, callInfoLogger());
  return getLegInfo(getNumLeg() - 1);
}

const CallLegInfo& CallInfo::getCurrentLegInfo() const {
  QUORVEL_ASSERT_LOG(getNumLeg() > 0, callInfoLogger());
  return getLegInfo(getNumLeg() - 1);
}

}  // namespace Quorvel
