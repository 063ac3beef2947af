/*
 * Turns the line's GlobalCall events during an outbound call into reports to the network interface
 * and a next state. Alerting keeps the state, a connection leads to CONNECTED, and failures lead
 * to DISCONNECTED after a report. How the connection is reported depends on media detection: at
 * once when it is disabled, otherwise from the analysis result, whose moment differs by build.
 */
#include "DialogicAnalogCallingChannelState.h"

#include <ace/OS_NS_sys_time.h>

#include <quorvel/TraceScope>

#include "AnalogChannel.h"
#include "DialogicBuild.h"
#include "DialogicEvent.h"

namespace Quorvel::Dialogic {

AnalogCallingChannelState::AnalogCallingChannelState(AnalogChannel& channel, const ROConfiguration* config)
    : CallingChannelState(channel, config), m_analog(channel) {}

bool AnalogCallingChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                            std::string& nextStateName) {
  TraceScope scope(m_analog.getLogger(), "AnalogCallingChannelState::processBoardSpecificEvent_i");
  // No other-call filter: an offer on the line while dialling is glare.
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case GCEV_ALERTING:
      reportAlerting();
      break;
    case GCEV_CONNECTED:
      onConnected(nextStateName);
      break;
    case GCEV_MEDIADETECTED:
      // In the HMP 2.0 build onConnected has the analysis result reported, so here the event is
      // just logged and the state kept.
      if constexpr (kHmp200Build) {
        logUnexpectedEvent(in_event);
      } else {
        processMediaDetectionResult();
        nextStateName = kConnectedStateName;
      }
      break;
    case GCEV_DISCONNECTED:
      // A true result means the hang-up has been reported as part of the analysis; the make-call
      // failure is then skipped, so one hang-up gives one report.
      if (!reportHangUpDuringAnalysis(in_event))
        reportMakeCallFailure(in_event);
      nextStateName = kDisconnectedStateName;
      break;
    case GCEV_TASKFAIL:
    case GCEV_BLOCKED:
    case GCEV_CALLSTATUS:
      reportMakeCallFailure(in_event);
      nextStateName = kDisconnectedStateName;
      break;
    case GCEV_DETECTED:
      QUORVEL_DEBUG(m_analog.getLogger(), "glare : GCEV_DETECTED received after gc_MakeCall()");
      unprocessedEvent();
      break;
    case GCEV_OFFERED:
      QUORVEL_DEBUG(m_analog.getLogger(), "glare : GCEV_OFFERED received after gc_MakeCall()");
      unprocessedEvent();
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

void AnalogCallingChannelState::onConnected(std::string& nextStateName) {
  nextStateName = kConnectedStateName;
  m_analog.setConnectTime(ACE_OS::gettimeofday());
  // With detection enabled outside the HMP 2.0 build neither branch runs: the state changes and
  // the result waits for GCEV_MEDIADETECTED.
  if (!m_analog.isMediaDetectionEnabled()) {
    m_analog.getNetIf().processBoardEvent(
        PSTNBoardChannel::ConnectionEvent(m_analog.getName(), Call::NOTENABLED_CONNECT));
  } else if constexpr (kHmp200Build) {
    // That build has no GCEV_MEDIADETECTED: the analysis ended with the
    // connection, and its result is reported now or never.
    processMediaDetectionResult();
  }
}

}  // namespace Quorvel::Dialogic
