/*
 * Sets up the media machine of one channel and feeds it its timeouts. The constructor registers
 * the states by the names that handlers use to choose the next one, so a name there must match one
 * here exactly. After construction, initialize must run before commands are processed, since it
 * enters the first state.
 */
#include "PSTNMediaStateMachine.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "PSTNMediaState.h"
#include "PSTNTimeoutEvent.h"

namespace Quorvel {

// The parent of the machines' per-channel loggers, made at load for the
// configuration to find.
QUORVEL_FILE_LOGGER(mediaStateMachineClassLogger, "quorvel.pstn.MediaStateMachine")


PSTNMediaStateMachine::PSTNMediaStateMachine(PSTNStateMachineNetIf* netIf, BoardChannelPtr channel)
    : TimeoutStateMachine<PSTNEvent, PSTNMediaState, CallLogger>(
          CallLogger(mediaStateMachineClassLogger(), channel->getDisplayName())),
      m_strChannelName(channel->getName()),
      m_pNetIf(netIf) {
  const TraceScope trace(getLogger(), "PSTNMediaStateMachine ctor");
  setInitialStateName("IDLE");
  setInitialState(StatePtr(new Idle(this)));
  addState("CONFIGURING", StatePtr(new Configuring(this)));
  // Zero means no operation yet; the state's entry action works out the bits from the event that
  // led there.
  addState("STARTSTOP", StatePtr(new StartStop(this, 0)));
  addState("STARTEDSTOPPED", StatePtr(new StartedStopped(this)));
  addState("SWITCH_OP", StatePtr(new SwitchingOperation(this)));
  addFinalState("FINAL", StatePtr(new Final(this)));
}

PSTNMediaStateMachine::~PSTNMediaStateMachine() {
  const TraceScope trace(getLogger(), "PSTNMediaStateMachine dtor");
  // The proxy is destroyed while m_channelProxyData, which it was obtained with, still exists.
  m_pMediaEndpoint = nullptr;
  m_pChannelProxy.reset();
}

bool PSTNMediaStateMachine::initialize() {
  const TraceScope trace(getLogger(), "PSTNMediaStateMachine::initialize");
  // Without a network interface there is no timer scheduler, so this is false and the binding is
  // not tried.
  const bool timersBound = m_pNetIf != nullptr &&
                           TimeoutStateMachine::initialize(m_pNetIf->getTimerScheduler(), this);
  // The event is a mere placeholder, as IDLE's entry action does not look at it.
  const bool entered = goToInitialState(PSTNEventImpl(PSTNEvent::eINVALID));
  if (!timersBound || !entered) QUORVEL_ERROR(getLogger(), "Error initializing MediaStateMachine");
  return timersBound && entered;
}

bool PSTNMediaStateMachine::isMediaStopped() {
  const TraceScope trace(getLogger(), "PSTNMediaStateMachine::isMediaStopped");
  const char* state = getCurrentStateName();
  QUORVEL_DEBUG(getLogger(), state);
  // Compared as strings, because comparing the two char pointers would test addresses and not
  // names.
  const bool stopped = std::string(state) == "IDLE" || isInFinalState();
  QUORVEL_DEBUG(getLogger(), (stopped ? "Media is stopped" : "Media is NOT stopped"));
  return stopped;
}

bool PSTNMediaStateMachine::processTimeout(const ACE_Time_Value& timeValue, const TimeoutData* data) {
  // Wrapped as an event, a timeout takes the same path through processEvent as commands and
  // statuses. It lives only for this call.
  const PSTNTimeoutEvent timeout(timeValue, data);
  return processEvent(timeout);
}

}  // namespace Quorvel
