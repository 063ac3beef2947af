/*
 * Dials the step's string with call progress analysis and goes on or fails by what the analysis
 * reports. Entry starts the dial, and the step stays until TDX_CALLP arrives. A time-out or
 * hang-up before that only records its failure and asks for a stop; the TDX_CALLP that follows
 * finds the failure and leads to the failure end.
 */
#include "WaitForDialToneProgrammableTransferState.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicObjects.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

WaitForDialToneProgrammableTransferState::WaitForDialToneProgrammableTransferState(
    ProgrammableTransferChannelState& transfer, const std::string& dialString)
    : ProgrammableTransferSubState(transfer, dialString) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForDialToneProgrammableTransferState ctor");
}

void WaitForDialToneProgrammableTransferState::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForDialToneProgrammableTransferState::entryAction");
  // Named before the dial, since startAnalysedDial changes it only on a refusal.
  nextStateName = getName();
  // A copy, so the change below does not reach the channel's own parameters.
  DX_CAP parameters = m_boardChannel.getDxCap();
  // The dial tone is all the analysis waits for.
  parameters.ca_cnosig = 1;
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Performing dx_dial(" << voiceDevice() << ", \"" << m_strDialString
                                                                     << "\", dxCAP, DX_CALLP | EV_ASYNC)");
  startAnalysedDial(parameters, nextStateName);
}

bool WaitForDialToneProgrammableTransferState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForDialToneProgrammableTransferState::processTimeout_i");
  nextStateName = getName();
  QUORVEL_INFO(m_transfer.getSummaryLogger(), "Programmable transfer failure: unexpected timeout after dx_dial.");
  // The step stays current, as the dial's TDX_CALLP is still to come.
  asynchStopch(ConnectionFailureType(NO_ANSWER_CONN_FAILURE));
  return true;
}

bool WaitForDialToneProgrammableTransferState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                           std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(),
                   "WaitForDialToneProgrammableTransferState::processBoardSpecificEvent_i");
  nextStateName = getName();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Processing event: " << in_event);
  switch (in_event.getDialogicEvtType()) {
    case TDX_CALLP: {
      long reason = 0;
      // On false the failure end is already named and reason holds no result.
      if (!callProgressEnded("dx_dial terminated", reason, nextStateName)) return true;
      switch (reason) {
        // No ringback and a connect both count as success here, while a missing dial tone has its
        // own result, CR_NODIALTONE, and goes to the default.
        case CR_NORB:
        case CR_CNCT:
          QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "dx_dial w/ Call Porgress terminated successfully");
          // Replaces the failure end that callProgressEnded named in advance.
          succeed(nextStateName);
          return true;
        case CR_STOPD:
          // Nothing of this step stops the dial without recording why.
          Assertion::report("false", m_transfer.getCallLogger(), QUORVEL_FILE, __LINE__);
          return true;
        default:
          // The failure end stays named and only the cause is added: CR_NODIALTONE records
          // PHYSICAL_LINK_CONN_FAILURE.
          recordCallProgressFailure(reason);
          return true;
      }
    }
    default:
      return processOtherEventWhileDialling(in_event);
  }
}

}  // namespace Quorvel::Dialogic
