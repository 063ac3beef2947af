// The machine of a programmable transfer's steps, inside the channel state
// PROGRAMMABLE_TRANSFER. The steps' timers expire through the channel, so
// the machine's own timeout processing is never used.
#pragma once

#include <ace/Time_Value.h>

#include <quorvel/CallLogger>
#include <quorvel/TimeoutStateMachine>

#include "DialogicChannelState.h"

namespace Quorvel::Dialogic {

class ProgTransferInternalStateMachine : public TimeoutStateMachine<PSTNEvent, ChannelState, CallLogger> {
public:
  explicit ProgTransferInternalStateMachine(const CallLogger& logger) : TimeoutStateMachine(logger) {}
  // Reports the failed check and refuses.
  bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override;
};

}  // namespace Quorvel::Dialogic
