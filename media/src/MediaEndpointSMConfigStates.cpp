// The states that configure an endpoint and those at the ends of its life.
#include <memory>

#include <quorvel/Assertion>
#include <quorvel/ConfigureMediaEvent>
#include <quorvel/MediaCallData>
#include <quorvel/MediaCallSM>
#include <quorvel/OpStatusMediaEvent>
#include <quorvel/TraceScope>

#include "MediaEndpointSMStates.h"

namespace Quorvel {

namespace {

// The three answers the engine gives to a configure, start or stop request. They make sense only
// while that request is outstanding, so queueOrDropStatus treats them apart from other events.
bool isStatus(MediaEvent::Type type) {
  return type == MediaEvent::eCONFIGURE_STATUS || type == MediaEvent::eSTART_ENDPOINT_STATUS ||
         type == MediaEvent::eSTOP_ENDPOINT_STATUS;
}

}  // namespace

// Keeps the machine where it is and leaves the event for a later state. An eSTART_ENDPOINT that
// reaches NOT_CONFIGURED, for example, waits here until a configuration has brought the machine to
// STOPPED, which takes it.
void MediaEndpointSMState::queueUnprocessedEvent(const MediaEvent& event, std::string& nextStateName) {
  QUORVEL_DEBUG(m_SM.getLogger(), event << " unprocessed, enqueueing.");
  unprocessedEvent();
  stay(nextStateName);
}

// Queued, such a status would answer the next request before the engine.
void MediaEndpointSMState::queueOrDropStatus(const MediaEvent& event, std::string& nextStateName) {
  if (!isStatus(event.getType())) {
    queueUnprocessedEvent(event, nextStateName);
    return;
  }
  QUORVEL_DEBUG(m_SM.getLogger(), "dropping " << event << " : no such request outstanding in state " << getName());
  stay(nextStateName);
}

// Fallback for states with no engine work of their own to undo on a kill: eKILL goes straight to
// FINAL. States that must stop the engine first handle eKILL themselves and fall back on
// queueOrDropStatus instead.
void MediaEndpointSMState::killOrQueue(const MediaEvent& event, std::string& nextStateName) {
  if (event.getType() == MediaEvent::eKILL) {
    nextStateName = "FINAL";
    return;
  }
  queueOrDropStatus(event, nextStateName);
}

// Shared by NOT_CONFIGURED and STOPPED, where the engine endpoint does not run. News from the
// other direction needs no action and is consumed rather than queued, since it would be stale in a
// later state. Teardown can skip STOPPING_FINAL because there is no engine stop to wait for.
void MediaEndpointSMState::restingEvent(const MediaEvent& event, std::string& nextStateName) {
  switch (event.getType()) {
    case MediaEvent::eALL_TX_STOPPED:
    case MediaEvent::ePEER_STOP_TXENDPOINT:
    case MediaEvent::eONEPLUS_RX_STARTED:
      stay(nextStateName);
      break;
    case MediaEvent::eSTOP:
    case MediaEvent::eMEDIA_PROXY_DTOR:
      nextStateName = "FINAL";
      break;
    default:
      killOrQueue(event, nextStateName);
  }
}

// The 300 s hold for a state that never calls setTimeout, such as the configuring states, and for
// a transmit side in STARTING. The stop states and the receive side of STARTING set their own.
MediaEndpointSMTimedState::MediaEndpointSMTimedState(MediaEndpointSM& sm)
    : MediaEndpointSMState(sm), TimeoutState<MediaEvent>(ACE_Time_Value(300)) {}

void MediaEndpointSMTimedState::readStopTimeout() {
  int seconds = 0;
  if (m_SM.getConfig().getIntParameter("quorvel.media.EndpointSM.stopTimeoutSec", seconds) && seconds > 0) {
    setTimeout(ACE_Time_Value(seconds));
  }
}

void MediaEndpointSMTimedState::logTimeout() const {
  QUORVEL_ERROR(m_SM.getLogger(), "timeout in state " << getName());
}

// Joins both parts of the time value for the log: 2 s and 500000 us give 2 * 1000 + 500000 / 1000
// = 2500.
long MediaEndpointSMTimedState::timeoutMs() const {
  const ACE_Time_Value timeout = getTimeout_i();
  return static_cast<long>(timeout.sec() * 1000 + timeout.usec() / 1000);
}

// Undoes the mark that the entry of FINAL sets, so the flag is true only once the machine has
// ended.
void MediaEndpointSM::NotConfigured::entryAction(const MediaEvent&, std::string& nextStateName) {
  m_SM.m_bIsInFinalState = false;
  stay(nextStateName);
}

bool MediaEndpointSM::NotConfigured::processEvent_i(const MediaEvent& event, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "NotConfigured::processEvent_i");
  if (event.getType() == MediaEvent::eCONFIGURE) {
    nextStateName = "INITIAL_CONFIGURATION";
  } else {
    restingEvent(event, nextStateName);
  }
  return true;
}

