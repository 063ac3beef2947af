/*
 * Connects a call machine to the routing engine in both directions. newSession builds a callback
 * proxy bound to the machine, passes it to the engine and returns the engine's session; the
 * proxy's answer methods later wrap each outcome in a new event addressed with the proxy's data.
 */
#include "GWRoutingSessionFactory.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/OverloadConnectionFailureType>
#include <quorvel/TraceScope>

#include "GWCallEngineImpl.h"
#include "GWCallOutProxyFactory.h"

QUORVEL_FILE_LOGGER(routingSessionFactoryLogger, "quorvel.gw.RoutingSessionFactory")

namespace Quorvel::GW {

RoutingSessionFactoryImpl::RoutingSessionFactoryImpl(CallEngineImplNoT& engine) : m_callEngine(engine) {
  TraceScope trace(routingSessionFactoryLogger(), "RoutingSessionFactoryImpl ctor");
}

RoutingSessionFactoryImpl::~RoutingSessionFactoryImpl() {
  TraceScope trace(routingSessionFactoryLogger(), "RoutingSessionFactoryImpl dtor");
}

RoutingEngineSession* RoutingSessionFactoryImpl::newSession(const char* callSMName, const CallInfo& callInfo,
                                                            const CallLegInfoVector& legInfos, const char* callId,
                                                            CallSMProxyData& outProxyData) {
  // Also fills outProxyData, by which the caller recognises the answers meant for this session.
  CallbackProxy* proxy = m_callEngine.newProxyForCall<CallbackProxy>(callSMName, outProxyData);
  if (proxy == nullptr) {
    QUORVEL_ERROR(routingSessionFactoryLogger(),
                  "unable to retrieve call " << callSMName << " in call engine's call hash");
    return nullptr;
  }
  const CallEngineImplNoT::RoutingEnginePtr& routingEngine = m_callEngine.getRoutingEngine();
  if (routingEngine.isNull()) {
    Assertion(false, "!m_callEngine.m_pRoutingEngine.isNull()", routingSessionFactoryLogger(), QUORVEL_FILE, __LINE__);
    // The engine has not taken the proxy yet, so it is deleted here. The identity is reset as
    // well, or the caller would hold that of a proxy that is gone.
    delete proxy;
    outProxyData = CallSMProxyData();
    return nullptr;
  }
  // The routing engine owns the proxy from here on.
  return routingEngine->getNewSession(callInfo, legInfos, proxy, callId);
}

RoutingSessionFactoryImpl::CallbackProxy::~CallbackProxy() {
  TraceScope trace(routingSessionFactoryLogger(), "RoutingSessionFactoryImpl::CallbackProxy dtor");
  // The deletion may happen on another thread, so the call engine's side of it is posted rather
  // than done here.
  postDestructionOnEngineThread();
}

bool RoutingSessionFactoryImpl::CallbackProxy::getRoutingResultSuccess(const RoutingResult& result) {
  // The event needs its own copy: the result lives in the session's result set, which a STOP may
  // clear before the call engine reads the event.
  return processEvent(new RoutingResultEvent(getProxyData(), result),
                      "RoutingSessionFactoryImpl::CallbackProxy::getRoutingResultSuccess");
}

bool RoutingSessionFactoryImpl::CallbackProxy::getRoutingResultFailure() {
  return processEvent(new EventImpl(CallEngineEvent::reGET_ROUTING_RESULT_FAILURE, getProxyData()),
                      "RoutingSessionFactoryImpl::CallbackProxy::getRoutingResultFailure");
}

bool RoutingSessionFactoryImpl::CallbackProxy::getRoutingResultUnavailable() {
  return processEvent(
      new ConnFailureEvent(CallEngineEvent::reGET_ROUTING_RESULT_FAILURE, getProxyData(), overloadFailure()),
      "RoutingSessionFactoryImpl::CallbackProxy::getRoutingResultUnavailable");
}

}  // namespace Quorvel::GW
