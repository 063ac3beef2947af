/*
 * Decides on entry whether the connected call keeps a voice device, then lets the generic
 * connected state run. A flag remembers a device kept for answering-machine detection, and the
 * completion callback uses it to give that device back once. Two events get CAS handling, a late
 * connection and a one-channel transfer request; the others pass to the generic state.
 */
#include "DialogicCASConnectedChannelState.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicCASChannel.h"
#include "DialogicCASHookFlashTransferChannelState.h"
#include "DialogicEvent.h"
#include "DialogicGTD.h"

namespace Quorvel::Dialogic {

namespace {

constexpr int kCasConnectedReorderMask = 1;

}  // namespace

CASConnectedChannelState::CASConnectedChannelState(CASChannel& channel)
    : DialogicConnectedState(channel), m_cas(channel) {}

void CASConnectedChannelState::entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_cas.getLogger(), "CASConnectedChannelState::entryAction");
  // The state object serves one call after another, so the flag from an earlier call must not
  // survive into this one.
  m_bDeviceKeptForDetection = false;
  if (m_cas.isAnsweringMachineDetected() && !m_cas.hasStaticVoiceDevice()) {
    // Detection listens on the line's voice device: the pooled one the
    // call progress analysis used stays, or one is taken, until it ends.
    m_bDeviceKeptForDetection = m_cas.acquireSignalingVoiceDevice(false);
    if (!m_bDeviceKeptForDetection)
      QUORVEL_WARN(m_cas.getLogger(), "No voice device for answering-machine detection on this line");
  } else {
    // A pooled device serves other lines while the call talks.
    m_cas.releaseSignalingDevice();
  }
  // A device still held at this point, and not kept for detection, has its reorder-tone detection
  // turned off for the connected phase. A device kept for detection skips this step.
  if (m_cas.holdsSignalingDevice() && !m_bDeviceKeptForDetection) {
    const VoiceDeviceHandle& voiceDevice = m_cas.getVoiceDevice();
    int handle = 0;
    if (voiceDevice.isNull()) Assertion::report("! hVoiceDevice.isNull()", m_cas.getLogger(), QUORVEL_FILE, __LINE__);
    else handle = static_cast<int>(voiceDevice->getHandle());
    GTDData::disableHMPReorderTone(handle, kCasConnectedReorderMask);
  }
  DialogicConnectedState::entryAction_i(in_event, nextStateName);
}

// The generic handling runs while the device is still held. Clearing the flag before the release
// makes a second completion return early instead of releasing again.
void CASConnectedChannelState::onEAMDCompletion(const char* result) {
  DialogicConnectedState::onEAMDCompletion(result);
  if (!m_bDeviceKeptForDetection) return;
  m_bDeviceKeptForDetection = false;
  m_cas.releaseSignalingDevice();
}

bool CASConnectedChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                           std::string& nextStateName) {
  TraceScope scope(m_cas.getLogger(), "CASConnectedChannelState::processBoardSpecificEvent_i");
  if (in_event.getDialogicEvtType() != GCEV_CONNECTED)
    return DialogicConnectedState::processBoardSpecificEvent_i(in_event, nextStateName);
  QUORVEL_DEBUG(m_cas.getLogger(), "Got a GCEV_CONNECTED event in state CONNECTED on a CAS channel : normal on DM3 "
                                   "with call progress enabled");
  // Naming the current state keeps the call connected; returning true marks the event as handled.
  nextStateName = getName();
  return true;
}

bool CASConnectedChannelState::processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event,
                                                       std::string& nextStateName) {
  TraceScope scope(m_cas.getLogger(), "CASConnectedChannelState::processBoardImplEvent_i");
  if (in_event.getImplEvtType() != PSTNBoardChannelImpl::eBOARD_CHANNEL_1CH_XFER)
    return DialogicConnectedState::processBoardImplEvent_i(in_event, nextStateName);
  // The transfer is not started here: the entry action of the next state reads the number and
  // transfer type from the request event.
  nextStateName = kHookFlashTransferStateName;
  return true;
}

}  // namespace Quorvel::Dialogic
