// Routing sessions for the out-leg establishments of the calls: the
// routing engine answers on its own task through a callback proxy, which
// turns each answer into an event posted to the call engine's queue; the
// call machine gives it to the establishment filed under the proxy's data.
#pragma once

#include <quorvel/CallInterface>
#include <quorvel/RoutingResult>
#include <quorvel/StaticMemAllocator>

#include "GWCallEngineEvent.h"
#include "GWCallSMProxy.h"

namespace Quorvel::GW {

// A routing answer with its own copy of the result.
class RoutingResultEvent : public EventImpl {
public:
  RoutingResultEvent(const CallSMProxyData& destination, const RoutingResult& result)
      : EventImpl(reGET_ROUTING_RESULT_SUCCESS, destination), m_result(result) {}
  RoutingResultEvent* clone() const override { return new RoutingResultEvent(*this); }
  const RoutingResult& getRoutingResult() const { return m_result; }

private:
  RoutingResult m_result;
};

class RoutingSessionFactory {
public:
  virtual ~RoutingSessionFactory() = default;
  // Engine thread: a session of the routing engine for the call machine of
  // that name, owned by the caller; `outProxyData` receives the identity of
  // its callback proxy. Null, with `outProxyData` reset, on failure.
  virtual RoutingEngineSession* newSession(const char* callSMName, const CallInfo& callInfo,
                                           const CallLegInfoVector& legInfos, const char* callId,
                                           CallSMProxyData& outProxyData) = 0;
};

class RoutingSessionFactoryImpl : public RoutingSessionFactory {
public:
  class CallbackProxy;

  explicit RoutingSessionFactoryImpl(CallEngineImplNoT& engine);
  ~RoutingSessionFactoryImpl() override;
  RoutingSessionFactoryImpl(const RoutingSessionFactoryImpl&) = delete;
  RoutingSessionFactoryImpl& operator=(const RoutingSessionFactoryImpl&) = delete;

  RoutingEngineSession* newSession(const char* callSMName, const CallInfo& callInfo,
                                   const CallLegInfoVector& legInfos, const char* callId,
                                   CallSMProxyData& outProxyData) override;

private:
  CallEngineImplNoT& m_callEngine;
};

// Owned by the routing engine, which may answer and delete it on any thread.
class RoutingSessionFactoryImpl::CallbackProxy : public RoutingEngineSessionCB, public CallSMProxy {
public:
  using CallSMProxy::CallSMProxy;
  ~CallbackProxy() override;

  bool getRoutingResultSuccess(const RoutingResult& result) override;
  bool getRoutingResultFailure() override;
  // A failure that carries the gateway's own want (an overload's detail).
  bool getRoutingResultUnavailable() override;

  QUORVEL_STATIC_MEM_ACCOUNT("CallbackProxy")
};

}  // namespace Quorvel::GW
