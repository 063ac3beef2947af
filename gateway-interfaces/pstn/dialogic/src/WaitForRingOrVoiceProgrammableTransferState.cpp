/*
 * Adds a second way to succeed to the analysed dial of the base class: the ringback tone. Entry
 * enables the tone-on event and then lets the base dial; a matching TDX_CST stops the analysis,
 * whose TDX_CALLP the base then turns into the step's end. Other events pass through to the base
 * unchanged, and the exit disables the tone event again.
 */
#include "WaitForRingOrVoiceProgrammableTransferState.h"

#include <cstring>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicObjects.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

WaitForRingOrVoiceProgrammableTransferState::WaitForRingOrVoiceProgrammableTransferState(
    ProgrammableTransferChannelState& transfer, const std::string& dialString)
    : WaitForVoiceProgrammableTransferState(transfer, dialString) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForRingOrVoiceProgrammableTransferState ctor");
}

void WaitForRingOrVoiceProgrammableTransferState::entryAction_i(const PSTNEvent& in_event,
                                                                std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForRingOrVoiceProgrammableTransferState::entryAction");
  const VoiceDeviceH device = voiceDevice();
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_enbtone(" << device << ", " << QUORVEL_TID_RINGBACK << ", DM_TONEON)");
  // Without it the step still ends on the analysis's own result.
  if (!device.isValid() || dx_enbtone(device, QUORVEL_TID_RINGBACK, DM_TONEON) == -1) {
    Assertion::report("m_hSignVoiceDev->enableToneDetection(Dialogic::QUORVEL_TID_RINGBACK)",
                      m_transfer.getCallLogger(), QUORVEL_FILE, __LINE__);
  }
  // The base dials, so this comes after the tone is enabled; in the other order a ringback right
  // after the digits could pass unreported.
  WaitForVoiceProgrammableTransferState::entryAction_i(in_event, nextStateName);
}

// Differs from the base only in the failure it records: a physical link failure in place of no
// answer.
bool WaitForRingOrVoiceProgrammableTransferState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(), "WaitForRingOrVoiceProgrammableTransferState::processTimeout_i");
  return processTimeoutImpl(ConnectionFailureType(PHYSICAL_LINK_CONN_FAILURE), nextStateName);
}

bool WaitForRingOrVoiceProgrammableTransferState::processBoardSpecificEvent_i(
    const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_transfer.getCallLogger(),
                   "WaitForRingOrVoiceProgrammableTransferState::processBoardSpecificEvent_i");
  nextStateName = getName();
  if (in_event.getDialogicEvtType() == TDX_CST) {
    const METAEVENT& meta = in_event.getMetaEvent();
    // The payload is read as a DX_CST only when it is present and at least that long; otherwise
    // the event is reported and dropped without reading it.
    if (meta.evtdatap == nullptr || meta.evtlen < static_cast<long>(sizeof(DX_CST))) {
      Assertion::report("pCST != 0", m_transfer.getCallLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    DX_CST cst{};
    // Copying into a local needs no particular alignment of the event's buffer.
    std::memcpy(&cst, meta.evtdatap, sizeof cst);
    // Both the kind of event and the tone's id must match: a tone-off of the ringback, or a
    // tone-on with another id, goes to the base class.
    if (cst.cst_event == DE_TONEON && cst.cst_data == QUORVEL_TID_RINGBACK) {
      QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "TONE ON event received for ringback while in Wait for Ring or "
                                                   "Voice programmable xfer sub-state. Performing a dx_stopch("
                                                       << voiceDevice() << ", EV_ASYNC)");
      // The stopped analysis ends with CR_STOPD: the step's success.
      return asynchStopch();
    }
  }
  return WaitForVoiceProgrammableTransferState::processBoardSpecificEvent_i(in_event, nextStateName);
}

void WaitForRingOrVoiceProgrammableTransferState::onStateExit(const PSTNEvent& in_event,
                                                              const std::string& nextStateName) {
  const VoiceDeviceH device = voiceDevice();
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_distone(" << device << ", " << QUORVEL_TID_RINGBACK << ", DM_TONEON)");
  // A failure to disable the tone is reported but does not hold up the exit, which goes on to the
  // base class either way.
  if (!device.isValid() || dx_distone(device, QUORVEL_TID_RINGBACK, DM_TONEON) == -1) {
    Assertion::report("m_hSignVoiceDev->disableToneDetection(Dialogic::QUORVEL_TID_RINGBACK)",
                      m_transfer.getCallLogger(), QUORVEL_FILE, __LINE__);
  }
  WaitForVoiceProgrammableTransferState::onStateExit(in_event, nextStateName);
}

}  // namespace Quorvel::Dialogic
