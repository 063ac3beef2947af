/*
 * Dials with call progress analysis and maps the analysis's reason to the step's outcome. Entry
 * starts the dial, TDX_CALLP brings the result, and a time-out meanwhile only stops the analysis,
 * so that its end still comes through the same TDX_CALLP path. The ring-or-voice step derives from
 * this class and reuses the entry, the stop on time-out and the mapping of reasons.
 */
#include "WaitForVoiceProgrammableTransferState.h"

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicObjects.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

WaitForVoiceProgrammableTransferState::WaitForVoiceProgrammableTransferState(
    ProgrammableTransferChannelState& transfer, const std::string& dialString)
    : ProgrammableTransferSubState(transfer, dialString) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForVoiceProgrammableTransferState ctor");
}

void WaitForVoiceProgrammableTransferState::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForVoiceProgrammableTransferState::entryAction");
  nextStateName = getName();
  const VoiceDeviceH device = voiceDevice();
  // A local copy: what startAnalysedDial changes in the structure does not alter the channel's own
  // parameters.
  DX_CAP parameters = m_boardChannel.getDxCap();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Performing dx_dial(" << device << ", \"" << m_strDialString
                                                   << "\", dxCAP, DX_CALLP | EV_ASYNC) with a " << timeoutMs()
                                                   << " msec timeout");
  QUORVEL_DEBUG(getVoiceApiLogger(),
                "Performing dx_dial(" << device << ", \"" << m_strDialString << "\", dxCAP, DX_CALLP | EV_ASYNC)");
  startAnalysedDial(parameters, nextStateName);
}

bool WaitForVoiceProgrammableTransferState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForVoiceProgrammableTransferState::processTimeout_i");
  return processTimeoutImpl(ConnectionFailureType(NO_ANSWER_CONN_FAILURE), nextStateName);
}

// Shared with the ring-or-voice step, which passes another failure. The state is kept, because the
// analysis is still running until its end is reported.
bool WaitForVoiceProgrammableTransferState::processTimeoutImpl(const ConnectionFailureType& failure,
                                                               std::string& nextStateName) {
  nextStateName = getName();
  QUORVEL_INFO(m_transfer.getSummaryLogger(), "Programmable transfer failure: timeout after dx_dial.");
  asynchStopch(failure);
  return true;
}

bool WaitForVoiceProgrammableTransferState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                        std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForVoiceProgrammableTransferState::processBoardSpecificEvent_i");
  nextStateName = getName();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Processing event: " << in_event);
  switch (in_event.getDialogicEvtType()) {
    case TDX_CALLP: {
      long reason = 0;
      // On false the reason is not looked at, and nextStateName stays as callProgressEnded left
      // it.
      if (!callProgressEnded("dx_dial w/ Call Progress terminated", reason, nextStateName)) return true;
      switch (reason) {
        case CR_CNCT:
          QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "dx_dial terminated successfully");
          succeed(nextStateName);
          return true;
        case CR_STOPD:
          // Only the ringback stop of a WFR step stops it without a failure.
          succeed(nextStateName);
          return true;
        // The failing reasons only record a failure in the transfer and leave nextStateName alone;
        // the two successful ones hand it to succeed.
        case CR_NORB:
          QUORVEL_INFO(m_transfer.getSummaryLogger(), "Programmable transfer failure: No ringback");
          m_transfer.m_failure = ConnectionFailureType(PHYSICAL_LINK_CONN_FAILURE);
          return true;
        case CR_BUSY:
          // CR_BUSY stands for ordinary and fast busy alike, so the id of the tone that ended the
          // analysis tells them apart. With TID_BUSY2 the failure is a lack of resources; with
          // another id it is left to recordCallProgressFailure.
          if (ATDX_CRTNID(voiceDevice()) == TID_BUSY2) {
            QUORVEL_INFO(m_transfer.getSummaryLogger(), "Programmable transfer failure: Reorder(Fast Busy) detected");
            m_transfer.m_failure = ConnectionFailureType(NO_RESOURCE_CONN_FAILURE);
            return true;
          }
          recordCallProgressFailure(reason);
          return true;
        default:
          recordCallProgressFailure(reason);
          return true;
      }
    }
    default:
      // Hang-ups and tones that arrive during the dial are not results of the analysis and take
      // the handling shared by the dialling steps.
      return processOtherEventWhileDialling(in_event);
  }
}

void WaitForVoiceProgrammableTransferState::onStateExit(const PSTNEvent&, const std::string&) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForVoiceProgrammableTransferState::onStateExit");
}

}  // namespace Quorvel::Dialogic