MediaEndpointSM::ConfiguringState::ConfiguringState(MediaEndpointSM& sm, const char* name, const char* doneState,
                                                    const char* failureState)
    : MediaEndpointSMTimedState(sm), m_szName(name), m_szDoneState(doneState), m_szFailureState(failureState) {}

MediaEndpointSM::InitialConfiguration::InitialConfiguration(MediaEndpointSM& sm)
    : ConfiguringState(sm, "INITIAL_CONFIGURATION", "STOPPED", "NOT_CONFIGURED") {}

MediaEndpointSM::ConfiguringStopped::ConfiguringStopped(MediaEndpointSM& sm)
    : ConfiguringState(sm, "CONFIGURING_STOPPED", "STOPPED", "STOPPED") {}

MediaEndpointSM::ConfiguringStarted::ConfiguringStarted(MediaEndpointSM& sm)
    : ConfiguringState(sm, "CONFIGURING_STARTED", "STARTED", "STARTED") {}

// Derived from the state to return to: only CONFIGURING_STARTED goes back to STARTED, so only
// there does a teardown have an engine endpoint to stop. The text is compared, not the pointer.
bool MediaEndpointSM::ConfiguringState::engineRunning() const { return std::string(m_szDoneState) == "STARTED"; }

// A wrong event type is reported but does not end the entry: the configuration then counts as null
// and the engine is still asked. A refusal is answered at once, because no status event will
// follow it.
void MediaEndpointSM::ConfiguringState::entryAction_i(const MediaEvent& event, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "ConfiguringState::entryAction_i");
  const auto* pEvent = dynamic_cast<const ConfigureMediaEvent*>(&event);
  if (pEvent == nullptr) Assertion::report("pEvent != 0", m_SM.getLogger(), QUORVEL_FILE, __LINE__);
  const MediaEndpointConfig* config = pEvent == nullptr ? nullptr : pEvent->getConfig();
  // Only INITIAL_CONFIGURATION falls back to NOT_CONFIGURED, so this logs a null configuration for
  // the first configure alone.
  if (config == nullptr && std::string(m_szFailureState) == "NOT_CONFIGURED") {
    QUORVEL_DEBUG(m_SM.getLogger(), "cfg ptr is null");
  }
  MediaCallData callData;
  m_SM.callSM().initMediaCallData(callData);
  // The event is const and keeps its configuration, so the engine is handed a separate heap copy.
  if (m_SM.engineConfigure(config == nullptr ? nullptr : new MediaEndpointConfig(*config), callData)) {
    stay(nextStateName);
    return;
  }
  QUORVEL_ERROR(m_SM.getLogger(), "engine ept configure failed");
  m_SM.configureStatus(MediaEndpointCallback::EPT_OP_FAILED);
  nextStateName = m_szFailureState;
}

