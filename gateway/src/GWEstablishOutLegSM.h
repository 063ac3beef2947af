// Out-leg establishment: brings up one outbound leg of a call for the leg
// that asked for it (the initiator). It opens a routing session unless it
// was handed the routed leg, invites the first routed leg of each routing
// result through the out-leg engine the leg names, supervises the ring,
// connection and all-leg connection limits, follows redirections and ends
// in a final state, where the call machine takes its legs back. The
// initiator hears the out leg's progress and the final failure. Pooled by
// the call engine; runs on the call engine task's thread only.
#pragma once

#include <memory>

#include <ace/Time_Value.h>

#include <quorvel/CallInfoImpl>
#include <quorvel/CallInterface>
#include <quorvel/CallLogger>
#include <quorvel/ConnectionFailureType>
#include <quorvel/CountedObjPtr>
#include <quorvel/Fallible>
#include <quorvel/ROConfiguration>
#include <quorvel/ReferenceCount>
#include <quorvel/RoutingResult>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TimeoutStateInterface>
#include <quorvel/TimeoutStateMachine>

#include "CallSMInterface.h"
#include "GWCallEngineEvent.h"

namespace Quorvel {

// A state of call control whose timer the call machine dispatches: it
// names the proxy data its timeout must be addressed to.
class GWTimeoutState : public virtual TimeoutStateInterface<GW::CallEngineEvent> {
public:
  virtual Fallible<GW::CallSMProxyData> getProxyData() const { return {}; }
};

}  // namespace Quorvel

namespace Quorvel::GW {

class CallLegWrapperInterface;
using CallLegWrapperPtr = CountedObjPtr<CallLegWrapperInterface, ReferenceCount>;

// The memory of one establishment, shared by its states, with the work
// several states do.
class EstablishOutLegSMStateData {
public:
  EstablishOutLegSMStateData();
  ~EstablishOutLegSMStateData();
  EstablishOutLegSMStateData(const EstablishOutLegSMStateData&) = delete;
  EstablishOutLegSMStateData& operator=(const EstablishOutLegSMStateData&) = delete;

  // Obtains the out leg of the first routed leg and invites it, with the
  // CDR lines of the invitation.
  bool invite();
  bool newRoutingSession(const CallLegInfoVector& legInfos);
  // Nothing for an inactive proxy data; else the proxy leaves its
  // container and the call machine is told.
  void disableProxy(CallSMProxyData& proxyData);
  void setConnFailType(const CallEngineEvent& event);
  // Gives the initiator the events it must hear; false when it refuses one.
  bool initiatorLegProcessEvent(const CallEngineEvent& event);
  // Tells the initiator of a final failure carrying the failure type.
  void reportFailure(CallEngineEvent::EventType type);
  // The end of an attempt: every final state.
  void done();
  // Before reuse: holds nothing of the last call afterwards.
  void reset();

  CallLogger m_logger;
  Fallible<ACE_Time_Value> m_callStartTime;
  Fallible<ACE_Time_Value> m_inviteTime;
  CallLegWrapperPtr m_pInitiatorLeg;
  std::unique_ptr<OutCallLeg> m_pOutLeg;
  unsigned m_uiNumOutLeg = 0;
  bool m_bOutLegConnected = false;
  CallSMInterface* m_pCallSM = nullptr;
  Fallible<CallSMProxyData> m_establishProxyData;
  bool m_bSecondFlag = false;
  bool m_bTransferLeg = false;
  std::unique_ptr<RoutingEngineSession> m_pRoutingSession;
  CallSMProxyData m_routingSessionProxyData;
  std::unique_ptr<RoutingResult> m_pRoutingResult;
  bool m_bUseRoutingEngine = false;
  CallSMProxyData m_outLegProxyData;
  ConnectionFailureType m_connFailType;
  ACE_Time_Value m_ringTimeout = ACE_Time_Value::max_time;
  ACE_Time_Value m_connectionTimeout = ACE_Time_Value::max_time;
  ACE_Time_Value m_allLegConnectionTimeout = ACE_Time_Value::max_time;
  Fallible<ACE_Time_Value> m_legConnectionTimeout;
  CallInfoImpl m_callInfo;
  CallLogger m_cdrLogger;
};

class EstablishOutLegSMState;

class EstablishOutLegSM : public TimeoutStateMachine<CallEngineEvent, EstablishOutLegSMState, CallLogger> {
public:
  EstablishOutLegSM();
  ~EstablishOutLegSM() override;

  // Prepares one use and enters IDLE. The call machine is the processor of
  // the establishment's timers.
  bool initialize(const CallLegWrapperPtr& initiatorLeg, CallSMInterface* callSM, TimerScheduler* scheduler,
                  const CallSMProxyData& establishProxyData, bool transferLeg, bool secondFlag,
                  const ROConfiguration& config);
  bool processEvent(const CallEngineEvent& event) override;
  // Timers come back through the call machine: never called.
  bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override;

  bool outLegIsConnected() const { return m_stateData.m_bOutLegConnected; }
  bool isTransferLeg() const { return m_stateData.m_bTransferLeg; }
  const RoutingResult* getRoutingResult() const { return m_stateData.m_pRoutingResult.get(); }
  CallSMProxyData getEstablishProxyData() const;
  // Hands the out leg over with its proxy data; the establishment no
  // longer disables that proxy.
  void releaseOutLeg(std::unique_ptr<OutCallLeg>& outLeg, CallSMProxyData& proxyData);
  CallLegWrapperPtr releaseInitiatorLeg();
  bool isInitiatorLegOver() const;
  // Ends the per-call logs and empties the state data.
  void resetStateData();

  QUORVEL_STATIC_MEM_ACCOUNT("EstablishOutLegSM")

private:
  void readTimeouts(const ROConfiguration& config);

  EstablishOutLegSMStateData m_stateData;
};

// A state of the establishment: works on the state data; a timeout of
// another state fails in every state.
class EstablishOutLegSMState : public GWTimeoutState {
public:
  explicit EstablishOutLegSMState(EstablishOutLegSMStateData& stateData) : m_stateData(stateData) {}

  Fallible<CallSMProxyData> getProxyData() const override { return m_stateData.m_establishProxyData; }
  bool processOtherTimeout_i(const CallEngineEvent& event, std::string& nextStateName) override;

protected:
  // The redirection's legs are routed anew from GET_ROUTING_SESSION.
  bool processRedirectionRequest(const CallEngineEvent& event, std::string& nextStateName);
  bool stay(std::string& nextStateName) const;
  static bool goTo(const char* state, std::string& nextStateName);
  bool ignore(const CallEngineEvent& event, std::string& nextStateName) const;
  const CallLogger& logger() const { return m_stateData.m_logger; }

  EstablishOutLegSMStateData& m_stateData;
};

}  // namespace Quorvel::GW
