/*
 * A timer expiry that reaches the machine itself is reported, moves no sub-state and is answered
 * with false.
 */
#include "ProgTransferInternalStateMachine.h"

#include <quorvel/Assertion>

namespace Quorvel::Dialogic {

bool ProgTransferInternalStateMachine::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
  Assertion::report("false", getLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

}  // namespace Quorvel::Dialogic
