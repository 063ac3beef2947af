/*
 * Adds one transition to the connected call: a one-channel transfer request moves to
 * HOOK_FLASH_TRANSFER, while other implementation events go to the base class. Nothing is started
 * here, so a request that can't be carried out is refused there and the call comes back to
 * CONNECTED.
 */
#include "DialogicAnalogConnectedChannelState.h"

#include <quorvel/TraceScope>

#include "AnalogChannel.h"
#include "DialogicAnalogHookFlashTransferChannelState.h"

namespace Quorvel::Dialogic {

AnalogConnectedChannelState::AnalogConnectedChannelState(AnalogChannel& channel) : DialogicConnectedState(channel) {}

bool AnalogConnectedChannelState::processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event,
                                                          std::string& nextStateName) {
  TraceScope scope(m_boardChannel.getLogger(), "AnalogConnectedChannelState::processBoardImplEvent_i");
  if (in_event.getImplEvtType() != PSTNBoardChannelImpl::eBOARD_CHANNEL_1CH_XFER)
    return DialogicConnectedState::processBoardImplEvent_i(in_event, nextStateName);
  // The request is the entry event of the transfer state.
  nextStateName = kHookFlashTransferStateName;
  return true;
}

}  // namespace Quorvel::Dialogic
