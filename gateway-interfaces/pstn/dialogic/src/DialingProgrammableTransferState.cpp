/*
 * Dials the step's digits when the state is entered, then waits in it for TDX_DIAL. Each handler
 * first names its own state as the next one, so staying is the default. A timeout stops the dial
 * and hands over a failure, but the state is left later, through the same dialEnded path as a
 * normal end.
 */
#include "DialingProgrammableTransferState.h"

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

DialingProgrammableTransferState::DialingProgrammableTransferState(ProgrammableTransferChannelState& transfer,
                                                                   const std::string& dialString)
    : ProgrammableTransferSubState(transfer, dialString) {
  TraceScope scope(m_transfer.getCallLogger(), "DialingProgrammableTransferState ctor");
}

void DialingProgrammableTransferState::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "DialingProgrammableTransferState::entryAction");
  nextStateName = getName();
  startDial(m_strDialString.c_str(), "dx_dial", nextStateName);
}

bool DialingProgrammableTransferState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "DialingProgrammableTransferState::processTimeout_i");
  QUORVEL_ERROR(m_transfer.getSummaryLogger(), "Programmable transfer failure: unexpected timeout while dialing");
  // The stop is asynchronous, so the voice device counts as dialling until its end event arrives;
  // leaving now would hand that event to another state.
  nextStateName = getName();
  // The dial's own end then leaves to the failure end.
  asynchStopch(ConnectionFailureType(UNKNOWN_CONN_FAILURE));
  return true;
}

bool DialingProgrammableTransferState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                   std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "DialingProgrammableTransferState::processBoardSpecificEvent_i");
  nextStateName = getName();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Processing event: " << in_event);
  switch (in_event.getDialogicEvtType()) {
    case TDX_DIAL:
      dialEnded(nextStateName);
      return true;
    default:
      // The helper decides whether the event was handled, so this path can return false, unlike
      // TDX_DIAL.
      return processOtherEventWhileDialling(in_event);
  }
}

}  // namespace Quorvel::Dialogic
