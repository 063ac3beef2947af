/*
 * Performs a hook flash on a CAS line as an asynchronous GlobalCall hold or retrieve, chosen by
 * the parity of the flashes counted so far. Entry sends the request, and the board's answer then
 * moves the machine to success or failure. A far end that hangs up while an answer is due is
 * recorded as a failure, but the state still waits for that answer, so that the count keeps
 * matching what happened to the call.
 */
#include "CASHookFlashProgrammableTransferState.h"

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicObjects.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

CASHookFlashProgrammableTransferState::CASHookFlashProgrammableTransferState(
    ProgrammableTransferChannelState& transfer)
    : HookFlashProgrammableTransferState(transfer) {
  TraceScope scope(m_transfer.getCallLogger(), "CASHookFlashProgrammableTransferState ctor");
}

void CASHookFlashProgrammableTransferState::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "CASHookFlashProgrammableTransferState::entryAction");
  nextStateName = getName();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Performing CAS hook-flash");
  const long crn = m_boardChannel.getCRN().getValue();
  // A count of 0 or 2 leaves no remainder, so the call is put on hold; a count of 1 means it is on
  // hold already, so it is retrieved.
  const bool retrieve = m_transfer.m_uiSuccessfulHookFlashesCount % 2 == 1;
  const char* request = retrieve ? "gc_RetrieveCall" : "gc_HoldCall";
  QUORVEL_DEBUG(getGlobalCallLogger(), request << "(" << crn << ", EV_ASYNC)");
  // Zero means only that the request was accepted. Its outcome comes later as an event, and
  // nextStateName already keeps the machine here for it.
  if ((retrieve ? gc_RetrieveCall(crn, EV_ASYNC) : gc_HoldCall(crn, EV_ASYNC)) == 0) return;
  const bool farEndGone = logRefusedCallRequest("CASHookFlashProgrammableTransferState::entryAction", request, crn);
  // Set before the far end is looked at, because the disconnect handler below reads a recorded
  // failure as a sign that no answer is due.
  m_transfer.m_failure = ConnectionFailureType(REJECT_CONN_FAILURE);
  // Nothing more will come of a refused request: the transfer fails now.
  // Only a far end already gone is still to report its disconnect.
  if (!farEndGone) nextStateName = getFailureStateName();
}

bool CASHookFlashProgrammableTransferState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "CASHookFlashProgrammableTransferState::processTimeout_i");
  // Asked first, since a timeout may be the end of failKeepingEvent's wait and not a missing
  // answer, and must then not be logged as unexpected.
  if (endOfFailKeepingEvent(nextStateName)) return true;
  QUORVEL_ERROR(m_transfer.getSummaryLogger(),
                "Programmable transfer failure: unexpected timeout while preforming CASD hook-flash");
  m_transfer.m_failure = ConnectionFailureType(REJECT_CONN_FAILURE);
  nextStateName = getFailureStateName();
  return true;
}

bool CASHookFlashProgrammableTransferState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                        std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "CASHookFlashProgrammableTransferState::processBoardSpecificEvent_i");
  nextStateName = getName();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Processing event: " << in_event);
  switch (in_event.getDialogicEvtType()) {
    case GCEV_HOLDACK:
    case GCEV_HOLDCALL:
    case GCEV_RETRIEVEACK:
    case GCEV_RETRIEVECALL: {
      const bool held = in_event.getDialogicEvtType() == GCEV_HOLDACK || in_event.getDialogicEvtType() == GCEV_HOLDCALL;
      QUORVEL_DEBUG(m_transfer.getSummaryLogger(),
                    (held ? "gc_HoldCall terminated successfully" : "dx_RetrieveCall terminated successfully"));
      // Counted even after a failure: the parity tells whether the call is held.
      ++m_transfer.m_uiSuccessfulHookFlashesCount;
      succeed(nextStateName);
      return true;
    }
    // The count stays as it was, because a refused request changes nothing on the line. After a
    // rejected retrieve it is still 1, so the failure end sees the call as held and has it
    // retrieved again.
    case GCEV_TASKFAIL:
    case GCEV_HOLDREJ:
    case GCEV_RETRIEVEREJ:
      QUORVEL_WARN(m_transfer.getSummaryLogger(),
                   "Digital hook-flash failure: check if \"feature_hold\" is present in the SYS_FEATURES parameter of "
                   "the Country-specific parameter file (.cdp) in use.");
      nextStateName = getFailureStateName();
      return true;
    case GCEV_DISCONNECTED:
      QUORVEL_INFO(m_transfer.getSummaryLogger(), "Programmable transfer failure: disconnect detected.");
      if (!m_transfer.m_failure.valid()) {
        // The pending hold or retrieve is answered first.
        m_transfer.m_failure = ConnectionFailureType(REJECT_CONN_FAILURE);
        unprocessedEvent();
      } else {
        // The failure is already recorded, as after a refused request, so there is no answer to
        // wait for.
        failKeepingEvent();
      }
      return true;
    default:
      if (!ignoreDisconnectTone(in_event)) logUnexpectedEvent(in_event);
      return true;
  }
}

}  // namespace Quorvel::Dialogic
