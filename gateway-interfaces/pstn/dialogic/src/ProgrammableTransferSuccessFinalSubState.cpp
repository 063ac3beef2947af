/*
 * Does all its work on entry: it logs the success, reports the event, then names itself as the
 * next state, so the transfer rests here instead of moving to another step.
 */
#include "ProgrammableTransferSuccessFinalSubState.h"

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

void ProgrammableTransferSuccessFinalSubState::entryAction(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_boardChannel.getLogger(), "ProgrammableTransferSuccessFinalSubState::entryAction");
  QUORVEL_INFO(m_transfer.getSummaryLogger(), "Programmable transfer success");
  report(PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS);
  nextStateName = getName();
}

}  // namespace Quorvel::Dialogic
