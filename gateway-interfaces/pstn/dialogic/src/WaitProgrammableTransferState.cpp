/*
 * Lets a transfer pause by starting nothing on the board and treating the step's time-out as
 * success, while a hang-up in the meantime records a failure.
 */
#include "WaitProgrammableTransferState.h"

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

WaitProgrammableTransferState::WaitProgrammableTransferState(ProgrammableTransferChannelState& transfer,
                                                             const std::string& dialString)
    : ProgrammableTransferSubState(transfer, dialString) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitProgrammableTransferState ctor");
}

// The step's string is not dialled here; the state just stays put until the time-out or a hang-up.
void WaitProgrammableTransferState::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitProgrammableTransferState::entryAction");
  nextStateName = getName();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Performing a " << timeoutMs() << " msec wait");
}

bool WaitProgrammableTransferState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitProgrammableTransferState::processTimeout_i");
  // Must come before succeed: after a hang-up the time-out may belong to failKeepingEvent, and
  // would otherwise pass for a completed wait.
  if (endOfFailKeepingEvent(nextStateName)) return true;
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Wait expired");
  succeed(nextStateName);
  return true;
}

bool WaitProgrammableTransferState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitProgrammableTransferState::processBoardSpecificEvent_i");
  nextStateName = getName();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Processing event: " << in_event);
  if (in_event.getDialogicEvtType() == GCEV_DISCONNECTED) {
    // The hang-up stays queued for CONNECTED, which ends the call.
    QUORVEL_INFO(m_transfer.getSummaryLogger(), "Programmable transfer failure: disconnect detected.");
    // With no dial running there is nothing to stop, so the failure is recorded directly, before
    // failKeepingEvent takes over the step's end.
    m_transfer.m_failure = ConnectionFailureType(REJECT_CONN_FAILURE);
    failKeepingEvent();
    return true;
  }
  if (!ignoreDisconnectTone(in_event)) logUnexpectedEvent(in_event);
  return true;
}

}  // namespace Quorvel::Dialogic
