/*
 * Takes the first call back off hold after a failed CAS transfer, then returns to the failure end.
 * Entry sends one asynchronous retrieve; its acceptance, rejection or timeout all lead to the same
 * failure state, as the transfer has failed already. The code here sets no failure cause of its
 * own, leaving the one recorded earlier. Leaving the state makes the flash count even, which is
 * what stops the failure end from sending the machine back.
 */
#include "CASRetrieveCallOnFailureProgrammableTransferState.h"

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicObjects.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

namespace {

// Retrieving has no step of its own in the string to give it a duration.
constexpr long kRetrieveTimeoutSec = 300;

}  // namespace

CASRetrieveCallOnFailureProgrammableTransferState::CASRetrieveCallOnFailureProgrammableTransferState(
    ProgrammableTransferChannelState& transfer)
    : ProgrammableTransferSubState(transfer, std::string()) {
  TraceScope scope(m_transfer.getCallLogger(), "CASRetrieveCallOnFailureProgrammableTransferState ctor");
  // Without an answer from the board within 300 seconds, the timeout moves the machine on to the
  // failure end.
  setTimeout(ACE_Time_Value(kRetrieveTimeoutSec));
}

void CASRetrieveCallOnFailureProgrammableTransferState::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "CASRetrieveCallOnFailureProgrammableTransferState::entryAction");
  // Cleared on each entry: a value left from an earlier refusal would make a disconnect skip the
  // wait for this retrieve's answer.
  m_bRemoteLegHungUp = false;
  nextStateName = getName();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Retrieving original call leg (CAS)");
  const long crn = m_boardChannel.getCRN().getValue();
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_RetrieveCall(" << crn << ", EV_ASYNC)");
  if (gc_RetrieveCall(crn, EV_ASYNC) == 0) return;
  m_bRemoteLegHungUp = logRefusedCallRequest("CASRetrieveCallOnFailureProgrammableTransferState::entryAction",
                                             "gc_RetrieveCall", crn);
  // With the far end gone the state is kept, so that the coming GCEV_DISCONNECTED is handled here.
  // Any other refusal brings no event to wait for.
  if (!m_bRemoteLegHungUp) nextStateName = getFailureStateName();
}

bool CASRetrieveCallOnFailureProgrammableTransferState::processTimeout_i(const TimeoutEvent*,
                                                                         std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "CASRetrieveCallOnFailureProgrammableTransferState::processTimeout_i");
  // A timeout that ends failKeepingEvent's wait is settled here and is not logged as an error.
  if (endOfFailKeepingEvent(nextStateName)) return true;
  QUORVEL_ERROR(m_transfer.getSummaryLogger(),
                "Programmable transfer failure: unexpected timeout while retrieving call on failure");
  nextStateName = getFailureStateName();
  return true;
}

bool CASRetrieveCallOnFailureProgrammableTransferState::processBoardSpecificEvent_i(
    const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(),
                   "CASRetrieveCallOnFailureProgrammableTransferState::processBoardSpecificEvent_i");
  nextStateName = getName();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Processing event: " << in_event);
  switch (in_event.getDialogicEvtType()) {
    case GCEV_RETRIEVEACK:
    case GCEV_RETRIEVECALL:
      QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "gc_RetrieveCall done on failure terminated successfully");
      nextStateName = getFailureStateName();
      return true;
    // A rejected retrieve goes the same way as a successful one. The call may stay on hold, but no
    // second attempt is made.
    case GCEV_TASKFAIL:
    case GCEV_RETRIEVEREJ:
      QUORVEL_WARN(m_transfer.getSummaryLogger(),
                   "gc_RetrieveCall failure: check if \"feature_hold\" is present in the SYS_FEATURES parameter of the "
                   "Country-specific parameter file (.cdp) in use.");
      nextStateName = getFailureStateName();
      return true;
    case GCEV_DISCONNECTED:
      // Kept for CONNECTED; an accepted retrieve is answered first.
      if (m_bRemoteLegHungUp) {
        failKeepingEvent();
      } else {
        unprocessedEvent();
      }
      return true;
    default:
      if (!ignoreDisconnectTone(in_event)) logUnexpectedEvent(in_event);
      return true;
  }
}

// Counting on exit covers every way out with one line: a count of 1 on entry becomes 2 after
// success, rejection or timeout alike. The success branch must therefore not count as well, since
// 3 would be odd and lead back here.
void CASRetrieveCallOnFailureProgrammableTransferState::onStateExit(const PSTNEvent&, const std::string&) {
  // Even again, whatever came of it: the failure end must not send the
  // machine back here.
  ++m_transfer.m_uiSuccessfulHookFlashesCount;
}

}  // namespace Quorvel::Dialogic
