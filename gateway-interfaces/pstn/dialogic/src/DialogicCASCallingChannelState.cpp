/*
 * Handles the board events of an outbound CAS call between gc_MakeCall() and its connected or
 * disconnected state. Each event is first offered to deferEventOfOtherCall, then switched to a
 * handler that reports the outcome and writes the next state's name; leaving the name alone keeps
 * the call here. When media detection is on, its result is taken either at the connection or from
 * a later GCEV_MEDIADETECTED, depending on the board family.
 */
#include "DialogicCASCallingChannelState.h"

#include <ace/OS_NS_sys_time.h>

#include <quorvel/ToneDetector>
#include <quorvel/TraceScope>

#include "DialogicBuild.h"
#include "DialogicCASChannel.h"
#include "DialogicEvent.h"
#include "DialogicGTD.h"

namespace Quorvel::Dialogic {

namespace {

constexpr int kCasReorderMask = 1;

}  // namespace

CASCallingChannelState::CASCallingChannelState(CASChannel& channel, const ROConfiguration* config)
    : CallingChannelState(channel, config), m_cas(channel) {}

// Does nothing unless the channel holds its signaling device and has a voice device, whose handle
// the tone calls need.
void CASCallingChannelState::setReorderToneDetection(bool enabled) {
  if (!m_cas.holdsSignalingDevice() || m_cas.getVoiceDevice().isNull()) return;
  const int handle = static_cast<int>(m_cas.getVoiceDevice()->getHandle());
  // Only a help to fail the call sooner: its outcome changes nothing.
  if (enabled) GTDData::enableHMPReorderTone(handle, kCasReorderMask);
  else GTDData::disableHMPReorderTone(handle, kCasReorderMask);
}

void CASCallingChannelState::reportConnection(Call::ConnectionType type) {
  m_cas.getNetIf().processBoardEvent(PSTNBoardChannel::ConnectionEvent(m_cas.getName(), type));
}

bool CASCallingChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                         std::string& nextStateName) {
  TraceScope scope(m_cas.getLogger(), "CASCallingChannelState::processBoardSpecificEvent_i");
  // Comes before the switch so that an event of another call cannot end this one. It may name the
  // next state itself, so the default of staying here is set only afterwards.
  if (deferEventOfOtherCall(in_event, nextStateName)) return true;
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case TDX_CST:
      onToneEvent(in_event, nextStateName);
      break;
    case GCEV_ALERTING:
      reportAlerting();
      break;
    case GCEV_CONNECTED:
      onConnected(nextStateName);
      break;
    case GCEV_MEDIADETECTED:
      processMediaDetectionResult();
      nextStateName = kConnectedStateName;
      break;
    case GCEV_DISCONNECTED:
      onDisconnected(in_event, nextStateName);
      break;
    case GCEV_TASKFAIL:
    case GCEV_BLOCKED:
    case GCEV_CALLSTATUS:
      reportMakeCallFailure(in_event);
      nextStateName = kDisconnectedStateName;
      break;
    case GCEV_OFFERED:
      QUORVEL_WARN(m_cas.getLogger(), "glare : GCEV_OFFERED received after gc_MakeCall()\n"
                                          << in_event << "\nSame crn as current out call. Ignoring");
      break;
    case GCEV_DETECTED:
      QUORVEL_WARN(m_cas.getLogger(), "glare : GCEV_DETECTED received after gc_MakeCall()\n"
                                          << in_event << "\nSame crn as current out call. Ignoring");
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

// Outside the HMP 2.0 build the tone is only logged and the call goes on.
void CASCallingChannelState::onToneEvent(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) {
  if constexpr (!kHmp200Build) {
    QUORVEL_DEBUG(m_cas.getLogger(), "Received TDX_CST event while making call using " << "gc_MakeCall()");
    return;
  }
  QUORVEL_INFO(m_cas.getLogger(), "Detected HMP Pre-Connect REORDER tone while placing outbound call: " << in_event);
  // The cast yields null for an event that carries no tone. That and any other tone type are
  // logged as unexpected and leave the call as it is.
  const auto* tone = dynamic_cast<const DialogicBoardSpecificToneEvent*>(&in_event);
  if (tone == nullptr || tone->getToneType() != ToneDetector::HMP_PRE_CONNECT_REORDER_TONE) {
    logUnexpectedEvent(in_event);
    return;
  }
  setReorderToneDetection(false);
  m_cas.notifyMakeCallFailure(ConnectionFailureType(NO_RESOURCE_CONN_FAILURE));
  nextStateName = kDisconnectedStateName;
}

// Without media detection the call is connected at once. On a SpringWare board the result is
// processed here; on other families nextStateName keeps this state's name until GCEV_MEDIADETECTED
// arrives.
void CASCallingChannelState::onConnected(std::string& nextStateName) {
  if (!m_cas.isMediaDetectionEnabled()) {
    reportConnection(Call::NOTENABLED_CONNECT);
    m_cas.setConnectTime(ACE_OS::gettimeofday());
    nextStateName = kConnectedStateName;
  } else if (m_cas.getBoardFamily() == SpringWare) {
    // The analysis ended with the connection: its result is there now.
    processMediaDetectionResult();
    nextStateName = kConnectedStateName;
  } else {
    // The analysis goes on after the connection; GCEV_MEDIADETECTED ends it.
    m_cas.setConnectTime(ACE_OS::gettimeofday());
  }
  setReorderToneDetection(true);
}

// The call ends as disconnected either way. The make-call failure is reported only when
// reportHangUpDuringAnalysis returns false, so it must be asked first.
void CASCallingChannelState::onDisconnected(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) {
  nextStateName = kDisconnectedStateName;
  if (!reportHangUpDuringAnalysis(in_event)) reportMakeCallFailure(in_event);
}

}  // namespace Quorvel::Dialogic
