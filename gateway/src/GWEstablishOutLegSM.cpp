/*
 * Sets up one outgoing leg for a call, with a state machine whose states share one
 * EstablishOutLegSMStateData. An invitation or transfer goes from IDLE through the routing session
 * and routing result to INVITING, and from there, directly or by way of OUTLEG_ACCEPTED_INVITE, to
 * OUTLEG_CONNECTED. A leg that fails while inviting leads back to the routing result for the next
 * candidate, or to the end when the leg came ready routed. initialize must come before events;
 * once a final state is reached the owner takes the legs with the release methods and then calls
 * resetStateData.
 */
#include "GWEstablishOutLegSM.h"

#include <cstdlib>
#include <typeinfo>

#include <ace/OS_NS_sys_time.h>

#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/NoTimeoutState>
#include <quorvel/OverloadConnectionFailureType>
#include <quorvel/TimeoutState>
#include <quorvel/TraceScope>

#include "GWCallDetailRecord.h"
#include "GWCallLegWrapper.h"
#include "GWCallOutProxyFactory.h"
#include "GWCallSMProxy.h"
#include "GWRoutingSessionFactory.h"

namespace Quorvel::GW {

// The states and what they share; named apart from the other machines' of
// this library, which is compiled in batches.
namespace EstablishStates {

using Event = CallEngineEvent;

constexpr const char* kIdle = "IDLE";
constexpr const char* kGetRoutingSession = "GET_ROUTING_SESSION";
constexpr const char* kGetRoutingResult = "GET_ROUTING_RESULT";
constexpr const char* kInviting = "INVITING";
constexpr const char* kOutLegAcceptedInvite = "OUTLEG_ACCEPTED_INVITE";
constexpr const char* kRemoteConnFailedGetRoutingResult = "REMOTE_CONNECTION_FAILED_GET_ROUTING_RESULT";
constexpr const char* kOutLegConnected = "OUTLEG_CONNECTED";
constexpr const char* kGetRoutingResultFailure = "GET_ROUTING_RESULT_FAILURE";
constexpr const char* kRemoteConnectionFailed = "REMOTE_CONNECTION_FAILED";
constexpr const char* kStopped = "STOPPED";
constexpr const char* kError = "ERROR";

constexpr const char* kRingTimeoutKey = "quorvel.gw.ringTimeoutMs";
constexpr const char* kConnectionTimeoutKey = "quorvel.gw.connectionTimeoutMs";
constexpr const char* kAllLegConnectionTimeoutKey = "quorvel.gw.allLegConnectionTimeoutMs";

// Stands for no limit. It is the largest time value, so a comparison for the shorter of two limits
// picks the finite one without a special case.
const ACE_Time_Value kNoTimeout = ACE_Time_Value::max_time;

const CallLogger& establishClassLogger() {
  static const CallLogger logger("quorvel.gw.EstablishOutLegSM");
  return logger;
}

bool isFinite(const ACE_Time_Value& timeout) { return timeout != kNoTimeout; }

ACE_Time_Value milliseconds(long ms) {
  ACE_Time_Value value;
  value.msec(ms);
  return value;
}

// A leg's override of a limit: its leading decimal integer (0 for text
// that does not begin with one); invalid without the parameter.
Fallible<long> legLimitMs(const CallLegInfo& leg, const char* key) {
  std::string text;
  if (!leg.getStringParameter(key, text)) return {};
  return std::strtol(text.c_str(), nullptr, 10);
}

// Chooses what initiatorLegProcessEvent passes on. A type outside this list, such as
// outREDIRECTION_REQUESTED or reGET_ROUTING_RESULT_FAILURE, stays with the establishment; a
// routing failure reaches the initiator leg through reportFailure as a rejected invitation
// instead.
bool isInitiatorEvent(Event::EventType type) {
  switch (type) {
    case Event::STOP:
    case Event::INVITE:
    case Event::TRANSFER:
    case Event::HUNGUP:
    case Event::ceHANGUP:
    case Event::cePROXY_DISABLED:
    case Event::ceTRANSFER_ACCEPTED:
    case Event::ceTRANSFER_SUCCESS:
    case Event::ceTRANSFER_FAILURE:
    case Event::reGET_ROUTING_RESULT_SUCCESS:
    case Event::outPROCEEDING:
    case Event::outINVITE_ACCEPTED:
    case Event::outINVITE_REJECTED:
    case Event::outCONNECTED:
    case Event::outCONNECTION_FAILED:
      return true;
    default:
      return false;
  }
}

bool sameProxy(const CallSMProxyData& a, const CallSMProxyData& b) { return a == b; }

}  // namespace EstablishStates


// ---------------------------------------------------------------- state data

EstablishOutLegSMStateData::EstablishOutLegSMStateData() : m_cdrLogger(newCdrLogger()) {
  TraceScope trace(m_logger, "EstablishOutLegSMStateData ctor");
}

EstablishOutLegSMStateData::~EstablishOutLegSMStateData() {
  TraceScope trace(m_logger, "EstablishOutLegSMStateData dtor");
  // reset reports proxies that are still active to the call machine, so that machine must still
  // exist when data with an active proxy is destroyed.
  reset();
}

// Makes a leg for the first entry of the routing result and invites it. The order is proxy,
// checks, leg, count, call information, invitation; false at any step sends InvitingState to
// REMOTE_CONNECTION_FAILED_GET_ROUTING_RESULT, whose entry action disables the proxy.
bool EstablishOutLegSMStateData::invite() {
  TraceScope trace(m_logger, "EstablishOutLegSMStateData::invite");
  QUORVEL_TRACE(m_logger, "creating a new out leg call out proxy");
  if (m_pCallSM == nullptr) {
    Assertion(false, "! m_pCallSM.isNull()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  CallSMProxyData outProxyData;
  std::unique_ptr<CallOutInterface> proxy(
      m_establishProxyData.valid() ? m_pCallSM->newCallOutProxy(m_establishProxyData.getConstRef(), outProxyData)
                                   : nullptr);
  if (proxy == nullptr) {
    QUORVEL_WARN(m_logger, "failed to get a new CallOut proxy from the proxy factory");
    return false;
  }
  // Recorded before the checks that follow, so that after a failed invite the next state can still
  // disable this proxy.
  m_outLegProxyData = outProxyData;
  QUORVEL_TRACE(m_logger, "created a new out leg call out proxy");
  // A proxy destroyed here goes through the engine's queue like any other.
  if (m_pRoutingResult == nullptr) {
    Assertion(false, "! m_pRoutingResult.isNull()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_pRoutingResult->empty()) {
    Assertion(false, "! m_pRoutingResult->empty()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  const RoutedLegInfo& routedLegInfo = m_pRoutingResult->getRoutedLegInfoVector().front();
  if (routedLegInfo.getOutLegEngine().isNull() || routedLegInfo.getCallLegInfo().isNull()) {
    Assertion(false, "! routedLegInfo.getOutLegEngine().isNull()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  // The out-leg engine takes the proxy with the leg.
  m_pOutLeg.reset(routedLegInfo.getOutLegEngine()->getOutCallLeg(proxy.release(), m_pCallSM->getCallId()));
  if (m_pOutLeg == nullptr) {
    // The engine is out of room (its queue is full): the caller hears so
    // unless a later leg of the routing result takes the call.
    QUORVEL_DEBUG(m_logger, "the out-leg engine gave no leg");
    m_connFailType = overloadFailure();
    return false;
  }
  // Counted once a leg exists. setConnFailType reads zero as no leg tried, and so tells a number
  // without a matching rule from legs that were tried and failed.
  ++m_uiNumOutLeg;
  const CallLegInfo& legInfo = *routedLegInfo.getCallLegInfo();
  QUORVEL_DEBUG(m_logger, "typeid(routedLegInfo.getCallLegInfo()).name()=" << typeid(legInfo).name());
  m_callInfo.addLegInfo(legInfo);
  if (m_cdrLogger.isEnabledFor(INFO)) {
    m_cdrLogger.callStart(m_pCallSM->getCallId());
    QUORVEL_INFO(m_cdrLogger, m_pOutLeg->getEngineName());
    writeCdrHeaders(m_cdrLogger, legInfo);
  }
  return m_pOutLeg->invite(m_callInfo);
}

bool EstablishOutLegSMStateData::newRoutingSession(const CallLegInfoVector& legInfos) {
  TraceScope trace(m_logger, "EstablishOutLegSMStateData::newRoutingSession");
  if (m_routingSessionProxyData.proxyActive()) {
    Assertion(false, "! m_routingSessionProxyData.proxyActive()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_pCallSM == nullptr || !m_establishProxyData.valid()) return false;
  CallSMProxyData outProxyData;
  m_pRoutingSession.reset(
      m_pCallSM->newRoutingSession(m_establishProxyData.getConstRef(), m_callInfo, legInfos, outProxyData));
  if (m_pRoutingSession == nullptr) return false;
  m_routingSessionProxyData = outProxyData;
  return true;
}

// Releases the proxy from its container, then tells the call machine. An inactive proxy is left
// alone, so the states, done and reset may call this one after another for the same proxy.
void EstablishOutLegSMStateData::disableProxy(CallSMProxyData& proxyData) {
  TraceScope trace(m_logger, "EstablishOutLegSMStateData::disableProxy");
  if (!proxyData.proxyActive()) return;
  if (!proxyData.getObjContainer().isNull()) proxyData.getObjContainer()->releaseObject(proxyData.getProxyID());
  // Cleared before the call machine is told, so the machine receives the data already marked
  // inactive and a nested call for this proxy returns at once.
  proxyData.setProxyActive(false);
  if (m_pCallSM == nullptr) {
    Assertion(false, "! m_pCallSM.isNull()", m_logger, QUORVEL_FILE, __LINE__);
    return;
  }
  m_pCallSM->establishProxyDisabled(proxyData);
}

// Turns the event that ended a leg or the setup into the failure kept in m_connFailType. The
// result can depend on earlier attempts, through m_uiNumOutLeg and the failure already stored.
void EstablishOutLegSMStateData::setConnFailType(const CallEngineEvent& event) {
  TraceScope trace(m_logger, "EstablishOutLegSMStateData::setConnFailType");
  switch (event.getType()) {
    case CallEngineEvent::TIMEOUT:
      m_connFailType = ConnectionFailureType(NO_ANSWER_CONN_FAILURE);
      return;
    case CallEngineEvent::STOP:
    case CallEngineEvent::ceHANGUP:
      m_connFailType = ConnectionFailureType(SERVER_SHUTTING_DOWN_CONN_FAILURE);
      return;
    case CallEngineEvent::TRANSFER_LEG_A_HUNGUP:
      m_connFailType = ConnectionFailureType(TRANSFER_LEG_A_HUNGUP_CONN_FAILURE);
      return;
    // Suppose one leg was rejected with a reason and the routing engine then has nothing more:
    // m_uiNumOutLeg is 1 and the rejection's failure is stored, so no branch below changes it and
    // the caller hears why the leg failed. With a leg tried but no reason stored, the answer is
    // NO_RESOURCE_CONN_FAILURE.
    case CallEngineEvent::reGET_ROUTING_RESULT_FAILURE:
      // A routing engine without rules to route by gives the failure the
      // caller hears: the gateway's, not the number's.
      if (const auto* withFailure = dynamic_cast<const ConnFailureEvent*>(&event);
          withFailure != nullptr && m_uiNumOutLeg == 0) {
        m_connFailType = withFailure->getFailure();
        return;
      }
      // No leg was ever made: no rule matched, unless the engines refused
      // every leg for overload.
      if (m_uiNumOutLeg == 0 && !isOverload(m_connFailType)) {
        Assertion(m_connFailType.getValue() == UNDEF_CONN_FAILURE,
                  "m_connFailType.getValue() == UNDEF_CONN_FAILURE", m_logger, QUORVEL_FILE, __LINE__);
        m_connFailType = ConnectionFailureType(NO_MATCHING_RULE_CONN_FAILURE);
      } else if (m_connFailType.getValue() == UNDEF_CONN_FAILURE) {
        m_connFailType = ConnectionFailureType(NO_RESOURCE_CONN_FAILURE);
      }
      return;
    case CallEngineEvent::outINVITE_REJECTED:
    case CallEngineEvent::outCONNECTION_FAILED: {
      const auto* pRemoteConnectionFailedEvent = dynamic_cast<const ConnFailureEvent*>(&event);
      if (pRemoteConnectionFailedEvent == nullptr) {
        Assertion(false, "pRemoteConnectionFailedEvent != 0", m_logger, QUORVEL_FILE, __LINE__);
        return;
      }
      m_connFailType = pRemoteConnectionFailedEvent->getFailure();
      return;
    }
    default:
      // An out-leg engine's refusal for overload has no event of its own:
      // the event is the one that asked for the leg.
      if (isOverload(m_connFailType)) return;
      m_connFailType = ConnectionFailureType(UNDEF_CONN_FAILURE);
      QUORVEL_WARN(m_logger, "unexpected event (type=" << event.getTypeString()
                                                        << ") in function EstablishOutLegSMStateData::setConnFailType"
                                                        << ". ignoring");
  }
}

// True also when there is no initiator leg or the event does not concern it; false means that the
// leg refused the event, and the states then return false without naming a next state.
bool EstablishOutLegSMStateData::initiatorLegProcessEvent(const CallEngineEvent& event) {
  TraceScope trace(m_logger, "EstablishOutLegSMStateData::initiatorLegProcessEvent");
  if (m_pInitiatorLeg.isNull() || !EstablishStates::isInitiatorEvent(event.getType())) return true;
  if (m_pInitiatorLeg->processEvent(event)) return true;
  QUORVEL_WARN(m_logger, "initiator leg failed to process event type=" << event.getTypeString());
  return false;
}

// Sends m_connFailType as it stands, so the caller must set it first. What the leg answers is not
// looked at: the attempt has failed either way.
void EstablishOutLegSMStateData::reportFailure(CallEngineEvent::EventType type) {
  if (m_pInitiatorLeg.isNull()) return;
  m_pInitiatorLeg->processEvent(ConnFailureEvent(type, CallSMProxyData(), m_connFailType));
}

// Run on entry to a final state. It drops timing and routing-session data but keeps both legs, the
// out-leg proxy and the failure, which are still to be handed over or read.
void EstablishOutLegSMStateData::done() {
  TraceScope trace(m_logger, "EstablishOutLegSMStateData::done");
  m_callStartTime.invalidate();
  m_inviteTime.invalidate();
  disableProxy(m_routingSessionProxyData);
  m_bSecondFlag = false;
  m_bTransferLeg = false;
  m_pRoutingSession.reset();
  m_ringTimeout = EstablishStates::kNoTimeout;
  m_allLegConnectionTimeout = EstablishStates::kNoTimeout;
  m_legConnectionTimeout.invalidate();
}

void EstablishOutLegSMStateData::reset() {
  TraceScope trace(m_logger, "EstablishOutLegSMStateData::reset");
  // The proxies go first, while m_pCallSM is still set, because disableProxy reports to it.
  // Clearing the pointer earlier would turn that report into an assertion.
  disableProxy(m_outLegProxyData);
  done();
  m_establishProxyData.invalidate();
  m_pInitiatorLeg = CallLegWrapperPtr();
  m_pOutLeg.reset();
  m_uiNumOutLeg = 0;
  m_connFailType = ConnectionFailureType(UNDEF_CONN_FAILURE);
  m_pCallSM = nullptr;
  m_pRoutingResult.reset();
  m_callInfo.clearLegInfo();
  m_logger.callEnd();
  m_cdrLogger.callEnd();
}

// ---------------------------------------------------------------- states

bool EstablishOutLegSMState::processOtherTimeout_i(const CallEngineEvent& /*event*/, std::string& /*nextStateName*/) {
  Assertion(false, "Not implemented : ", logger(), QUORVEL_FILE, __LINE__);
  return false;
}

bool EstablishOutLegSMState::stay(std::string& nextStateName) const {
  nextStateName = getName();
  return true;
}

bool EstablishOutLegSMState::goTo(const char* state, std::string& nextStateName) {
  nextStateName = state;
  return true;
}

// Counts as handled: the answer is true and the state stays, with a warning in the log.
bool EstablishOutLegSMState::ignore(const CallEngineEvent& event, std::string& nextStateName) const {
  QUORVEL_WARN(logger(), "unexpected event (type=" << event.getTypeString() << ") in state " << getName()
                                                   << ". ignoring");
  return stay(nextStateName);
}

// Serves both INVITING and OUTLEG_ACCEPTED_INVITE. The targets are checked and logged here;
// GET_ROUTING_SESSION reads them again from the same event and asks for a routing session for
// them.
bool EstablishOutLegSMState::processRedirectionRequest(const CallEngineEvent& event, std::string& nextStateName) {
  TraceScope trace(logger(), "EstablishOutLegSMState::processRedirectionRequest");
  nextStateName = getName();
  const auto* redirection = QUORVEL_DYNCAST_ASSERT(const RedirectionInfoEvent, &event);
  if (redirection == nullptr) return false;
  const CallLegInfoVector& targets = redirection->getTargets();
  if (targets.empty()) {
    Assertion(false, "! redirInfo.getVCallLegInfo().empty()", logger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const CallLegInfo* first = targets.front().get();
  QUORVEL_DEBUG(logger(), "redirInfo[0].typeid=" << (first == nullptr ? "null-pointer" : typeid(*first).name()));
  QUORVEL_DEBUG(logger(), "Redirect LegInfo = " << [&targets] {
    std::ostringstream text;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (i != 0) text << ' ';
      if (targets[i].isNull()) {
        text << "null-pointer";
      } else {
        targets[i]->write(text);
      }
    }
    return text.str();
  }());
  // newRoutingSession refuses to start while the former session's proxy is active.
  m_stateData.disableProxy(m_stateData.m_routingSessionProxyData);
  return goTo(EstablishStates::kGetRoutingSession, nextStateName);
}

namespace EstablishStates {

// The states' common forms.
class UntimedState : public EstablishOutLegSMState, public NoTimeoutState<CallEngineEvent> {
public:
  using EstablishOutLegSMState::EstablishOutLegSMState;
  using EstablishOutLegSMState::processOtherTimeout_i;
};

// A state with one timer standing for up to three limits: the shortest is armed, and m_timeoutType
// remembers which it was, so that the timeout handler can tell a failed leg from a failed setup.
class TimedState : public EstablishOutLegSMState, public TimeoutState<CallEngineEvent> {
public:
  explicit TimedState(EstablishOutLegSMStateData& stateData, const ACE_Time_Value& timeout = kNoTimeout)
      : EstablishOutLegSMState(stateData), TimeoutState<CallEngineEvent>(timeout) {}
  using EstablishOutLegSMState::processOtherTimeout_i;

protected:
  enum TimeoutType { NO_TIMEOUT = 0, RING_TIMEOUT = 1, CONNECTION_TIMEOUT = 2, ALL_LEG_CONNECTION_TIMEOUT = 3 };

  // The limit the framework arms when the entry action stays.
  void arm(const ACE_Time_Value& timeout, TimeoutType type) {
    setTimeout(timeout);
    m_timeoutType = type;
  }
  ACE_Time_Value armed() const { return getTimeout_i(); }

  // Shortens the armed limit to what is left of the all-leg limit; false
  // when it has already run out.
  bool applyAllLegLimit() {
    // With an all-leg limit of 60 s and 45 s gone since the invitation, 15 s remain: an armed 20 s
    // ring limit is replaced by 15 s of ALL_LEG_CONNECTION_TIMEOUT, while an armed 10 s limit is
    // kept. At exactly 60 s the remainder is zero and the answer is still true.
    if (!isFinite(m_stateData.m_allLegConnectionTimeout)) return true;
    // m_callStartTime is set in IDLE and not per leg, so time spent on earlier legs and on routing
    // counts as well.
    const ACE_Time_Value elapsed = ACE_OS::gettimeofday() - m_stateData.m_callStartTime.getValue();
    if (elapsed > m_stateData.m_allLegConnectionTimeout) {
      QUORVEL_INFO(logger(), "Timeout occurred in state " << getName());
      return false;
    }
    const ACE_Time_Value remaining = m_stateData.m_allLegConnectionTimeout - elapsed;
    if (armed() > remaining) arm(remaining, ALL_LEG_CONNECTION_TIMEOUT);
    return true;
  }
  // The all-leg limit ran out: the initiator hears the connection failure.
  void failAllLegs() {
    m_stateData.m_connFailType = ConnectionFailureType(NO_ANSWER_CONN_FAILURE);
    m_stateData.reportFailure(Event::outCONNECTION_FAILED);
    m_timeoutType = ALL_LEG_CONNECTION_TIMEOUT;
  }
  void hangupOutLeg() {
    // There may be no leg yet: GET_ROUTING_RESULT can be left before the first one is made.
    if (m_stateData.m_pOutLeg != nullptr) m_stateData.m_pOutLeg->hangup();
  }
  void logTimeout(const char* what, const ACE_Time_Value& limit, const char* key) const {
    QUORVEL_INFO(logger(), what << limit.msec() << " ms (defined by " << key << ") reached in state " << getName()
                                << " : cancelling out call in progress");
  }
  bool outLegPresent() const {
    Assertion(m_stateData.m_pOutLeg != nullptr, "! m_stateData.m_pOutLeg.isNull()", logger(), QUORVEL_FILE,
              __LINE__);
    return m_stateData.m_pOutLeg != nullptr;
  }
  // A hangup event can come from either leg, and this tells them apart by proxy and active flag.
  // Without a source or an initiator leg the answer is false, and the callers then treat the
  // hangup as the out leg's.
  bool fromInitiator(const ProxyDataCallEngineEvent& event) const {
    const Fallible<CallSMProxyData> source = event.getProxyData();
    if (!source.valid() || m_stateData.m_pInitiatorLeg.isNull()) return false;
    const CallSMProxyData& initiator = m_stateData.m_pInitiatorLeg->getProxyData();
    return sameProxy(source.getConstRef(), initiator) &&
           source.getConstRef().proxyActive() == initiator.proxyActive();
  }

  // State objects are built once per machine, so this keeps the value of the previous leg until
  // the entry action arms a limit again.
  TimeoutType m_timeoutType = NO_TIMEOUT;
};

// Waits for the invitation or transfer. The class of the event picks the path: a LegInfoEvent has
// to be routed first, a RoutedLegInfoEvent brings its leg along and goes straight to INVITING.
class IdleState : public UntimedState {
public:
  using UntimedState::UntimedState;
  const char* getName() const override { return kIdle; }

  void entryAction(const Event& /*event*/, std::string& nextStateName) override {
    // done and reset leave this flag alone, so it is cleared here, at the start of the next setup.
    m_stateData.m_bOutLegConnected = false;
    stay(nextStateName);
  }
  bool processEvent_i(const Event& event, std::string& nextStateName) override {
    if (!m_stateData.initiatorLegProcessEvent(event)) return false;
    switch (event.getType()) {
      case Event::STOP:
      case Event::ceHANGUP:
        return goTo(kStopped, nextStateName);
      case Event::INVITE:
      case Event::TRANSFER:
        m_stateData.m_callStartTime = ACE_OS::gettimeofday();
        if (dynamic_cast<const LegInfoEvent*>(&event) != nullptr) {
          m_stateData.m_bUseRoutingEngine = true;
          return goTo(kGetRoutingSession, nextStateName);
        }
        if (const auto* routed = dynamic_cast<const RoutedLegInfoEvent*>(&event)) {
          // Without the routing engine there is no next candidate, so the failure of this leg ends
          // the setup in RemoteConnFailedGetRoutingResultState.
          m_stateData.m_bUseRoutingEngine = false;
          m_stateData.m_pRoutingResult = std::make_unique<RoutingResult>();
          m_stateData.m_pRoutingResult->getRoutedLegInfoVector().push_back(routed->getRoutedLegInfo());
          return goTo(kInviting, nextStateName);
        }
        Assertion(false, "pEvent != 0", logger(), QUORVEL_FILE, __LINE__);
        return false;
      default:
        return ignore(event, nextStateName);
    }
  }
};

// Does its work on entry: it builds the list of wanted legs from whichever event led here, one leg
// from a LegInfoEvent or the targets of a redirection, and moves on to GET_ROUTING_RESULT once the
// session exists.
class GetRoutingSessionState : public UntimedState {
public:
  using UntimedState::UntimedState;
  const char* getName() const override { return kGetRoutingSession; }

  void entryAction(const Event& event, std::string& nextStateName) override {
    CallLegInfoVector legInfos;
    if (const auto* legInfoEvent = dynamic_cast<const LegInfoEvent*>(&event)) {
      if (legInfoEvent->getLegInfo() != nullptr) legInfos.emplace_back(*legInfoEvent->getLegInfo());
    } else if (const auto* redirection = QUORVEL_DYNCAST_ASSERT(const RedirectionInfoEvent, &event)) {
      legInfos = redirection->getTargets();
    }
    if (legInfos.empty()) {
      ignore(event, nextStateName);
      return;
    }
    if (m_stateData.newRoutingSession(legInfos)) {
      goTo(kGetRoutingResult, nextStateName);
      return;
    }
    m_stateData.m_connFailType = ConnectionFailureType(UNKNOWN_CONN_FAILURE);
    m_stateData.reportFailure(Event::outINVITE_REJECTED);
    goTo(kGetRoutingResultFailure, nextStateName);
  }
  bool processEvent_i(const Event& /*event*/, std::string& /*nextStateName*/) override { return false; }
};

// Entered anew for each candidate, from GET_ROUTING_SESSION or, after a failed leg, from
// REMOTE_CONNECTION_FAILED_GET_ROUTING_RESULT, and asks the current session for a result on each
// entry.
class GetRoutingResultState : public TimedState {
public:
  // The 60 is in seconds, while the configured limits are in milliseconds.
  explicit GetRoutingResultState(EstablishOutLegSMStateData& stateData)
      : TimedState(stateData, ACE_Time_Value(60)) {}
  const char* getName() const override { return kGetRoutingResult; }

  void entryAction_i(const Event& /*event*/, std::string& nextStateName) override {
    // Naming this same state means waiting for the answer; a missing session or a refused request
    // ends in ERROR.
    const bool asked = m_stateData.m_pRoutingSession != nullptr && m_stateData.m_pRoutingSession->getRoutingResult();
    goTo(asked ? kGetRoutingResult : kError, nextStateName);
  }
  bool processEvent_i(const Event& event, std::string& nextStateName) override {
    if (!m_stateData.initiatorLegProcessEvent(event)) return false;
    switch (event.getType()) {
      case Event::STOP:
      case Event::ceHANGUP:
        return goTo(kStopped, nextStateName);
      case Event::HUNGUP:
        return stay(nextStateName);
      case Event::TRANSFER_LEG_A_HUNGUP:
        hangupOutLeg();
        m_stateData.setConnFailType(event);
        return goTo(kRemoteConnectionFailed, nextStateName);
      case Event::reGET_ROUTING_RESULT_SUCCESS: {
        const auto* pEvent = dynamic_cast<const RoutingResultEvent*>(&event);
        if (pEvent == nullptr) {
          Assertion(false, "pEvent != 0", logger(), QUORVEL_FILE, __LINE__);
          return false;
        }
        // INVITING takes the first entry, so an empty result is turned away here and counted as a
        // routing failure.
        if (!pEvent->getRoutingResult().empty()) {
          m_stateData.m_pRoutingResult = std::make_unique<RoutingResult>(pEvent->getRoutingResult());
          return goTo(kInviting, nextStateName);
        }
        QUORVEL_WARN(logger(), "Received an empty RoutingResult");
        return fail(event, nextStateName);
      }
      case Event::reGET_ROUTING_RESULT_FAILURE:
        return fail(event, nextStateName);
      default:
        return ignore(event, nextStateName);
    }
  }
  bool processTimeout_i(const TimeoutEvent* /*event*/, std::string& nextStateName) override {
    return goTo(kGetRoutingResultFailure, nextStateName);
  }

private:
  bool fail(const Event& event, std::string& nextStateName) {
    m_stateData.setConnFailType(event);
    m_stateData.reportFailure(Event::outINVITE_REJECTED);
    return goTo(kGetRoutingResultFailure, nextStateName);
  }
};

// Invites the first leg of the routing result and waits for its answer under the shortest of the
// ring, connection and all-leg limits. Failure of the leg is not final here: it leads to the next
// candidate, except when the all-leg limit has run out or the setup itself is being ended.
class InvitingState : public TimedState {
public:
  explicit InvitingState(EstablishOutLegSMStateData& stateData) : TimedState(stateData) {}
  const char* getName() const override { return kInviting; }

  void entryAction_i(const Event& /*event*/, std::string& nextStateName) override {
    // Start of this leg's connection limit, from which OUTLEG_ACCEPTED_INVITE works out what is
    // left.
    m_stateData.m_inviteTime = ACE_OS::gettimeofday();
    if (m_stateData.m_pRoutingResult == nullptr) {
      Assertion(false, "! m_stateData.m_pRoutingResult.isNull()", logger(), QUORVEL_FILE, __LINE__);
      goTo(kRemoteConnFailedGetRoutingResult, nextStateName);
      return;
    }
    if (m_stateData.m_pRoutingResult->empty() ||
        m_stateData.m_pRoutingResult->getRoutedLegInfoVector().front().getCallLegInfo().isNull()) {
      QUORVEL_WARN(logger(), "Routing result is empty");
      goTo(kRemoteConnFailedGetRoutingResult, nextStateName);
      return;
    }
    const CallLegInfo& leg = *m_stateData.m_pRoutingResult->getRoutedLegInfoVector().front().getCallLegInfo();
    // The ring limit is armed first and the other two can do no more than shorten it. With ring 30
    // s, connection 20 s and 25 s left of the all-leg limit, 30 s is armed, then replaced by 20 s
    // as CONNECTION_TIMEOUT, and the 25 s change nothing.
    armRingLimit(leg);
    applyLegConnectionLimit(leg);
    // Checked before invite, so that no leg is started once the whole setup is out of time.
    if (!applyAllLegLimit()) {
      failAllLegs();
      goTo(kRemoteConnectionFailed, nextStateName);
      return;
    }
    if (!m_stateData.invite()) {
      QUORVEL_WARN(logger(), "OutCallLeg::invite failed");
      goTo(kRemoteConnFailedGetRoutingResult, nextStateName);
      return;
    }
    stay(nextStateName);
  }

  // Unlike OUTLEG_ACCEPTED_INVITE, this state does not pass events to the initiator leg before the
  // switch: the cases decide, because a failed candidate is not yet news for the initiator.
  bool processEvent_i(const Event& event, std::string& nextStateName) override {
    if (!outLegPresent()) return false;
    switch (event.getType()) {
      case Event::STOP:
      case Event::ceHANGUP:
        if (!m_stateData.initiatorLegProcessEvent(event)) return false;
        m_stateData.m_pOutLeg->hangup();
        return goTo(kStopped, nextStateName);
      case Event::HUNGUP: {
        const auto* pEvent = dynamic_cast<const ProxyDataCallEngineEvent*>(&event);
        if (pEvent == nullptr) {
          Assertion(false, "pEvent != 0", logger(), QUORVEL_FILE, __LINE__);
          return false;
        }
        if (!fromInitiator(*pEvent)) return goTo(kRemoteConnFailedGetRoutingResult, nextStateName);
        if (!m_stateData.initiatorLegProcessEvent(event)) return false;
        Assertion(m_stateData.m_pInitiatorLeg->isInFinalState(), "m_stateData. m_pInitiatorLeg->isInFinalState()",
                  logger(), QUORVEL_FILE, __LINE__);
        return stay(nextStateName);
      }
      case Event::TRANSFER_LEG_A_HUNGUP:
        m_stateData.m_pOutLeg->hangup();
        m_stateData.setConnFailType(event);
        return goTo(kRemoteConnectionFailed, nextStateName);
      case Event::outREDIRECTION_REQUESTED:
        return processRedirectionRequest(event, nextStateName);
      // Kept from the initiator leg while another candidate may follow. If the leg came ready
      // routed, the next state's entry action passes this event on.
      case Event::outINVITE_REJECTED:
      case Event::outCONNECTION_FAILED:
        return goTo(kRemoteConnFailedGetRoutingResult, nextStateName);
      case Event::outPROCEEDING:
        return forwardThen(event, kInviting, nextStateName);
      case Event::outINVITE_ACCEPTED:
        return forwardThen(event, kOutLegAcceptedInvite, nextStateName);
      case Event::outCONNECTED:
        return forwardThen(event, kOutLegConnected, nextStateName);
      default:
        if (!m_stateData.initiatorLegProcessEvent(event)) return false;
        return ignore(event, nextStateName);
    }
  }

  // The leg is hung up whichever limit ran out. Ring and connection limits concern this leg, so
  // the next candidate is tried; the all-leg limit concerns the setup, so it ends here.
  bool processTimeout_i(const TimeoutEvent* /*event*/, std::string& nextStateName) override {
    hangupOutLeg();
    switch (m_timeoutType) {
      case RING_TIMEOUT:
        logTimeout("Ringing timeout of ", armed(), kRingTimeoutKey);
        return goTo(kRemoteConnFailedGetRoutingResult, nextStateName);
      case CONNECTION_TIMEOUT:
        logTimeout("Connection timeout of ", armed(), kConnectionTimeoutKey);
        return goTo(kRemoteConnFailedGetRoutingResult, nextStateName);
      case ALL_LEG_CONNECTION_TIMEOUT:
        logTimeout("All leg connection timeout of ", m_stateData.m_allLegConnectionTimeout,
                   kAllLegConnectionTimeoutKey);
        m_stateData.m_connFailType = ConnectionFailureType(NO_ANSWER_CONN_FAILURE);
        // Done here because REMOTE_CONNECTION_FAILED does not disable the out-leg proxy; in the
        // other cases the entry action of the next state does.
        m_stateData.disableProxy(m_stateData.m_outLegProxyData);
        m_stateData.reportFailure(Event::outCONNECTION_FAILED);
        return goTo(kRemoteConnectionFailed, nextStateName);
      default:
        return goTo(kRemoteConnFailedGetRoutingResult, nextStateName);
    }
  }

private:
  bool forwardThen(const Event& event, const char* next, std::string& nextStateName) {
    if (!m_stateData.initiatorLegProcessEvent(event)) return false;
    return goTo(next, nextStateName);
  }

  // The leg's own parameter wins over the configured limit. "15000" arms 15 s; "0", or text
  // without a leading number, means no ring limit even if one is configured; without the parameter
  // m_ringTimeout applies.
  void armRingLimit(const CallLegInfo& leg) {
    const Fallible<long> override = legLimitMs(leg, kRingTimeoutKey);
    if (override.valid()) {
      if (override.getValue() >= 1) {
        QUORVEL_DEBUG(logger(), "For this OutLeg, overriding the ring timeout to " << override.getValue() << " ms");
        arm(milliseconds(override.getValue()), RING_TIMEOUT);
      } else {
        QUORVEL_DEBUG(logger(), "For this OutLeg, no ring timeout");
        arm(kNoTimeout, NO_TIMEOUT);
      }
    } else if (isFinite(m_stateData.m_ringTimeout)) {
      arm(m_stateData.m_ringTimeout, RING_TIMEOUT);
    } else {
      arm(kNoTimeout, NO_TIMEOUT);
    }
    Assertion((m_timeoutType == NO_TIMEOUT) || (m_timeoutType == RING_TIMEOUT),
              "(m_timeoutType == NO_TIMEOUT) || (m_timeoutType == RING_TIMEOUT)", logger(), QUORVEL_FILE, __LINE__);
  }

  // Same choice as for the ring limit, but the outcome is also kept in m_legConnectionTimeout,
  // even when the ring limit is shorter: with ring 10 s and connection 40 s the ring limit stays
  // armed, and the 40 s come into play once the leg has accepted.
  void applyLegConnectionLimit(const CallLegInfo& leg) {
    // The value of the previous leg must not carry over to one without a limit.
    m_stateData.m_legConnectionTimeout.invalidate();
    const Fallible<long> override = legLimitMs(leg, kConnectionTimeoutKey);
    if (override.valid()) {
      if (override.getValue() >= 1) {
        QUORVEL_DEBUG(logger(),
                      "For this OutLeg, overriding the connection timeout to " << override.getValue() << " ms");
        m_stateData.m_legConnectionTimeout = milliseconds(override.getValue());
      } else {
        QUORVEL_DEBUG(logger(), "For this OutLeg, no connection timeout");
      }
    } else if (isFinite(m_stateData.m_connectionTimeout)) {
      m_stateData.m_legConnectionTimeout = m_stateData.m_connectionTimeout;
    }
    // An unlimited timer compares as longer, so it is replaced too. When both limits are equal,
    // the ring limit stays.
    if (m_stateData.m_legConnectionTimeout.valid() && armed() > m_stateData.m_legConnectionTimeout.getConstRef()) {
      arm(m_stateData.m_legConnectionTimeout.getConstRef(), CONNECTION_TIMEOUT);
    }
  }
};

// The out leg has accepted the invitation and its connection is awaited. The ring limit no longer
// counts, and from here a failure ends the setup instead of leading to the next candidate.
class OutLegAcceptedInviteState : public TimedState {
public:
  explicit OutLegAcceptedInviteState(EstablishOutLegSMStateData& stateData) : TimedState(stateData) {}
  const char* getName() const override { return kOutLegAcceptedInvite; }

  void entryAction_i(const Event& event, std::string& nextStateName) override {
    if (m_stateData.m_legConnectionTimeout.valid()) {
      // Measured from the invitation: of a 20 s limit with 12 s used, 8 s are armed. If the limit
      // has already passed, zero is armed and not a negative time.
      const ACE_Time_Value elapsed = ACE_OS::gettimeofday() - m_stateData.m_inviteTime.getValue();
      const ACE_Time_Value& limit = m_stateData.m_legConnectionTimeout.getConstRef();
      arm(limit > elapsed ? limit - elapsed : ACE_Time_Value::zero, CONNECTION_TIMEOUT);
    } else {
      arm(kNoTimeout, NO_TIMEOUT);
    }
    if (!applyAllLegLimit()) {
      // Unlike the same check in INVITING, a leg exists by now, so it is hung up and its proxy
      // disabled before the setup is declared failed.
      hangupOutLeg();
      m_stateData.disableProxy(m_stateData.m_outLegProxyData);
      failAllLegs();
      goTo(kRemoteConnectionFailed, nextStateName);
      return;
    }
    if (dynamic_cast<const RingTypeEvent*>(&event) != nullptr) {
      // No further routing result is needed.
      m_stateData.disableProxy(m_stateData.m_routingSessionProxyData);
      stay(nextStateName);
      return;
    }
    ignore(event, nextStateName);
  }

  bool processEvent_i(const Event& event, std::string& nextStateName) override {
    // Passed on before the switch, so a case such as outCONNECTION_FAILED need not report to the
    // initiator leg again.
    if (!m_stateData.initiatorLegProcessEvent(event)) return false;
    if (!outLegPresent()) return false;
    switch (event.getType()) {
      case Event::STOP:
      case Event::ceHANGUP:
        m_stateData.m_pOutLeg->hangup();
        return goTo(kStopped, nextStateName);
      case Event::HUNGUP: {
        const auto* pEvent = dynamic_cast<const ProxyDataCallEngineEvent*>(&event);
        if (pEvent == nullptr) {
          Assertion(false, "pEvent != 0", logger(), QUORVEL_FILE, __LINE__);
          return false;
        }
        return fromInitiator(*pEvent) ? stay(nextStateName) : goTo(kRemoteConnectionFailed, nextStateName);
      }
      case Event::TRANSFER_LEG_A_HUNGUP:
        m_stateData.m_pOutLeg->hangup();
        m_stateData.setConnFailType(event);
        return goTo(kRemoteConnectionFailed, nextStateName);
      case Event::outCONNECTION_FAILED:
        m_stateData.setConnFailType(event);
        return goTo(kRemoteConnectionFailed, nextStateName);
      case Event::outCONNECTED:
        return goTo(kOutLegConnected, nextStateName);
      case Event::outREDIRECTION_REQUESTED:
        return processRedirectionRequest(event, nextStateName);
      default:
        return ignore(event, nextStateName);
    }
  }

  // A timeout does not pass through processEvent_i, so the initiator leg hears of it from
  // reportFailure. Whichever limit ran out, no other candidate is tried.
  bool processTimeout_i(const TimeoutEvent* /*event*/, std::string& nextStateName) override {
    m_stateData.m_connFailType = ConnectionFailureType(NO_ANSWER_CONN_FAILURE);
    hangupOutLeg();
    m_stateData.disableProxy(m_stateData.m_outLegProxyData);
    m_stateData.reportFailure(Event::outCONNECTION_FAILED);
    if (m_timeoutType == CONNECTION_TIMEOUT) {
      logTimeout("Connection timeout of ", m_stateData.m_legConnectionTimeout.getValue(), kConnectionTimeoutKey);
    } else if (m_timeoutType == ALL_LEG_CONNECTION_TIMEOUT) {
      logTimeout("All leg connection timeout of ", m_stateData.m_allLegConnectionTimeout,
                 kAllLegConnectionTimeoutKey);
    }
    return goTo(kRemoteConnectionFailed, nextStateName);
  }
};

// Joins the failures of a candidate in one place. On entry it records the reason, lets go of the
// proxy and then either asks for the next result or, for a ready routed leg, ends the setup; it
// does not wait for events.
class RemoteConnFailedGetRoutingResultState : public UntimedState {
public:
  using UntimedState::UntimedState;
  const char* getName() const override { return kRemoteConnFailedGetRoutingResult; }

  void entryAction(const Event& event, std::string& nextStateName) override {
    // The reason is stored even if another candidate follows, because it is what the caller hears
    // when none is left.
    m_stateData.setConnFailType(event);
    // Must happen before the next invite overwrites m_outLegProxyData, as the failed leg's proxy
    // could then no longer be disabled through it.
    m_stateData.disableProxy(m_stateData.m_outLegProxyData);
    if (m_stateData.m_bUseRoutingEngine) {
      goTo(kGetRoutingResult, nextStateName);
      return;
    }
    if (!m_stateData.m_pInitiatorLeg.isNull()) m_stateData.m_pInitiatorLeg->processEvent(event);
    goTo(kRemoteConnectionFailed, nextStateName);
  }
  bool processEvent_i(const Event& /*event*/, std::string& /*nextStateName*/) override { return false; }
};

// Common end of the setup: on entry done clears what is no longer needed, and the machine then
// waits for its owner to collect the legs. Events are not expected any more and are answered with
// false.
class FinalState : public UntimedState {
public:
  FinalState(EstablishOutLegSMStateData& stateData, const char* name) : UntimedState(stateData), m_name(name) {}
  const char* getName() const override { return m_name; }

  void entryAction(const Event& /*event*/, std::string& nextStateName) override {
    m_stateData.done();
    stay(nextStateName);
  }
  bool processEvent_i(const Event& /*event*/, std::string& /*nextStateName*/) override {
    QUORVEL_WARN(establishClassLogger(), "EstablishOutLegSM::FinalState::processEvent_i should never be called, "
                                         "the CallSM is supposed to have taken over");
    return false;
  }

private:
  // Kept as a pointer, so the text must outlive the state; the names passed in are constants.
  const char* m_name;
};

class StoppedState : public FinalState {
public:
  explicit StoppedState(EstablishOutLegSMStateData& stateData) : FinalState(stateData, kStopped) {}
  void entryAction(const Event& event, std::string& nextStateName) override {
    // Replaces the failure of an earlier candidate; it is set before the base entry action, whose
    // done leaves it in place.
    m_stateData.m_connFailType = ConnectionFailureType(REJECT_CONN_FAILURE);
    FinalState::entryAction(event, nextStateName);
  }
};

class ConnectedState : public FinalState {
public:
  explicit ConnectedState(EstablishOutLegSMStateData& stateData) : FinalState(stateData, kOutLegConnected) {}
  void entryAction(const Event& event, std::string& nextStateName) override {
    m_stateData.m_bOutLegConnected = true;
    if (m_stateData.m_cdrLogger.isEnabledFor(INFO)) writeTimedCdrLine(m_stateData.m_cdrLogger, "Call Connected ");
    FinalState::entryAction(event, nextStateName);
  }
};

}  // namespace EstablishStates

// ---------------------------------------------------------------- machine

EstablishOutLegSM::EstablishOutLegSM() {
  namespace S = EstablishStates;
  setLogger(S::establishClassLogger());
  TraceScope trace(getLogger(), "EstablishOutLegSM ctor");
  m_stateData.m_logger = getLogger();
  using StatePtr = StateMachine::StatePtr;
  setInitialStateName(S::kIdle);
  // The states created here hold references to the one m_stateData and are reused from call to
  // call; what is reset between calls is the data, not the states.
  setInitialState(StatePtr(new S::IdleState(m_stateData)));
  addState(S::kGetRoutingSession, StatePtr(new S::GetRoutingSessionState(m_stateData)));
  addState(S::kGetRoutingResult, StatePtr(new S::GetRoutingResultState(m_stateData)));
  addState(S::kInviting, StatePtr(new S::InvitingState(m_stateData)));
  addState(S::kRemoteConnFailedGetRoutingResult, StatePtr(new S::RemoteConnFailedGetRoutingResultState(m_stateData)));
  addState(S::kOutLegAcceptedInvite, StatePtr(new S::OutLegAcceptedInviteState(m_stateData)));
  addFinalState(S::kOutLegConnected, StatePtr(new S::ConnectedState(m_stateData)));
  addFinalState(S::kGetRoutingResultFailure, StatePtr(new S::FinalState(m_stateData, S::kGetRoutingResultFailure)));
  addFinalState(S::kRemoteConnectionFailed, StatePtr(new S::FinalState(m_stateData, S::kRemoteConnectionFailed)));
  addFinalState(S::kStopped, StatePtr(new S::StoppedState(m_stateData)));
  addFinalState(S::kError, StatePtr(new S::FinalState(m_stateData, S::kError)));
}

EstablishOutLegSM::~EstablishOutLegSM() { TraceScope trace(getLogger(), "EstablishOutLegSM dtor"); }

// Prepares the machine, which may have served another setup before, and enters IDLE. The order
// matters: the old data is reset, then the new leg, machine and flags are stored and the limits
// read, since reset clears the stored values and sets limits back to none.
bool EstablishOutLegSM::initialize(const CallLegWrapperPtr& initiatorLeg, CallSMInterface* callSM,
                                   TimerScheduler* scheduler, const CallSMProxyData& establishProxyData,
                                   bool transferLeg, bool secondFlag, const ROConfiguration& config) {
  if (callSM == nullptr) {
    Assertion(false, "! in_pCallSM.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  getLogger().callStart(callSM->getCallId());
  m_stateData.reset();
  // Follows reset, which ends the call on this logger.
  m_stateData.m_logger.callStart(callSM->getCallId());
  m_stateData.m_pInitiatorLeg = initiatorLeg;
  m_stateData.m_pCallSM = callSM;
  m_stateData.m_establishProxyData = establishProxyData;
  m_stateData.m_bTransferLeg = transferLeg;
  m_stateData.m_bSecondFlag = secondFlag;
  readTimeouts(config);
  if (scheduler == nullptr) Assertion(false, "! in_pTimerScheduler.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
  if (!TimeoutStateMachine::initialize(scheduler, callSM)) {
    Assertion(false, "SMImplBase:: initialize(in_pTimerScheduler, &*in_pCallSM)", getLogger(), QUORVEL_FILE,
              __LINE__);
    return false;
  }
  return goToInitialState(EventImpl(CallEngineEvent::UNDEF));
}

void EstablishOutLegSM::readTimeouts(const ROConfiguration& config) {
  namespace S = EstablishStates;
  struct Limit {
    const char* key;
    const char* what;
    ACE_Time_Value& target;
  };
  const Limit limits[] = {
      {S::kRingTimeoutKey, "ring timeout", m_stateData.m_ringTimeout},
      {S::kConnectionTimeoutKey, "connection timeout", m_stateData.m_connectionTimeout},
      {S::kAllLegConnectionTimeoutKey, "all-leg connection timeout", m_stateData.m_allLegConnectionTimeout},
  };
  for (const Limit& limit : limits) {
    int ms = 0;
    // 30000 gives 30 s; a missing, zero or negative value means no limit.
    if (config.getIntParameter(limit.key, ms) && ms >= 1) {
      QUORVEL_DEBUG(getLogger(), "Setting the " << limit.what << " to " << ms << " ms");
      limit.target = S::milliseconds(ms);
    } else {
      QUORVEL_DEBUG(getLogger(), "Setting the " << limit.what << " to infinity");
      limit.target = S::kNoTimeout;
    }
  }
}

// Media and proxy-disabled events are handled here whatever the state is; the rest go to the
// current state through the base class.
bool EstablishOutLegSM::processEvent(const CallEngineEvent& event) {
  TraceScope trace(getLogger(), "EstablishOutLegSM::processEvent");
  QUORVEL_DEBUG(getLogger(), "EstablishOutLegSM processing type=" << event.getTypeString());
  switch (event.getType()) {
    case CallEngineEvent::MEDIA_AVAILABLE:
      if (m_stateData.m_pInitiatorLeg.isNull()) {
        Assertion(false, "m_stateData.m_pInitiatorLeg.isNull() != true", getLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      return m_stateData.m_pInitiatorLeg->mediaAvailable();
    case CallEngineEvent::cePROXY_DISABLED: {
      const auto* pProxyDisabledEvent = dynamic_cast<const ProxyDisabledEvent*>(&event);
      if (pProxyDisabledEvent == nullptr) {
        Assertion(false, "pProxyDisabledEvent != 0", getLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      const CallSMProxyData disabled = pProxyDisabledEvent->getProxyData().getValue();
      // Just the flag is cleared: the proxy is disabled already, and disableProxy will then leave
      // it alone in done or reset.
      if (EstablishStates::sameProxy(disabled, m_stateData.m_routingSessionProxyData)) {
        m_stateData.m_routingSessionProxyData.setProxyActive(false);
        return true;
      }
      if (EstablishStates::sameProxy(disabled, m_stateData.m_outLegProxyData)) {
        m_stateData.m_outLegProxyData.setProxyActive(false);
        return true;
      }
      return m_stateData.m_pInitiatorLeg.isNull() || m_stateData.m_pInitiatorLeg->processEvent(event);
    }
    default:
      return TimeoutStateMachine::processEvent(event);
  }
}

bool EstablishOutLegSM::processTimeout(const ACE_Time_Value& /*now*/, const TimeoutData* /*data*/) {
  Assertion(false, "Not implemented : EstablishOutLegSM::processTimeout", getLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

CallSMProxyData EstablishOutLegSM::getEstablishProxyData() const {
  return m_stateData.m_establishProxyData.valid() ? m_stateData.m_establishProxyData.getValue() : CallSMProxyData();
}

void EstablishOutLegSM::releaseOutLeg(std::unique_ptr<OutCallLeg>& outLeg, CallSMProxyData& proxyData) {
  TraceScope trace(getLogger(), "EstablishOutLegSM::releaseOutLeg");
  outLeg = std::move(m_stateData.m_pOutLeg);
  // Copied before the flag is cleared: the taker receives the proxy data as it was, while the copy
  // here turns inactive so that a later reset does not disable a proxy that has been handed over.
  proxyData = m_stateData.m_outLegProxyData;
  m_stateData.m_outLegProxyData.setProxyActive(false);
}

// The machine lets go of its reference, so a second call gives a null leg. A call before a final
// state is reported but still takes the leg away.
CallLegWrapperPtr EstablishOutLegSM::releaseInitiatorLeg() {
  Assertion(isInFinalState(), "isInFinalState()", getLogger(), QUORVEL_FILE, __LINE__);
  CallLegWrapperPtr initiator = m_stateData.m_pInitiatorLeg;
  m_stateData.m_pInitiatorLeg = CallLegWrapperPtr();
  return initiator;
}

bool EstablishOutLegSM::isInitiatorLegOver() const {
  return m_stateData.m_pInitiatorLeg.isNull() || m_stateData.m_pInitiatorLeg->isOver();
}

// To be called after the legs have been taken: reset drops a leg still held here and disables its
// proxy.
void EstablishOutLegSM::resetStateData() {
  getLogger().callEnd();
  m_stateData.reset();
}

}  // namespace Quorvel::GW
