// One leg of a call as the per-call machine and the out-leg establishments
// see it. The wrapper owns the network interface's leg, runs a small state
// machine over the leg's life and turns the events of the call into the
// CallLeg operations the plug-in understands: the progress of a new out
// leg reaches the leg that asked for it (the inbound leg's first out leg,
// another routed leg of a multi-leg rule, or a transfer) through here.
// Everything runs on the call engine task's thread.
#pragma once

#include <list>
#include <string>
#include <vector>

#include <quorvel/CallInterface>
#include <quorvel/CallLogger>
#include <quorvel/CountedObjPtr>
#include <quorvel/EventProcessor>
#include <quorvel/NamedState>
#include <quorvel/Object>
#include <quorvel/Parameter>
#include <quorvel/ReferenceCount>
#include <quorvel/RoutedLegInfo>
#include <quorvel/StateMachine>

#include "GWCallEngineEvent.h"

namespace Quorvel::GW {

class CallLegWrapperInterface : public virtual EventProcessor<CallEngineEvent>, public virtual Object {
public:
  // STOP, without destination: the leg is ended the way its state requires.
  virtual bool stop();
  // The leg's media is available, whatever the state.
  virtual bool mediaAvailable();
  // The result of the leg's own operation.
  virtual bool sendInfoMsg(const std::vector<Parameter>& parameters) = 0;
  // Of the proxy through which this leg's events arrive.
  virtual const CallSMProxyData& getProxyData() const = 0;
  virtual CallSMProxyData& getProxyData() = 0;
  virtual bool isConnected() const = 0;
  virtual bool isInFinalState() const = 0;
  virtual bool isOver() const { return isInFinalState() && !isConnected(); }
  virtual bool isRecordingLeg() const = 0;
};

// The fields that every wrapper keeps.
class CallLegWrapperImplBase : public virtual CallLegWrapperInterface {
public:
  const CallSMProxyData& getProxyData() const override { return m_proxyData; }
  CallSMProxyData& getProxyData() override { return m_proxyData; }
  bool isConnected() const override { return m_bConnected; }
  bool isInFinalState() const override { return m_bFinal; }

protected:
  explicit CallLegWrapperImplBase(const CallSMProxyData& proxyData) : m_proxyData(proxyData) {}

  CallSMProxyData m_proxyData;
  bool m_bConnected = false;
  bool m_bFinal = false;
  // The new out leg this leg asked for is a transfer rather than an invitation.
  bool m_bTransfer = false;
};

class CallLegWrapperState;

class CallLegWrapper : public virtual CallLegWrapperInterface,
                       private CallLegWrapperImplBase,
                       private StateMachine<CallEngineEvent, CallLegWrapperState, CallLogger> {
public:
  enum LegType : int { INLEG = 0, OUTLEG = 1, DISCONNECTED_LEG = 2 };
  // Empty for most legs: a list allocates nothing then, a deque ~600 bytes.
  using RoutedLegQueue = std::list<RoutedLegInfo>;

  // The inbound leg, taken over; starts in IDLE.
  CallLegWrapper(InCallLeg* leg, const CallSMProxyData& proxyData, const char* callId);
  // A connected out leg, taken over; starts in CONNECTED.
  CallLegWrapper(OutCallLeg* leg, const CallSMProxyData& proxyData, const char* callId, bool recordingLeg);
  ~CallLegWrapper() override;

  bool processEvent(const CallEngineEvent& event) override;
  bool sendInfoMsg(const std::vector<Parameter>& parameters) override;
  bool isRecordingLeg() const override { return m_bRecordingLeg; }

  LegType getType() const { return m_type; }
  // Whether the event came through this leg's own proxy (active flags aside).
  bool eventIsMine(const CallEngineEvent& event) const;
  const char* getStateName() const { return getCurrentStateName(); }
  // The routed legs of the last routing result still to be established;
  // the per-call machine takes them off the front.
  RoutedLegQueue& getRoutedLegQueue() { return m_qRoutedLegInfo; }
  bool hasRecordingLeg() const { return m_bHasRecordingLeg; }

  using CallLegWrapperImplBase::getProxyData;
  using CallLegWrapperImplBase::isConnected;
  using CallLegWrapperImplBase::isInFinalState;

private:
  class IdleState;
  class PreConnectState;
  class EstablishingOutLegState;
  class InviteAcceptedState;
  class ConnectedState;
  class FirstLegConnectedState;
  class ConnectedOutLegState;
  class ConnectedEstablishingOutLegState;
  class ConnectedInviteAcceptedState;
  class DisconnectedState;
  friend class CallLegWrapperState;

  CallLegWrapper(CallLeg* leg, LegType type, const CallSMProxyData& proxyData, const char* callId, bool recordingLeg);

  bool queueRoutedLegs(const CallEngineEvent& event);

  // Each logs one INFO line, then calls the leg; a missing leg is reported
  // and nothing is called.
  bool inviteAccepted(RingType ringType);
  bool inviteRejected(const ConnectionFailureType& failure);
  bool remoteConnected(Call::ConnectionType type);
  bool remoteConnectionFailed(const ConnectionFailureType& failure);
  bool hangup();
  bool legPresent() const;

  LegType m_type;
  CountedObjPtr<CallLeg, ReferenceCount> m_pCallLeg;
  RoutedLegQueue m_qRoutedLegInfo;
  bool m_bRecordingLeg;
  bool m_bHasRecordingLeg = false;
  bool m_bInviteAccepted = false;
};

// A state of a wrapper: knows its wrapper and reports what it does not handle.
class CallLegWrapperState : public NamedState<CallEngineEvent> {
public:
  explicit CallLegWrapperState(CallLegWrapper& wrapper) : m_callLegWr(wrapper) {}

  // handle, under the state's trace scope.
  bool processEvent(const CallEngineEvent& event, std::string& nextStateName) final;

protected:
  // "CallLegWrapper::<state class>::processEvent"
  virtual const char* getTraceScope() const = 0;
  virtual bool handle(const CallEngineEvent& event, std::string& nextStateName) = 0;

  // Logs the event as unexpected and stays.
  bool unexpected(const CallEngineEvent& event, std::string& nextStateName) const;
  bool stay(std::string& nextStateName) const;
  bool goTo(const char* state, std::string& nextStateName) const;
  bool mine(const CallEngineEvent& event) const { return m_callLegWr.eventIsMine(event); }
  bool fewerThanTwoQueued() const { return m_callLegWr.m_qRoutedLegInfo.size() < 2; }
  // For the states of the inbound leg only: reported otherwise.
  void assertInLeg() const;
  void logHungup() const;
  // With what the event's record carries (a failure, a connection type, a
  // ring type): the action, then the next state. An event of another
  // record class is reported by the assertion that names the record and
  // refused, without transition.
  template <class Action>
  bool onFailure(const CallEngineEvent& event, const char* next, std::string& nextStateName, Action action) const;
  template <class Action>
  bool onConnection(const CallEngineEvent& event, const char* next, std::string& nextStateName, Action action) const;
  template <class Action>
  bool onRing(const CallEngineEvent& event, const char* next, std::string& nextStateName, Action action) const;
  CallLeg& leg() const { return *m_callLegWr.m_pCallLeg; }

  CallLegWrapper& m_callLegWr;

private:
  template <class Record, class Action>
  bool withRecord(const CallEngineEvent& event, const char* assertion, const char* next, std::string& nextStateName,
                  Action action) const;
};

}  // namespace Quorvel::GW
