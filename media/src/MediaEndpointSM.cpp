/*
 * Drives one direction of a media endpoint through its configure, start and stop states, between
 * an engine endpoint that does the work and a callback that hears the results. initialize supplies
 * both, together with the owning call, and enters the initial state. processEvent then answers
 * capacity and notification events at once, whatever the state, and leaves the others to the
 * queued state machine. The small engine and status helpers add this machine's direction to each
 * call, and need the references that initialize sets.
 */
#include <quorvel/MediaEndpointSM>

#include <ace/OS_NS_sys_time.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/MediaCallData>
#include <quorvel/MediaCallSM>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/MediaEngineEndpointNoT>
#include <quorvel/MediaEngineNotificationEvent>
#include <quorvel/MediaEventWithDirImpl>
#include <quorvel/OpStatusMediaEvent>
#include <quorvel/RecursivityGuard>
#include <quorvel/SetCapacityMediaEvent>
#include <quorvel/TraceScope>

#include "MediaEndpointSMStates.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(endpointSMLogger, "quorvel.media.EndpointSM")
QUORVEL_FILE_LOGGER(bug1022Logger, "quorvel.bug1022")

namespace {

// Wraps the new state in a counted pointer to the base type, so states of different classes can be
// registered in the same way.
template <class State, class... Args>
CountedObjPtr<MediaEndpointSMState, ReferenceCount> makeState(MediaEndpointSM& sm, Args... args) {
  return CountedObjPtr<MediaEndpointSMState, ReferenceCount>(new State(sm, args...));
}

}  // namespace

// The states get a reference to this machine while it is still being constructed. The peer states
// are left out here and exist only after addPeerStates.
MediaEndpointSM::MediaEndpointSM(MediaEndpoint::Direction direction)
    : StateMachineWithEventQueue(LoggingIdLogger(endpointSMLogger())), m_direction(direction) {
  setInitialStateName("NOT_CONFIGURED");
  setInitialState(makeState<NotConfigured>(*this));
  addState("INITIAL_CONFIGURATION", makeState<InitialConfiguration>(*this));
  addState("CONFIGURING_STOPPED", makeState<ConfiguringStopped>(*this));
  addState("CONFIGURING_STARTED", makeState<ConfiguringStarted>(*this));
  addState("STOPPED", makeState<Stopped>(*this));
  addState("STARTING", makeState<Starting>(*this));
  addState("STARTED", makeState<Started>(*this));
  addState("STOPPING", makeState<Stopping>(*this));
  addState("STOPPING_FINAL", makeState<StoppingFinal>(*this));
  addFinalState("FINAL", makeState<Final>(*this));
}

MediaEndpointSM::~MediaEndpointSM() = default;

// A machine for which this is not called has no state under these three names, so it must not be
// sent to one of them.
void MediaEndpointSM::addPeerStates() {
  addState("PEER_STOPPING_TX", makeState<PeerStoppingTx>(*this));
  addState("PEER_STOPPED_TX", makeState<PeerStoppedTx>(*this));
  addState("PEER_STARTING_TX", makeState<PeerStartingTx>(*this));
}

