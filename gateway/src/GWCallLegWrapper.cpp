/*
 * Drives one leg of a call, inbound or outbound, through a machine of named states that turns call
 * engine events into calls on the leg. CallLegWrapper::processEvent answers media, routing and
 * proceeding events itself and passes the others to the state machine, where the current state's
 * handle() may report to the leg and then names the next state. An inbound leg starts at IDLE and
 * an outbound one at CONNECTED; both end at DISCONNECTED, whose entry releases the leg. The states
 * share the wrapper's m_bTransfer and m_bInviteAccepted flags, which steer how news of a new out
 * leg is reported.
 */
#include "GWCallLegWrapper.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "GWCallOutProxyFactory.h"
#include "GWRoutingSessionFactory.h"

namespace Quorvel::GW {

namespace {

// These strings are the keys under which the constructor registers the states and also what
// getName() returns. The two uses must agree, because stay() names the current state through
// getName() while goTo() names another through the constant.
constexpr const char* kIdle = "IDLE";
constexpr const char* kEstablishingOutLeg = "ESTABLISHING_OUTLEG";
constexpr const char* kInviteAccepted = "INVITE_ACCEPTED";
constexpr const char* kConnected = "CONNECTED";
constexpr const char* kFirstLegConnected = "FIRST_LEG_CONNECTED";
constexpr const char* kConnectedEstablishingOutLeg = "CONNECTED_ESTABLISHING_OUTLEG";
constexpr const char* kConnectedInviteAccepted = "CONNECTED_INVITE_ACCEPTED";
constexpr const char* kDisconnected = "DISCONNECTED";

// Reasons given to a leg when the event itself carries none. Failures that arrive in a
// ConnFailureEvent pass on that event's own reason instead.
const ConnectionFailureType kShuttingDown(SERVER_SHUTTING_DOWN_CONN_FAILURE);
const ConnectionFailureType kRejected(REJECT_CONN_FAILURE);
const ConnectionFailureType kUnknownFailure(UNKNOWN_CONN_FAILURE);

}  // namespace

using Event = CallEngineEvent;

// Goes through processEvent() like an engine event, so the current state decides what stopping
// means: hanging up, failing a pending out leg, or nothing once disconnected.
bool CallLegWrapperInterface::stop() { return processEvent(EventImpl(CallEngineEvent::STOP)); }

bool CallLegWrapperInterface::mediaAvailable() { return processEvent(EventImpl(CallEngineEvent::MEDIA_AVAILABLE)); }

// Common entry for the states: the trace scope takes its name from the derived class, then
// handle() makes the decision. A true result comes with nextStateName filled in.
bool CallLegWrapperState::processEvent(const CallEngineEvent& event, std::string& nextStateName) {
  TraceScope trace(m_callLegWr.getLogger(), getTraceScope());
  return handle(event, nextStateName);
}

// An event the state has no rule for is logged and otherwise ignored. It counts as handled, so the
// caller gets true and the state does not change.
bool CallLegWrapperState::unexpected(const CallEngineEvent& event, std::string& nextStateName) const {
  QUORVEL_WARN(m_callLegWr.getLogger(),
               "unexpected event (type=" << event.getTypeString() << ") in state " << getName());
  return stay(nextStateName);
}

bool CallLegWrapperState::stay(std::string& nextStateName) const {
  nextStateName = getName();
  return true;
}

// Names the next state without performing the transition. The name has to be one the constructor
// registered for this type of leg; an outbound leg, for instance, has no IDLE or INVITE_ACCEPTED.
bool CallLegWrapperState::goTo(const char* state, std::string& nextStateName) const {
  nextStateName = state;
  return true;
}

void CallLegWrapperState::assertInLeg() const {
  Assertion(m_callLegWr.getType() == CallLegWrapper::INLEG, "m_callLegWr.getType() == CallLegWrapper::INLEG",
            m_callLegWr.getLogger(), QUORVEL_FILE, __LINE__);
}

void CallLegWrapperState::logHungup() const { QUORVEL_INFO(m_callLegWr.getLogger(), "hungup"); }

// Checks that the event really is the record class its type code implies before acting on it. On a
// mismatch it asserts and returns false, with the action not run and nextStateName untouched.
// Otherwise the action runs first, while the leg is still held, and its outcome has no influence
// on the next state.
template <class Record, class Action>
bool CallLegWrapperState::withRecord(const CallEngineEvent& event, const char* assertion, const char* next,
                                     std::string& nextStateName, Action action) const {
  const auto* record = dynamic_cast<const Record*>(&event);
  if (record == nullptr) {
    Assertion(false, assertion, m_callLegWr.getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  action(*record);
  return goTo(next, nextStateName);
}

// Unwraps the failure reason, so that the action deals with the reason alone and the type check
// stays in withRecord().
template <class Action>
bool CallLegWrapperState::onFailure(const CallEngineEvent& event, const char* next, std::string& nextStateName,
                                    Action action) const {
  return withRecord<ConnFailureEvent>(event, "pConnFailureEvent != 0", next, nextStateName,
                                      [&](const ConnFailureEvent& record) { action(record.getFailure()); });
}

template <class Action>
bool CallLegWrapperState::onConnection(const CallEngineEvent& event, const char* next, std::string& nextStateName,
                                       Action action) const {
  return withRecord<ConnectionTypeEvent>(event, "pConnectionTypeEvent != 0", next, nextStateName,
                                         [&](const ConnectionTypeEvent& record) { action(record.getConnectionType()); });
}

template <class Action>
bool CallLegWrapperState::onRing(const CallEngineEvent& event, const char* next, std::string& nextStateName,
                                 Action action) const {
  return withRecord<RingTypeEvent>(event, "pRingTypeEvent != 0", next, nextStateName,
                                   [&](const RingTypeEvent& record) { action(record.getRingType()); });
}

// The inbound leg before its invitation.
class CallLegWrapper::IdleState : public CallLegWrapperState {
public:
  using CallLegWrapperState::CallLegWrapperState;
  const char* getName() const override { return kIdle; }

  void entryAction(const Event& /*event*/, std::string& nextStateName) override {
    m_callLegWr.m_bConnected = false;
    m_callLegWr.m_bFinal = false;
    stay(nextStateName);
  }

protected:
  const char* getTraceScope() const override { return "CallLegWrapper::IdleState::processEvent"; }

  bool handle(const Event& event, std::string& nextStateName) override {
    assertInLeg();
    switch (event.getType()) {
      case Event::STOP:
      case Event::ceHANGUP:
        return goTo(kDisconnected, nextStateName);
      case Event::INVITE:
      case Event::TRANSFER:
        // Remembers which request started the out leg, since the later out leg events do not say
        // whether they belong to an invitation or a transfer.
        m_callLegWr.m_bTransfer = event.getType() == Event::TRANSFER;
        return goTo(kEstablishingOutLeg, nextStateName);
      case Event::HUNGUP:
      case Event::cePROXY_DISABLED:
        // Before any out leg exists, a hangup or a disabled proxy is expected to concern this leg
        // itself, hence an assertion where the later states branch on mine().
        Assertion(mine(event), "m_callLegWr.eventIsMine(in_event)", m_callLegWr.getLogger(), QUORVEL_FILE, __LINE__);
        if (event.getType() == Event::HUNGUP) logHungup();
        return goTo(kDisconnected, nextStateName);
      default:
        return unexpected(event, nextStateName);
    }
  }
};

// The inbound leg while its first out leg is on its way: a failure reaches
// the leg as an invitation rejected before acceptance, as a connection
// failure after it.
class CallLegWrapper::PreConnectState : public CallLegWrapperState {
public:
  using CallLegWrapperState::CallLegWrapperState;

protected:
  // The derived state chooses the form of the failure: inviteRejected() while no acceptance has
  // been reported, remoteConnectionFailed() afterwards.
  virtual void failLeg(const ConnectionFailureType& failure) = 0;
  virtual bool inviteAccepted(const Event& event, std::string& nextStateName) = 0;

  bool handle(const Event& event, std::string& nextStateName) override {
    assertInLeg();
    const auto fail = [this](const ConnectionFailureType& failure) { failLeg(failure); };
    switch (event.getType()) {
      case Event::STOP:
      case Event::ceHANGUP:
        // The leg must hear of the failure before the move to DISCONNECTED, because entering that
        // state drops the pointer to it.
        failLeg(kShuttingDown);
        return goTo(kDisconnected, nextStateName);
      case Event::HUNGUP:
        // If the hangup is this leg's own, there is nobody left to notify. A hangup from elsewhere
        // ends the attempt for the inbound leg, which is told that it was rejected.
        if (mine(event)) {
          logHungup();
        } else {
          failLeg(kRejected);
        }
        return goTo(kDisconnected, nextStateName);
      case Event::cePROXY_DISABLED:
        // A disabled proxy that belongs to another leg does not end this one; news of the out leg
        // is still awaited.
        if (!mine(event)) return stay(nextStateName);
        failLeg(kUnknownFailure);
        return goTo(kDisconnected, nextStateName);
      case Event::outINVITE_ACCEPTED:
        return inviteAccepted(event, nextStateName);
      case Event::outINVITE_REJECTED:
        return onFailure(event, kDisconnected, nextStateName, fail);
      case Event::outCONNECTED:
        // While fewerThanTwoQueued() is false the answer is not passed on. The inbound leg hears
        // nothing yet and waits in FIRST_LEG_CONNECTED, where a later outCONNECTED can complete
        // the connection.
        if (!fewerThanTwoQueued()) return goTo(kFirstLegConnected, nextStateName);
        return onConnection(event, kConnected, nextStateName,
                            [this](Call::ConnectionType type) { m_callLegWr.remoteConnected(type); });
      // Reported as a connection failure in both derived states, without going through failLeg(),
      // so even a leg that never heard of an acceptance gets remoteConnectionFailed() here.
      case Event::outCONNECTION_FAILED:
        return onFailure(event, kDisconnected, nextStateName,
                         [this](const ConnectionFailureType& failure) { m_callLegWr.remoteConnectionFailed(failure); });
      default:
        return unexpected(event, nextStateName);
    }
  }
};

// Entered from IDLE when an out leg is requested. The inbound leg has not yet been told of an
// acceptance, so failLeg() rejects the invitation.
class CallLegWrapper::EstablishingOutLegState : public PreConnectState {
public:
  using PreConnectState::PreConnectState;
  const char* getName() const override { return kEstablishingOutLeg; }

protected:
  const char* getTraceScope() const override { return "CallLegWrapper::EstablishingOutLegState::processEvent"; }
  void failLeg(const ConnectionFailureType& failure) override { m_callLegWr.inviteRejected(failure); }
  bool inviteAccepted(const Event& event, std::string& nextStateName) override {
    // With more routed legs queued, one leg's acceptance is not reported and the state stays as it
    // is.
    if (!fewerThanTwoQueued()) return stay(nextStateName);
    // The cast is tested first so that an event of the wrong class falls through to onRing(),
    // which asserts on the class. The assertion here is kept for a genuine ring event that would
    // report a second acceptance.
    if (dynamic_cast<const RingTypeEvent*>(&event) != nullptr && m_callLegWr.m_bInviteAccepted) {
      Assertion(false, "m_callLegWr.m_bInviteAccepted == false", m_callLegWr.getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    return onRing(event, kInviteAccepted, nextStateName, [this](RingType ringType) {
      m_callLegWr.inviteAccepted(ringType);
      m_callLegWr.m_bInviteAccepted = true;
    });
  }
};

// The inbound leg has been told of the acceptance, so its invitation can no longer be rejected and
// failLeg() reports a failed connection, even for outINVITE_REJECTED. Further acceptances are
// dropped, so the leg does not hear the same news twice.
class CallLegWrapper::InviteAcceptedState : public PreConnectState {
public:
  using PreConnectState::PreConnectState;
  const char* getName() const override { return kInviteAccepted; }

protected:
  const char* getTraceScope() const override { return "CallLegWrapper::InviteAcceptedState::processEvent"; }
  void failLeg(const ConnectionFailureType& failure) override { m_callLegWr.remoteConnectionFailed(failure); }
  bool inviteAccepted(const Event& /*event*/, std::string& nextStateName) override { return stay(nextStateName); }
};

// The inbound leg of a multi-leg rule: an out leg answered while further
// routed legs remain, and the inbound leg has not been told yet.
class CallLegWrapper::FirstLegConnectedState : public CallLegWrapperState {
public:
  using CallLegWrapperState::CallLegWrapperState;
  const char* getName() const override { return kFirstLegConnected; }

protected:
  const char* getTraceScope() const override { return "CallLegWrapper::FirstLegConnectedState::processEvent"; }

  bool handle(const Event& event, std::string& nextStateName) override {
    const auto failConnection = [this](const ConnectionFailureType& failure) { leg().remoteConnectionFailed(failure); };
    switch (event.getType()) {
      case Event::STOP:
      case Event::ceHANGUP:
        failConnection(kShuttingDown);
        return goTo(kDisconnected, nextStateName);
      case Event::INVITE:
        // An INVITE causes no transition here; it just makes sure the pending leg is not treated
        // as a transfer. TRANSFER has no case in this state and ends in unexpected().
        m_callLegWr.m_bTransfer = false;
        return stay(nextStateName);
      case Event::HUNGUP:
        // A hangup from another leg is ignored here, unlike in the pre-connect states, where it
        // fails the inbound leg.
        if (!mine(event)) return stay(nextStateName);
        logHungup();
        return goTo(kDisconnected, nextStateName);
      case Event::cePROXY_DISABLED:
        if (!mine(event)) return stay(nextStateName);
        failConnection(kShuttingDown);
        return goTo(kDisconnected, nextStateName);
      case Event::outINVITE_ACCEPTED:
        if (!fewerThanTwoQueued()) return stay(nextStateName);
        if (!notYetAccepted()) return false;
        // The next state is the current one, so the flag is the sole record that the acceptance
        // was passed on. It is set before the leg is called.
        return onRing(event, kFirstLegConnected, nextStateName, [this](RingType ringType) {
          m_callLegWr.m_bInviteAccepted = true;
          leg().inviteAccepted(ringType);
        });
      case Event::outINVITE_REJECTED:
        if (!notYetAccepted()) return false;
        return onFailure(event, kDisconnected, nextStateName,
                         [this](const ConnectionFailureType& failure) { leg().inviteRejected(failure); });
      case Event::outCONNECTED:
        // Answers keep being absorbed until fewerThanTwoQueued() holds; the outCONNECTED that
        // arrives then is the one reported, with its connection type, and it moves the leg to
        // CONNECTED.
        if (!fewerThanTwoQueued()) return stay(nextStateName);
        return onConnection(event, kConnected, nextStateName,
                            [this](Call::ConnectionType type) { leg().remoteConnected(type); });
      case Event::outCONNECTION_FAILED:
        return onFailure(event, kDisconnected, nextStateName, failConnection);
      default:
        return unexpected(event, nextStateName);
    }
  }

private:
  // Asserts and also returns the result, so a caller can give up with false, naming no next state
  // and telling the leg nothing, when an acceptance has already been reported.
  bool notYetAccepted() const {
    Assertion(!m_callLegWr.m_bInviteAccepted, "m_callLegWr.m_bInviteAccepted == false", m_callLegWr.getLogger(),
              QUORVEL_FILE, __LINE__);
    return !m_callLegWr.m_bInviteAccepted;
  }
};

// A leg in an established call with no out leg pending. Inbound legs arrive here after connecting,
// outbound legs start here, and both come back after a new out leg fails or an invited one
// connects.
class CallLegWrapper::ConnectedState : public CallLegWrapperState {
public:
  using CallLegWrapperState::CallLegWrapperState;
  const char* getName() const override { return kConnected; }

  void entryAction(const Event& /*event*/, std::string& nextStateName) override {
    m_callLegWr.m_bConnected = true;
    // Clears the mark of the previous out leg. Without this, CONNECTED_ESTABLISHING_OUTLEG would
    // take the acceptance of the next one as already reported and ignore it.
    m_callLegWr.m_bInviteAccepted = false;
    stay(nextStateName);
  }

protected:
  const char* getTraceScope() const override { return "CallLegWrapper::ConnectedState::processEvent"; }

  bool handle(const Event& event, std::string& nextStateName) override {
    switch (event.getType()) {
      case Event::STOP:
      case Event::ceHANGUP:
        // Hanging up has to precede the transition: once DISCONNECTED has released the leg,
        // legPresent() would assert and the hangup would not reach it.
        m_callLegWr.hangup();
        return goTo(kDisconnected, nextStateName);
      case Event::HUNGUP:
        if (!mine(event)) return stay(nextStateName);
        logHungup();
        return goTo(kDisconnected, nextStateName);
      case Event::INVITE:
      case Event::TRANSFER:
        // The flag decides what the leg hears from here on. After TRANSFER, then
        // outINVITE_ACCEPTED and outCONNECTED, it gets transferAccepted(), transferSuccess() and a
        // hangup, and ends in DISCONNECTED. After INVITE the same two events give inviteAccepted()
        // and remoteConnected(), and it returns to CONNECTED.
        m_callLegWr.m_bTransfer = event.getType() == Event::TRANSFER;
        return goTo(kConnectedEstablishingOutLeg, nextStateName);
      case Event::cePROXY_DISABLED:
        if (!mine(event)) return stay(nextStateName);
        m_callLegWr.hangup();
        return goTo(kDisconnected, nextStateName);
      default:
        return unexpected(event, nextStateName);
    }
  }
};

// A connected leg that asked for a new out leg (an invitation or a
// transfer): the new leg's progress is reported to it.
class CallLegWrapper::ConnectedOutLegState : public CallLegWrapperState {
public:
  using CallLegWrapperState::CallLegWrapperState;

protected:
  // How the pending new leg's failure reaches this leg when it is no transfer.
  virtual void failInvitation(const ConnectionFailureType& failure) = 0;
  // Receives the events that this base does not decide, so the derived states differ just in
  // hangups, acceptances and rejections.
  virtual bool handleOther(const Event& event, std::string& nextStateName) = 0;

  bool handle(const Event& event, std::string& nextStateName) override {
    switch (event.getType()) {
      case Event::STOP:
      case Event::ceHANGUP:
      case Event::cePROXY_DISABLED:
        // The leg first learns that its pending request failed, then is hung up, and is released
        // when DISCONNECTED is entered.
        failPending(kShuttingDown);
        m_callLegWr.hangup();
        return goTo(kDisconnected, nextStateName);
      case Event::outCONNECTED:
        // A completed transfer leaves this leg with nothing to do, so it is hung up instead of
        // connected. The event's connection type is not read in this case.
        if (m_callLegWr.m_bTransfer) {
          leg().transferSuccess();
          m_callLegWr.hangup();
          return goTo(kDisconnected, nextStateName);
        }
        return onConnection(event, kConnected, nextStateName,
                            [this](Call::ConnectionType type) { leg().remoteConnected(type); });
      case Event::outCONNECTION_FAILED:
        // Failure of the new out leg does not end the established call: the leg is told in the
        // form that fits its request and goes back to CONNECTED, ready for another attempt.
        return onFailure(event, kConnected, nextStateName, [this](const ConnectionFailureType& failure) {
          if (m_callLegWr.m_bTransfer) {
            leg().transferFailure(failure);
          } else {
            leg().remoteConnectionFailed(failure);
          }
        });
      default:
        return handleOther(event, nextStateName);
    }
  }

  // Picks the report by the kind of request: transferFailure() for a transfer, otherwise whatever
  // failInvitation() means in the derived state.
  void failPending(const ConnectionFailureType& failure) {
    if (m_callLegWr.m_bTransfer) {
      leg().transferFailure(failure);
    } else {
      failInvitation(failure);
    }
  }
};

// The new out leg has been requested but not accepted, so a failed invitation is still reported as
// a rejection.
class CallLegWrapper::ConnectedEstablishingOutLegState : public ConnectedOutLegState {
public:
  using ConnectedOutLegState::ConnectedOutLegState;
  const char* getName() const override { return kConnectedEstablishingOutLeg; }

protected:
  const char* getTraceScope() const override {
    return "CallLegWrapper::ConnectedEstablishingOutLegState::processEvent";
  }
  void failInvitation(const ConnectionFailureType& failure) override { leg().inviteRejected(failure); }

  bool handleOther(const Event& event, std::string& nextStateName) override {
    switch (event.getType()) {
      case Event::HUNGUP:
        if (mine(event)) {
          logHungup();
          return goTo(kDisconnected, nextStateName);
        }
        leg().inviteRejected(kRejected);
        return goTo(kConnected, nextStateName);
      case Event::outINVITE_ACCEPTED:
        // A repeated acceptance is ignored without an assertion. The flag is normally clear at
        // this point because entering CONNECTED reset it.
        if (m_callLegWr.m_bInviteAccepted) return stay(nextStateName);
        return onRing(event, kConnectedInviteAccepted, nextStateName, [this](RingType ringType) {
          m_callLegWr.m_bInviteAccepted = true;
          if (m_callLegWr.m_bTransfer) {
            leg().transferAccepted(ringType);
          } else {
            leg().inviteAccepted(ringType);
          }
        });
      case Event::outINVITE_REJECTED:
        // failPending() turns the rejection into transferFailure() or inviteRejected(). The
        // established call survives, and CONNECTED clears the acceptance flag on entry.
        return onFailure(event, kConnected, nextStateName,
                         [this](const ConnectionFailureType& failure) { failPending(failure); });
      default:
        return unexpected(event, nextStateName);
    }
  }
};

// The acceptance of the new out leg has been reported, so a failed invitation now reaches the leg
// as a failed connection. Acceptances and rejections have no rule here and end in unexpected().
class CallLegWrapper::ConnectedInviteAcceptedState : public ConnectedOutLegState {
public:
  using ConnectedOutLegState::ConnectedOutLegState;
  const char* getName() const override { return kConnectedInviteAccepted; }

protected:
  const char* getTraceScope() const override { return "CallLegWrapper::ConnectedInviteAcceptedState::processEvent"; }
  void failInvitation(const ConnectionFailureType& failure) override { leg().remoteConnectionFailed(failure); }

  bool handleOther(const Event& event, std::string& nextStateName) override {
    if (event.getType() != Event::HUNGUP) return unexpected(event, nextStateName);
    if (mine(event)) {
      m_callLegWr.hangup();
      return goTo(kDisconnected, nextStateName);
    }
    leg().remoteConnectionFailed(kRejected);
    return goTo(kConnected, nextStateName);
  }
};

// Final: the leg is released, and every later event is ignored.
class CallLegWrapper::DisconnectedState : public CallLegWrapperState {
public:
  using CallLegWrapperState::CallLegWrapperState;
  const char* getName() const override { return kDisconnected; }

  void entryAction(const Event& /*event*/, std::string& nextStateName) override {
    m_callLegWr.m_type = DISCONNECTED_LEG;
    // Gives up the wrapper's counted reference to the leg. From here on a forwarding method such
    // as hangup() fails in legPresent(), and a MEDIA_AVAILABLE event is just logged.
    m_callLegWr.m_pCallLeg = CountedObjPtr<CallLeg, ReferenceCount>();
    m_callLegWr.m_bConnected = false;
    m_callLegWr.m_bFinal = true;
    // Closes the logging that the constructor opened with callStart().
    m_callLegWr.getLogger().callEnd();
    stay(nextStateName);
  }

protected:
  const char* getTraceScope() const override { return "CallLegWrapper::DisconnectedState::processEvent"; }
  bool handle(const Event& /*event*/, std::string& nextStateName) override { return stay(nextStateName); }
};

CallLegWrapper::CallLegWrapper(InCallLeg* leg, const CallSMProxyData& proxyData, const char* callId)
    : CallLegWrapper(leg, INLEG, proxyData, callId, false) {}

CallLegWrapper::CallLegWrapper(OutCallLeg* leg, const CallSMProxyData& proxyData, const char* callId,
                               bool recordingLeg)
    : CallLegWrapper(leg, OUTLEG, proxyData, callId, recordingLeg) {}

// Both public constructors end up here; the leg type selects the starting state and the set of
// states. The logger is set up before the trace scope, which already uses it, so that the trace
// carries the call id and the leg type.
CallLegWrapper::CallLegWrapper(CallLeg* leg, LegType type, const CallSMProxyData& proxyData, const char* callId,
                               bool recordingLeg)
    : CallLegWrapperImplBase(proxyData),
      m_type(type),
      m_pCallLeg(leg),
      m_bRecordingLeg(recordingLeg) {
  setLogger(CallLogger("quorvel.gw.CallLegWrapper"));
  getLogger().callStart(callId);
  getLogger().addLoggingId(type == INLEG ? "INLEG" : "OUTLEG");
  TraceScope trace(getLogger(), "CallLegWrapper ctor");
  using StatePtr = StateMachine::StatePtr;
  const StatePtr connected(new ConnectedState(*this));
  const StatePtr connectedEstablishing(new ConnectedEstablishingOutLegState(*this));
  const StatePtr connectedAccepted(new ConnectedInviteAcceptedState(*this));
  const StatePtr disconnected(new DisconnectedState(*this));
  // An inbound leg needs the states leading up to a connection. An outbound leg is wrapped as
  // already connected, and from CONNECTED no transition leads back to those states, so they are
  // not registered for it.
  if (type == INLEG) {
    setInitialStateName(kIdle);
    setInitialState(StatePtr(new IdleState(*this)));
    addState(kEstablishingOutLeg, StatePtr(new EstablishingOutLegState(*this)));
    addState(kInviteAccepted, StatePtr(new InviteAcceptedState(*this)));
    addState(kConnected, connected);
    addState(kFirstLegConnected, StatePtr(new FirstLegConnectedState(*this)));
  } else {
    setInitialStateName(kConnected);
    setInitialState(connected);
  }
  addState(kConnectedEstablishingOutLeg, connectedEstablishing);
  addState(kConnectedInviteAccepted, connectedAccepted);
  addFinalState(kDisconnected, disconnected);
  // UNDEF merely fills the event parameter: the entry actions of both possible initial states
  // ignore it and set the connection flags.
  goToInitialState(EventImpl(CallEngineEvent::UNDEF));
}

CallLegWrapper::~CallLegWrapper() { TraceScope trace(getLogger(), "CallLegWrapper dtor"); }

// Some events never reach the state machine. Media news goes straight to the leg in whatever state
// it is, routing results fill the queue, and routing failures and outPROCEEDING are accepted
// without effect; passed on, they would be logged as unexpected by the active states.
bool CallLegWrapper::processEvent(const CallEngineEvent& event) {
  TraceScope trace(getLogger(), "CallLegWrapper::processEvent");
  switch (event.getType()) {
    case CallEngineEvent::MEDIA_AVAILABLE:
      if (m_pCallLeg.isNull()) {
        QUORVEL_INFO(getLogger(), "mediaAvailable invoked while m_pCallLeg is NULL");
        return true;
      }
      return m_pCallLeg->mediaAvailable();
    case CallEngineEvent::reGET_ROUTING_RESULT_SUCCESS:
      return queueRoutedLegs(event);
    case CallEngineEvent::reGET_ROUTING_RESULT_FAILURE:
    case CallEngineEvent::outPROCEEDING:
      return true;
    case CallEngineEvent::cePROXY_DISABLED:
      // The proxy is marked inactive before the state machine runs, so the state handling the
      // event already works with the updated data. An event for another proxy leaves the mark
      // alone but is still passed on.
      if (eventIsMine(event)) m_proxyData.setProxyActive(false);
      break;
    default:
      break;
  }
  QUORVEL_DEBUG(getLogger(), "CallLegWrapper processing type=" << event.getTypeString());
  return StateMachine::processEvent(event);
}

bool CallLegWrapper::queueRoutedLegs(const CallEngineEvent& event) {
  // Each result replaces the previous one. The queue is emptied before the event is checked, so an
  // event of the wrong class leaves it empty.
  m_qRoutedLegInfo.clear();
  const auto* routing = dynamic_cast<const RoutingResultEvent*>(&event);
  if (routing == nullptr) {
    Assertion(false, "pRoutingEvent != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const RoutedLegInfoVector& routedLegs = routing->getRoutingResult().getRoutedLegInfoVector();
  // This logs the error but does not refuse the result: the legs are queued below all the same.
  if (routedLegs.size() > 1 && getCurrentStateName() == std::string(kConnected)) {
    QUORVEL_ERROR(getLogger(), "multi-leg routing rules not supported when CONNECTED");
  }
  // Legs keep the order of the routing result. With three legs of which the second records, the
  // queue holds all three in that order and m_bHasRecordingLeg becomes true.
  for (const RoutedLegInfo& routedLeg : routedLegs) {
    m_qRoutedLegInfo.push_back(routedLeg);
    if (routedLeg.isRecordingLeg()) m_bHasRecordingLeg = true;
  }
  QUORVEL_DEBUG(getLogger(), "CallLegWrapper qRoutedLegInfo size = " << m_qRoutedLegInfo.size());
  return true;
}

// Tells whether an event is addressed to this leg by comparing proxy data. An event that carries
// none, or whose data is not valid, counts as not ours; validity is tested before the reference is
// taken.
bool CallLegWrapper::eventIsMine(const CallEngineEvent& event) const {
  const auto* withProxyData = dynamic_cast<const ProxyDataCallEngineEvent*>(&event);
  if (withProxyData == nullptr) return false;
  const Fallible<CallSMProxyData> destination = withProxyData->getProxyData();
  return destination.valid() && destination.getConstRef() == m_proxyData;
}

// Guards the forwarding methods below. Besides asserting it returns false, so their && stops
// before the null pointer is dereferenced and the caller gets false.
bool CallLegWrapper::legPresent() const {
  Assertion(!m_pCallLeg.isNull(), "! m_pCallLeg.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
  return !m_pCallLeg.isNull();
}

// Like the forwarders after it, logs and then returns the leg's own answer. The states ignore that
// answer, so a leg that returns false does not hold up the transition.
bool CallLegWrapper::inviteAccepted(RingType ringType) {
  QUORVEL_INFO(getLogger(), "inviteAccepted");
  return legPresent() && m_pCallLeg->inviteAccepted(ringType);
}

bool CallLegWrapper::inviteRejected(const ConnectionFailureType& failure) {
  QUORVEL_INFO(getLogger(), "inviteRejected : " << getConnFailTypeString(failure));
  return legPresent() && m_pCallLeg->inviteRejected(failure);
}

bool CallLegWrapper::remoteConnected(Call::ConnectionType type) {
  QUORVEL_INFO(getLogger(), "remoteConnected : " << Call::getConnectionTypeString(type));
  return legPresent() && m_pCallLeg->remoteConnected(type);
}

bool CallLegWrapper::remoteConnectionFailed(const ConnectionFailureType& failure) {
  QUORVEL_INFO(getLogger(), "remoteConnectionFailed : " << getConnFailTypeString(failure));
  return legPresent() && m_pCallLeg->remoteConnectionFailed(failure);
}

bool CallLegWrapper::hangup() {
  QUORVEL_INFO(getLogger(), ": hanging up");
  return legPresent() && m_pCallLeg->hangup();
}

bool CallLegWrapper::sendInfoMsg(const std::vector<Parameter>& parameters) {
  QUORVEL_INFO(getLogger(), ": sending INFO message");
  return legPresent() && m_pCallLeg->sendInfoMsg(parameters);
}

}  // namespace Quorvel::GW
