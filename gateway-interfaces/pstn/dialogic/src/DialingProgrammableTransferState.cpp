#include "DialingProgrammableTransferState.h"

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicObjects.h"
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
  const VoiceDeviceH device = voiceDevice();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(),
                "Performing dx_dial(" << device << ", \"" << m_strDialString << "\" , 0, EV_ASYNC)");
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_dial(" << device << ", \"" << m_strDialString << "\" , 0, EV_ASYNC)");
  if (!device.isValid() || dx_dial(device, m_strDialString.c_str(), nullptr, EV_ASYNC) == -1) {
    QUORVEL_ERROR(m_transfer.getSummaryLogger(),
                  "Programmable transfer failure. Unexpected error calling dx_dial on line device "
                      << m_boardChannel.getLineDev() << " using resource handle " << device << " "
                      << (device.isValid() ? ATDV_ERRMSGP(device) : "no voice device"));
    nextStateName = getFailureStateName();
  }
}

bool DialingProgrammableTransferState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "DialingProgrammableTransferState::processTimeout_i");
  QUORVEL_ERROR(m_transfer.getSummaryLogger(), "Programmable transfer failure: unexpected timeout while dialing");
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
      if (m_transfer.m_failure.valid()) {
        nextStateName = getFailureStateName();
      } else {
        QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "dx_dial terminated successfully");
        nextStateName = getSuccessStateName();
      }
      return true;
    case GCEV_DISCONNECTED:
      QUORVEL_INFO(m_transfer.getSummaryLogger(), "Programmable transfer failure: disconnect detected.");
      asynchStopch(ConnectionFailureType(REJECT_CONN_FAILURE));
      unprocessedEvent();
      return true;
    default:
      if (!ignoreDisconnectTone(in_event)) logUnexpectedEvent(in_event);
      return true;
  }
}

}  // namespace Quorvel::Dialogic
