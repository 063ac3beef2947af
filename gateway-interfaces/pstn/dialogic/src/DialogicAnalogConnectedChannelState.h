// CONNECTED on an analog line: the connected call with answering-machine
// detection, where a one-channel transfer request leads to
// HOOK_FLASH_TRANSFER, which checks the transfer's type itself.
#pragma once

#include <string>

#include "DialogicConnectedState.h"

namespace Quorvel::Dialogic {

class AnalogChannel;

class AnalogConnectedChannelState : public DialogicConnectedState {
public:
  explicit AnalogConnectedChannelState(AnalogChannel& channel);

  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
