/*
 * Joins two independent results of one step: the end of an asynchronous dial and the hearing of
 * one tone type. The detector is started before the dial, so that it already listens while the
 * digits go out, and the board events then mark whichever result comes first and call succeed on
 * the second. A time-out or hang-up during the dial asks for a stop and leaves the step waiting
 * for TDX_DIAL; after the dial's end there is nothing to stop, so the failure is recorded at once.
 * Leaving the state lets go of the detector.
 */
#include "WaitForGTDDialToneProgrammableTransferState.h"

#include <quorvel/ParameterHashMap>
#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicDeviceManager.h"
#include "DialogicEvent.h"
#include "DialogicObjects.h"
#include "DialogicToneDetector.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

namespace {

constexpr char kGTDDialToneEntry[] = "WaitForGTDDialToneProgrammableTransferState::entryAction";

}  // namespace

WaitForGTDDialToneProgrammableTransferState::WaitForGTDDialToneProgrammableTransferState(
    ProgrammableTransferChannelState& transfer, const ToneDetector::ToneType& toneType, const std::string& dialString)
    : ProgrammableTransferSubState(transfer, dialString), m_toneType(toneType) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForGTDDialToneProgrammableTransferState ctor");
  // Made all the same: the step then ends by its time-out.
  if (!m_boardChannel.getDeviceManager().isToneOfTypeDefined(m_toneType)) {
    QUORVEL_ERROR(m_transfer.getSummaryLogger(), "No tone defined for "
                                                     << ToneDetector::getToneTypeString(m_toneType)
                                                     << ". Wait For Dial Tone programmable transfer primitive will "
                                                        "always fail.");
  }
}

// A detector that cannot be had or started is only logged: the string is dialled all the same, and
// the missing tone shows up later as the step's time-out.
void WaitForGTDDialToneProgrammableTransferState::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), kGTDDialToneEntry);
  nextStateName = getName();
  DialogicDeviceManager& manager = m_boardChannel.getDeviceManager();
  ParameterHashMap lineConfig;
  lineConfig.setIntParameter("Line Dev", m_boardChannel.getLineDev());
  const DialogicDeviceManager::ToneTypeSet tones{m_toneType};
  // Without a tone file there are no tones to detect (as the channel's own
  // detectors go).
  const bool acquired =
      manager.hasToneDefinitions() &&
      manager.acquireToneDetectorForSignaling(lineConfig, tones, m_hToneDetector) ==
          DialogicDeviceManager::ACQUIRE_SUCCESS;
  // A handle still null counts as not acquired even after ACQUIRE_SUCCESS, because the next line
  // dereferences it.
  if (acquired && !m_hToneDetector.isNull()) {
    if (m_hToneDetector->startToneDetection(nullptr)) {
      QUORVEL_DEBUG(m_boardChannel.getLogger(), kGTDDialToneEntry << " : successfully started dial tone detection");
    } else {
      QUORVEL_ERROR(m_boardChannel.getLogger(), kGTDDialToneEntry << " : Could not start dialtone detection; L,I,X symbols in "
                                                          "dial string will result in timeout failure");
      m_hToneDetector.reset();
    }
  } else {
    m_hToneDetector.reset();
    QUORVEL_ERROR(m_boardChannel.getLogger(), kGTDDialToneEntry << " : Could not acquire dial tone detection; L,I,X symbols in "
                                                        "dial string will result in timeout failure");
  }
  const VoiceDeviceH device = voiceDevice();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(),
                "Performing dx_dial(" << device << ", \"" << m_strDialString << "\", 0, EV_ASYNC)");
  // Without DX_CALLP and a DX_CAP this is a plain dial, so its end arrives as TDX_DIAL and not as
  // TDX_CALLP. An invalid device skips the call and takes the same refusal path as a result of -1.
  if (device.isValid() && dx_dial(device, m_strDialString.c_str(), nullptr, EV_ASYNC) != -1) return;
  dialRefused("Wait For GTD DialTone Programmable transfer failure: Unexpected error calling dx_dial", nextStateName);
}

void WaitForGTDDialToneProgrammableTransferState::onStateExit(const PSTNEvent&, const std::string&) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForGTDDialToneProgrammableTransferState::onStateExit");
  m_hToneDetector.reset();
}

// A hang-up handled by failKeepingEvent also ends through a time-out, so that case must be asked
// for first; otherwise it would be logged and recorded as a missing dial tone.
bool WaitForGTDDialToneProgrammableTransferState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForGTDDialToneProgrammableTransferState::processTimeout_i");
  if (endOfFailKeepingEvent(nextStateName)) return true;
  QUORVEL_INFO(m_transfer.getSummaryLogger(), "Programmable transfer failure: timeout waiting for dial tone");
  nextStateName = getName();
  if (m_bDialTerminated) {
    // Nothing runs any more: the tone never came.
    m_transfer.m_failure = ConnectionFailureType(NO_ANSWER_CONN_FAILURE);
    nextStateName = getFailureStateName();
    return true;
  }
  // The dial still runs, so the step stays in its own state until the stopped dial reports
  // TDX_DIAL.
  asynchStopch(ConnectionFailureType(NO_ANSWER_CONN_FAILURE));
  return true;
}

bool WaitForGTDDialToneProgrammableTransferState::processBoardSpecificEvent_i(
    const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(),
                   "WaitForGTDDialToneProgrammableTransferState::processBoardSpecificEvent_i");
  nextStateName = getName();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Processing event: " << in_event);
  switch (in_event.getDialogicEvtType()) {
    case TDX_DIAL:
      // A recorded failure must end the step here too: after a stop no tone is awaited, and
      // setting m_bDialTerminated instead would leave the step waiting for one. Tone first, then
      // TDX_DIAL: the flag m_bDialToneDetected is already true and the step ends here. TDX_DIAL
      // first: m_bDialTerminated is set and the later tone ends it.
      if (m_transfer.m_failure.valid() || m_bDialToneDetected) {
        succeed(nextStateName);
      } else {
        QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "dx_dial terminated successfully");
        m_bDialTerminated = true;
      }
      return true;
    case TDX_CST: {
      // The cast gives null for a TDX_CST that is not a detector's tone event; such events, and
      // tones of another type, go on to the disconnect tone check.
      const auto* tone = dynamic_cast<const DialogicBoardSpecificToneEvent*>(&in_event);
      // A tone-off of the awaited tone counts as much as its tone-on.
      if (tone != nullptr && tone->getToneType() == m_toneType) {
        // After the dial's end a hang-up may be waiting behind its timer.
        if (m_bDialTerminated) {
          succeed(nextStateName);
        } else {
          m_bDialToneDetected = true;
        }
        return true;
      }
      if (!ignoreDisconnectTone(in_event)) logUnexpectedEvent(in_event);
      return true;
    }
    case GCEV_DISCONNECTED:
      // While the dial runs it has to be stopped before the step can be left; afterwards the
      // failure can be recorded directly.
      if (!m_bDialTerminated) {
        stopOnHangUp("Programmable transfer failure: disconnect detected.");
        return true;
      }
      QUORVEL_INFO(m_transfer.getSummaryLogger(), "Programmable transfer failure: disconnect detected.");
      m_transfer.m_failure = ConnectionFailureType(REJECT_CONN_FAILURE);
      failKeepingEvent();
      return true;
    default:
      logUnexpectedEvent(in_event);
      return true;
  }
}

}  // namespace Quorvel::Dialogic