bool MediaEndpointSM::ConfiguringState::processEvent_i(const MediaEvent& event, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "ConfiguringState::processEvent_i");
  switch (event.getType()) {
    case MediaEvent::eCONFIGURE_STATUS: {
      const OpStatusMediaEvent* pStatus = m_SM.asOpStatus(event);
      // Returning false leaves nextStateName untouched: an event of this type without a status
      // object cannot be judged.
      if (pStatus == nullptr) return false;
      const bool ok = pStatus->getStatus() == MediaEndpointCallback::EPT_OP_OK;
      m_SM.configureStatus(ok ? MediaEndpointCallback::EPT_OP_OK : MediaEndpointCallback::EPT_OP_FAILED);
      // A failure while running leads back to STARTED, since a rejected reconfiguration does not
      // stop the endpoint; the first configure falls back to NOT_CONFIGURED.
      nextStateName = ok ? m_szDoneState : m_szFailureState;
      break;
    }
    case MediaEvent::eALL_TX_STOPPED:
    case MediaEvent::eONEPLUS_RX_STARTED:
      stay(nextStateName);
      break;
    case MediaEvent::eSTOP:
    case MediaEvent::eKILL:
    case MediaEvent::eMEDIA_PROXY_DTOR:
      // The configure request is still open here, so it is answered as failed before the machine
      // leaves. With the engine running, eSTOP then waits for the stop status in STOPPING_FINAL,
      // while eKILL stops the engine without waiting.
      m_SM.configureStatus(MediaEndpointCallback::EPT_OP_FAILED);
      nextStateName = "FINAL";
      if (engineRunning()) {
        m_SM.stopEngineEndpoint();
        if (event.getType() != MediaEvent::eKILL) nextStateName = "STOPPING_FINAL";
      }
      break;
    default:
      queueOrDropStatus(event, nextStateName);
  }
  return true;
}

// Ends the wait as a failed status would. Should the engine answer after all, the resting state or
// STARTED drops the late eCONFIGURE_STATUS.
bool MediaEndpointSM::ConfiguringState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "ConfiguringState::processTimeout_i");
  logTimeout();
  m_SM.configureStatus(MediaEndpointCallback::EPT_OP_FAILED);
  nextStateName = m_szFailureState;
  return true;
}

bool MediaEndpointSM::Stopped::processEvent_i(const MediaEvent& event, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "Stopped::processEvent_i");
  switch (event.getType()) {
    case MediaEvent::eCONFIGURE:
      nextStateName = "CONFIGURING_STOPPED";
      break;
    case MediaEvent::eSTART_ENDPOINT:
      nextStateName = "STARTING";
      break;
    // Already stopped, so the request succeeds without asking the engine, and the caller still
    // gets its answer.
    case MediaEvent::eSTOP_ENDPOINT:
      m_SM.stopStatus(MediaEndpointCallback::EPT_OP_OK);
      stay(nextStateName);
      break;
    default:
      restingEvent(event, nextStateName);
  }
  return true;
}

void MediaEndpointSM::Final::entryAction(const MediaEvent&, std::string& nextStateName) {
  // However a transmit side ends, the receive sides that feed it must not
  // wait for it to stop.
  if (m_SM.getDirection() == MediaEndpoint::TX_DIRECTION && m_SM.m_pCallSM != nullptr &&
      !m_SM.m_pCallSM->isTxStopped(m_SM.eptIndex())) {
    m_SM.m_pCallSM->txStopped(m_SM.eptIndex());
  }
  // Must follow the txStopped call above, which still needs m_pCallSM.
  m_SM.releaseReferences();
  m_SM.m_bIsInFinalState = true;
  stay(nextStateName);
}

// Nothing leads out of this state. Events are consumed rather than queued, as no later state could
// take them.
bool MediaEndpointSM::Final::processEvent_i(const MediaEvent&, std::string& nextStateName) {
  stay(nextStateName);
  return true;
}

}  // namespace Quorvel
