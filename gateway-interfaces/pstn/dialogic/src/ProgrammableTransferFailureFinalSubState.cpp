/*
 * Ends a failed transfer: the PSTN layer is told the cause, then the sub-state names itself as the
 * next state. Cause and flash count come from the shared transfer state, so the steps must have
 * recorded them before control gets here.
 */
#include "ProgrammableTransferFailureFinalSubState.h"

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "PSTNBoardChannel.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

namespace {

ConnectionFailureType failureOf(const ProgrammableTransferChannelState& transfer) {
  return transfer.m_failure.valid() ? transfer.m_failure.getValue() : ConnectionFailureType(UNKNOWN_CONN_FAILURE);
}

}  // namespace

void ProgrammableTransferFailureFinalSubState::entryAction(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_boardChannel.getLogger(), "ProgrammableTransferFailureFinalSubState::entryAction");
  reportFailure(nextStateName);
}

bool ProgrammableTransferFailureFinalSubState::initialLegOnHold() const {
  // The first successful flash puts the leg on hold and the next brings it back: 1 or 3 flashes
  // give true, 0 or 2 give false. REJECT_CONN_FAILURE gives false whatever the count.
  return failureOf(m_transfer).getValue() != REJECT_CONN_FAILURE && m_transfer.m_uiSuccessfulHookFlashesCount % 2 == 1;
}

void ProgrammableTransferFailureFinalSubState::reportFailure(std::string& nextStateName) {
  const ConnectionFailureType failure = failureOf(m_transfer);
  const CallLogger& logger = m_boardChannel.getLogger();
  QUORVEL_DEBUG(logger, "m_uiSuccessfulHookFlashesCount" << " = " << m_transfer.m_uiSuccessfulHookFlashesCount);
  QUORVEL_DEBUG(logger, "Notifying the BidirStateMachine of a one-channel transfer failure with failure cause of: "
                            << getConnFailTypeString(failure));
  m_boardChannel.getNetIf().processBoardEvent(
      PSTNBoardChannel::PSTN1ChannelXferFailureEvent(m_boardChannel.getName(), failure));
  nextStateName = getName();
}

}  // namespace Quorvel::Dialogic
