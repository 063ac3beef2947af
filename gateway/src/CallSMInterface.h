// One call's state machine as the rest of call control sees it: the call
// engine files it in its tables, the call's proxies address it by proxy
// identifier, and its out-leg establishments call back into it for their
// proxies and routing sessions. Every operation runs on the call engine
// task's thread.
#pragma once

#include <ace/Time_Value.h>

#include <quorvel/CallInterface>
#include <quorvel/EventProcessor>
#include <quorvel/Object>
#include <quorvel/ObjectPool>
#include <quorvel/ROConfiguration>
#include <quorvel/TimeoutProcessor>
#include <quorvel/TimerScheduler>

#include "GWCallEngineEvent.h"

namespace Quorvel::GW {

class CallEngineImplNoT;
class CallOutProxyFactory;
class EstablishOutLegSM;
class RoutingSessionFactory;

class CallSMInterface : public TimeoutProcessor, public virtual EventProcessor<CallEngineEvent>, public virtual Object {
public:
  // Once per call, right after the machine leaves the engine's pool; false
  // when the call cannot be set up. The engine keeps what it hands in; the
  // machine takes the leg only when it initialises, and on failure the
  // engine destroys the leg.
  virtual bool initialize(const char* callId, InCallLeg* inLeg, const CallSMProxyData& inLegProxyData,
                          CallEngineImplNoT* engine, TimerScheduler* scheduler,
                          ObjectPool<EstablishOutLegSM>* establishPool, RoutingSessionFactory* routingSessionFactory,
                          CallOutProxyFactory* callOutProxyFactory, ROConfiguration* config) = 0;

  virtual void setStartTime(const ACE_Time_Value& time) = 0;
  virtual const ACE_Time_Value& getStartTime() const = 0;

  // For an establishment about to ask an out-leg engine for a leg: a new
  // callback proxy, owned by the caller (null on failure); `outProxyData`
  // receives its identity.
  virtual CallOutInterface* newCallOutProxy(const CallSMProxyData& establishProxyData,
                                            CallSMProxyData& outProxyData) = 0;
  // A routing session owned by the caller (null on failure); `outProxyData`
  // receives the identity of its callback proxy.
  virtual RoutingEngineSession* newRoutingSession(const CallSMProxyData& establishProxyData,
                                                  const CallInfo& callInfo, const CallLegInfoVector& inLegs,
                                                  CallSMProxyData& outProxyData) = 0;

  // A proxy of the call was destroyed while still active: its active flag
  // is cleared.
  virtual void disableProxy(CallSMProxyData& proxyData) = 0;
  // An establishment has disabled one of its own proxies.
  virtual void establishProxyDisabled(const CallSMProxyData& proxyData) = 0;

  // "SM<uuid>", made once per machine: the call's key in the engine's table.
  virtual const char* getName() const = 0;
  // The inbound network interface's call identifier; "" between calls.
  virtual const char* getCallId() const = 0;

  // Processes a STOP event without destination.
  virtual void stop() = 0;
};

}  // namespace Quorvel::GW