// The null checks come before any change, so a rejected call leaves the earlier references and
// queued events as they were.
bool MediaEndpointSM::initialize(unsigned int eptIndex, LimitedObjPtr<TimerScheduler> scheduler,
                                 MediaCallSM* pCallSM, const TaskObjectProxyData<MediaCallSM>& proxyData,
                                 CallbackPtr pEndpointCallback, EngineEndpointPtr pEngineEndpoint) {
  if (pCallSM == nullptr) {
    Assertion::report("! in_pCallSM.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (pEndpointCallback.isNull()) {
    Assertion::report("! in_pEndpointCallback.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (pEngineEndpoint.isNull()) {
    Assertion::report("! in_pEngineEndpoint.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The call is also the timeout processor, so timeouts are addressed to it and not to this
  // machine.
  TimeoutStateMachine::initialize(scheduler, LimitedObjPtr<TimeoutProcessor>(pCallSM));
  // This has to come before the assignments below, because it clears the same pointers. It also
  // discards events still queued from an earlier use.
  resetStateData();
  m_pCallSM = pCallSM;
  m_proxyData = proxyData;
  m_eptIndex = eptIndex;
  m_pEndpointCallback = pEndpointCallback;
  m_pEngineEndpoint = pEngineEndpoint;

  LoggingIdLogger& logger = getLogger();
  // The ids are rebuilt on each initialization; otherwise a reused machine would keep logging
  // those of its former call.
  logger.clearLoggingIds();
  logger.logCallId(pCallSM->getName());
  logger.addLoggingId(("ept-id=" + std::to_string(eptIndex)).c_str());
  logger.addLoggingId(MediaEndpoint::getDirectionString(m_direction));
  // write() subtracts this time from the current time to show the machine's age.
  m_initTime = ACE_OS::gettimeofday();
  // Entering a state takes an event, so a placeholder of type eUNDEF with this machine's direction
  // is passed.
  return goToInitialState(MediaEventWithDirImpl(MediaEvent::eUNDEF, m_direction));
}

bool MediaEndpointSM::goToInitialState(const MediaEvent& event) {
  return StateMachineWithEventQueue::goToInitialState(event);
}

void MediaEndpointSM::resetStateData() {
  TraceScope trace(getLogger(), "MediaEndpointSM::resetStateData");
  releaseReferences();
  emptyEventQueue();
}

// Leaves the event queue alone, unlike resetStateData. Once the pointers are cleared,
// processDirectEvent drops the events it would have passed on.
void MediaEndpointSM::releaseReferences() {
  m_bIsInFinalState = false;
  m_pCallSM = nullptr;
  m_pEndpointCallback = CallbackPtr();
  m_pEngineEndpoint = EngineEndpointPtr();
}

bool MediaEndpointSM::processEvent(const MediaEvent& in_event) {
  TraceScope trace(getLogger(), "MediaEndpointSM::processEvent");
  RecursivityGuard guard(m_bProcessEventRecursivity);
  QUORVEL_DEBUG(getLogger(), "MediaEndpointSM processing " << in_event);
  bool result = true;
  // Direct events skip the state machine, so a capacity query is answered even while a start or
  // stop is under way.
  if (processDirectEvent(in_event, result)) return result;
  return StateMachineWithEventQueue::processEvent(in_event);
}

// A direct event that finds no engine endpoint or callback (before the
// first initialisation or after "FINAL") is dropped.
bool MediaEndpointSM::processDirectEvent(const MediaEvent& in_event, bool& result) {
  const MediaEvent::Type type = in_event.getType();
  const bool toEngine = type == MediaEvent::eGET_CAPACITY;
  const bool toCallback = type == MediaEvent::eSET_CAPACITY || type == MediaEvent::eGET_CAPACITY_FAILURE ||
                          type == MediaEvent::eNOTIFICATION;
  // Returning false means that the event is not a direct one; result is untouched and the state
  // machine takes over.
  if (!toEngine && !toCallback) return false;
  if ((toEngine && m_pEngineEndpoint.isNull()) || (toCallback && m_pEndpointCallback.isNull())) {
    QUORVEL_DEBUG(getLogger(), "dropping " << in_event << " : no engine endpoint or callback");
    // A dropped event counts as handled and successful, so it is not passed to the state machine
    // afterwards.
    result = true;
    return true;
  }
  switch (type) {
    case MediaEvent::eGET_CAPACITY:
      result = m_pEngineEndpoint->getCapacity(in_event.getDirection());
      break;
    case MediaEvent::eSET_CAPACITY: {
      const auto* pEvent = QUORVEL_DYNCAST_ASSERT(const SetCapacityMediaEvent, &in_event);
      const MediaEndpointCapacity* capacity = pEvent == nullptr ? nullptr : pEvent->getCapacity();
      // The capacity belongs to the event, which is only borrowed, so the callback gets a copy of
      // its own. A missing capacity is passed on as null.
      result = m_pEndpointCallback->setCapacity(in_event.getDirection(),
                                                capacity == nullptr ? nullptr : new MediaEndpointCapacity(*capacity));
      break;
    }
    case MediaEvent::eGET_CAPACITY_FAILURE:
      if (m_pCallSM != nullptr) m_pCallSM->logAdditionalDebugInfo();
      result = m_pEndpointCallback->getCapacityFailure(in_event.getDirection());
      break;
    // Only eNOTIFICATION gets here, since the types that are not direct have already returned.
    default: {
      const auto* pEvent = QUORVEL_DYNCAST_ASSERT(const MediaEngineNotificationEvent, &in_event);
      if (pEvent == nullptr || pEvent->getNotification() == nullptr) {
        // The event still counts as handled; only its result is a failure.
        result = false;
        break;
      }
      // The notification stays with the event, so the callback is given a clone.
      result = m_pEndpointCallback->notifyEvent(dynamic_cast<MediaNotificationEvent*>(pEvent->getNotification()->clone()));
      break;
    }
  }
  return true;
}

void MediaEndpointSM::stopEngineEndpoint() {
  // The call hears that reception is stopping before the engine is told to stop. The transmit side
  // has no such step.
  if (m_direction == MediaEndpoint::RX_DIRECTION) callSM().rxStopping(eptIndex());
  engineStop();
}

void MediaEndpointSM::configureStatus(MediaEndpointCallback::EptOpStatus status) {
  m_pEndpointCallback->configureStatus(m_direction, status);
}

void MediaEndpointSM::startStatus(MediaEndpointCallback::EptOpStatus status) {
  m_pEndpointCallback->startStatus(m_direction, status);
}

void MediaEndpointSM::stopStatus(MediaEndpointCallback::EptOpStatus status) {
  m_pEndpointCallback->stopStatus(m_direction, status);
}

// The receive and transmit machines of an endpoint are given the same engine endpoint, so
// m_direction tells it which half to configure.
bool MediaEndpointSM::engineConfigure(MediaEndpointConfig* config, const MediaCallData& callData) {
  return m_pEngineEndpoint->configure(m_direction, config, callData);
}

bool MediaEndpointSM::engineStart(const MediaCallData& callData) {
  return m_pEngineEndpoint->start(m_direction, callData);
}

bool MediaEndpointSM::engineStop() { return m_pEngineEndpoint->stop(m_direction); }

// Returns null, after reporting it, if the event is of another class, so callers have to test the
// result.
const OpStatusMediaEvent* MediaEndpointSM::asOpStatus(const MediaEvent& event) const {
  const auto* pEvent = dynamic_cast<const OpStatusMediaEvent*>(&event);
  if (pEvent == nullptr) Assertion::report("pEvent != 0", getLogger(), QUORVEL_FILE, __LINE__);
  return pEvent;
}

const ROConfiguration& MediaEndpointSM::getConfig() const { return callSM().getConfig(); }

void MediaEndpointSM::logAdditionalDebugInfo() const {
  // The level is tested first because writing the machine walks its whole event queue.
  if (!getBug1022Logger().isEnabledFor(DEBUG)) return;
  QUORVEL_DEBUG(getBug1022Logger(), "Additionnal debug information:" << *this);
}

const Logger& MediaEndpointSM::getBug1022Logger() { return bug1022Logger(); }

bool MediaEndpointSM::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
  Assertion::report("Not implemented : MediaEndpointSM::processTimeout", getLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

std::ostream& MediaEndpointSM::write(std::ostream& os) const {
  QUORVEL_DEBUG(getLogger(), "MediaEndpointSM::write");
  os << "MediaEndpointSM state machine for call " << getLogger().getCallId() << ",ept-id=" << m_eptIndex.getValue()
     << ",Current state=" << getCurrentStateName() << ",Unprocessed event queue size=" << getEventQueueSize();
  unsigned int position = 0;
  forEachQueuedEvent([&](const EventPtr& pEvt) {
    if (pEvt.isNull()) {
      Assertion::report("!pEvt.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    } else {
      os << ", Event " << position << " in queue=" << *pEvt;
    }
    // Null entries are counted too, so the number is the real place in the queue: with a null in
    // the middle of three entries, events 0 and 2 are written.
    ++position;
  });
  // Only whole seconds are written: a machine initialized 3.7 seconds ago shows 3.
  const ACE_Time_Value age = ACE_OS::gettimeofday() - m_initTime;
  return os << ",Initialized " << age.sec() << " sec ago"
            << ",direction=" << MediaEndpoint::getDirectionString(m_direction)
            << ", m_bIsInFinalState=" << (m_bIsInFinalState ? 1 : 0)
            << ",m_bProcessEventRecursivity=" << (m_bProcessEventRecursivity ? 1 : 0)
            << (m_pEndpointCallback.isNull() ? ",endpont callback is null" : ",endpont callback is not null");
}

}  // namespace Quorvel
