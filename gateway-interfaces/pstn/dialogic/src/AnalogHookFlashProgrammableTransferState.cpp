/*
 * Flashes the hook by having the line's voice device dial "&", then waits for the dial to end.
 * Entry starts the dial, TDX_DIAL ends it with dialEnded choosing the next state, and a timeout
 * stops the device and fails the transfer. The flash count kept in the shared transfer state
 * matters beyond this step, because its parity tells the failure end whether the first call is on
 * hold.
 */
#include "AnalogHookFlashProgrammableTransferState.h"

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicObjects.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

AnalogHookFlashProgrammableTransferState::AnalogHookFlashProgrammableTransferState(
    ProgrammableTransferChannelState& transfer)
    : HookFlashProgrammableTransferState(transfer) {
  TraceScope scope(m_transfer.getCallLogger(), "AnalogHookFlashProgrammableTransferState ctor");
}

void AnalogHookFlashProgrammableTransferState::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "AnalogHookFlashProgrammableTransferState::entryAction");
  // Staying in this state is the default, set before startDial is handed the same string.
  nextStateName = getName();
  startDial("&", "dx_dial(&)", nextStateName);
}

bool AnalogHookFlashProgrammableTransferState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "AnalogHookFlashProgrammableTransferState::processTimeout_i");
  QUORVEL_ERROR(m_transfer.getSummaryLogger(), "Programmable transfer failure: unexpected timeout while dialing");
  // Stopped at once, so the step does not wait for the flash's end.
  const VoiceDeviceH device = voiceDevice();
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_stopch(" << device << ", EV_SYNC");
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Performing a dx_stopch(" << device << ", EV_SYNC");
  // A missing device fails the first test, so dx_stopch is not called on it. A failed stop is only
  // logged, and the transfer fails either way.
  if (!device.isValid() || dx_stopch(device, EV_SYNC) == -1) {
    QUORVEL_ERROR(m_transfer.getSummaryLogger(), "Cannot stop on voice device "
                                                     << device << ". Error: "
                                                     << (device.isValid() ? ATDV_ERRMSGP(device) : "no voice device"));
  }
  m_transfer.m_failure = ConnectionFailureType(NO_ANSWER_CONN_FAILURE);
  nextStateName = getFailureStateName();
  return true;
}

bool AnalogHookFlashProgrammableTransferState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                           std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(),
                   "AnalogHookFlashProgrammableTransferState::processBoardSpecificEvent_i");
  nextStateName = getName();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Processing event: " << in_event);
  switch (in_event.getDialogicEvtType()) {
    case TDX_DIAL:
      // Only a dial that dialEnded accepts is counted: the first takes the count from 0 to 1 (call
      // on hold), the second to 2 (call back). Counting any other would turn the parity round.
      if (dialEnded(nextStateName)) ++m_transfer.m_uiSuccessfulHookFlashesCount;
      return true;
    default:
      return processOtherEventWhileDialling(in_event,
                                            "Programmable transfer failure: disconnect detected (while in hook-flash).");
  }
}

}  // namespace Quorvel::Dialogic
