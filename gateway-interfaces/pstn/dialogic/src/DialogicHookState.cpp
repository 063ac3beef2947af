#include "DialogicHookState.h"

#include <dlgsim/dx.h>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

namespace {

constexpr const char* kOnHookTimeKey = "quorvel.pstn.onHookTimeMs";

ACE_Time_Value onHookTime(const ROConfiguration* config) {
  int ms = -1;
  if (config == nullptr || !config->getIntParameter(kOnHookTimeKey, ms) || ms < 0) return ACE_Time_Value(3);
  return ACE_Time_Value(ms / 1000, (ms % 1000) * 1000);
}

// The SRL handle of the voice device the channel holds; 0 when none.
int heldVoiceHandle(const SignalingDevChannelImpl& signaling) {
  const VoiceDeviceHandle& device = signaling.getVoiceDevice();
  return device.isNull() ? 0 : static_cast<int>(device->getHandle());
}

// The SRL handle of the channel's signalling voice device, acquired if
// needed; 0 when it has none.
int signalingVoiceHandle(SignalingDevChannelImpl& signaling) {
  if (!signaling.acquireSignalingVoiceDevice(false)) return 0;
  return heldVoiceHandle(signaling);
}

}  // namespace

GoingOOSPreventHookFlashChannelState::GoingOOSPreventHookFlashChannelState(ChannelImplBase& channel)
    : ChannelState(channel), TimeoutState<PSTNEvent>(onHookTime(channel.getNetIf().getChannelConfiguration())) {}

void GoingOOSPreventHookFlashChannelState::entryAction_i(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  QUORVEL_DEBUG(m_boardChannel.getLogger(), "Waiting " << getTimeout_i().msec() << "ms before going off-hook");
  nextStateName = getName();
}

bool GoingOOSPreventHookFlashChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& /*in_event*/,
                                                                       std::string& nextStateName) {
  nextStateName = getName();
  unprocessedEvent();
  return true;
}

bool GoingOOSPreventHookFlashChannelState::processTimeout_i(const TimeoutEvent* /*event*/,
                                                            std::string& nextStateName) {
  nextStateName = kGoingOutOfServiceSetOffHookStateName;
  return true;
}

void GoingOOSSetOffHookChannelState::entryAction(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  nextStateName = getName();
  if (const int handle = signalingVoiceHandle(m_signaling); handle != 0) {
    QUORVEL_DEBUG(getVoiceApiLogger(), "dx_sethook(" << handle << ", DX_OFFHOOK, EV_ASYNC)");
    if (dx_sethook(handle, DX_OFFHOOK, EV_ASYNC) == 0) return;
  }
  report(PSTNEvent::eBOARD_CMD_FAILURE);
  nextStateName = kIdleStateName;
}

bool GoingOOSSetOffHookChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                 std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case TDX_SETHOOK:
      if (ATDX_HOOKST(heldVoiceHandle(m_signaling)) == DX_OFFHOOK) {
        report(PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE);
        nextStateName = kOutOfServiceStateName;
      } else {
        QUORVEL_ERROR(m_boardChannel.getLogger(), "Channel " << m_boardChannel.getName()
                                                             << " going out of service state but not off hook. "
                                                                "dx_sethook failure?");
        report(PSTNEvent::eBOARD_CMD_FAILURE);
        nextStateName = kIdleStateName;
      }
      break;
    case GCEV_OFFERED:
    case GCEV_DISCONNECTED:
      // Cleared once out of service.
      unprocessedEvent();
      break;
    case GCEV_BLOCKED:
    case GCEV_UNBLOCKED:
    case GCEV_DETECTED:
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

void GoingInServiceSetOnHookChannelState::entryAction(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  nextStateName = getName();
  if (const int handle = signalingVoiceHandle(m_signaling); handle != 0 && dx_sethook(handle, DX_ONHOOK, EV_ASYNC) == 0)
    return;
  report(PSTNEvent::eBOARD_CMD_FAILURE);
  nextStateName = kOutOfServiceStateName;
}

bool GoingInServiceSetOnHookChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                      std::string& nextStateName) {
  nextStateName = getName();
  if (in_event.getDialogicEvtType() != TDX_SETHOOK) {
    logUnexpectedEvent(in_event);
    return true;
  }
  if (ATDX_HOOKST(heldVoiceHandle(m_signaling)) == DX_ONHOOK) {
    report(PSTNEvent::eBOARD_CHANNEL_IN_SERVICE);
    nextStateName = kIdleStateName;
  } else {
    QUORVEL_ERROR(m_boardChannel.getLogger(), "Channel " << m_boardChannel.getName()
                                                         << " going in service state but not on hook. "
                                                            "dx_sethook failure?");
    report(PSTNEvent::eBOARD_CMD_FAILURE);
    nextStateName = kOutOfServiceStateName;
  }
  return true;
}

void addHookStates(ChannelImplBase& channel) {
  channel.addState(kGoingOutOfServiceStateName,
                   ChannelImplBase::StatePtr(new GoingOOSPreventHookFlashChannelState(channel)));
  channel.addState(kGoingOutOfServiceSetOffHookStateName,
                   ChannelImplBase::StatePtr(new GoingOOSSetOffHookChannelState(channel, channel)));
  channel.addState(kGoingInServiceStateName,
                   ChannelImplBase::StatePtr(new GoingInServiceSetOnHookChannelState(channel, channel)));
}

}  // namespace Quorvel::Dialogic
