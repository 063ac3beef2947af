// The channel states after a programmable transfer, named as the transfer's
// final sub-states: no timer, and their entry goes straight back to
// CONNECTED, where the call goes on (or, after a far-end hang-up kept
// queued during the transfer, ends).
#pragma once

#include <quorvel/NoTimeoutState>

#include "DialogicChannelState.h"

namespace Quorvel::Dialogic {

class ProgrammableTransferEndChannelState : public ChannelState, public NoTimeoutState<PSTNEvent> {
public:
  using ChannelState::ChannelState;
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
