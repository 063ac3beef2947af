/*
 * Carries what a plug-in reports about an outbound leg to the machine of the call. The factory
 * obtains each proxy from the engine by the call machine's name, together with the proxy data that
 * later serves as the address of its events. A report with a ring type, connection type, failure
 * or list of targets becomes an event record addressed to that data, while a bare progress report
 * goes out as an event type alone.
 */
#include "GWCallOutProxyFactory.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "GWCallEngineImpl.h"

QUORVEL_FILE_LOGGER(callOutProxyFactoryLogger, "quorvel.gw.CallOutProxyFactory")

namespace Quorvel::GW {

// The parameters sit in a unique_ptr, which cannot be copied, so clone() needs this deep copy. The
// copy gets its own vector, and a null one stays null rather than becoming an empty list.
InfoMsgEvent::InfoMsgEvent(const InfoMsgEvent& other)
    : EventImpl(other),
      m_pParameters(other.m_pParameters ? std::make_unique<std::vector<Parameter>>(*other.m_pParameters) : nullptr) {}

CallOutProxyFactory::CallOutProxyFactory(CallEngineImplNoT& engine) : m_engine(engine) {
  TraceScope trace(callOutProxyFactoryLogger(), "CallOutProxyFactory ctor");
}

CallOutProxyFactory::~CallOutProxyFactory() { TraceScope trace(callOutProxyFactoryLogger(), "CallOutProxyFactory dtor"); }

// A null result means the name is no longer in the engine's table, so the caller must test it
// before handing the proxy to a plug-in.
CallOutInterface* CallOutProxyFactory::newCallOutProxy(const char* callSMName, CallSMProxyData& outProxyData) {
  CallOutProxy* proxy = m_engine.newProxyForCall<CallOutProxy>(callSMName, outProxyData);
  if (proxy == nullptr) QUORVEL_ERROR(callOutProxyFactoryLogger(), "unable to find call in call engine's call hash");
  return proxy;
}

CallOutProxyFactory::CallOutProxy::~CallOutProxy() {
  TraceScope trace(callOutProxyFactoryLogger(), "CallOutProxy dtor");
  postDestructionOnEngineThread();
}

bool CallOutProxyFactory::CallOutProxy::redirectionRequested(const CallLegInfoVector& targets) {
  return processEvent(new RedirectionInfoEvent(CallEngineEvent::outREDIRECTION_REQUESTED, getProxyData(), targets),
                      nullptr);
}

// Proceeding carries no data, so the type is enough and no record is made, unlike inviteAccepted()
// with its ring type.
bool CallOutProxyFactory::CallOutProxy::inviteProceeding() {
  TraceScope trace(callOutProxyFactoryLogger(), "CallOutProxy::inviteProceeding");
  return postEvent(CallEngineEvent::outPROCEEDING);
}

bool CallOutProxyFactory::CallOutProxy::inviteAccepted(RingType ringType) {
  return processEvent(new RingTypeEvent(CallEngineEvent::outINVITE_ACCEPTED, getProxyData(), ringType), nullptr);
}

bool CallOutProxyFactory::CallOutProxy::inviteRejected(ConnectionFailureType failure) {
  return processEvent(new ConnFailureEvent(CallEngineEvent::outINVITE_REJECTED, getProxyData(), failure), nullptr);
}

bool CallOutProxyFactory::CallOutProxy::remoteConnected(Call::ConnectionType type) {
  return processEvent(new ConnectionTypeEvent(CallEngineEvent::outCONNECTED, getProxyData(), type), nullptr);
}

bool CallOutProxyFactory::CallOutProxy::remoteConnectionFailed(ConnectionFailureType failure) {
  return processEvent(new ConnFailureEvent(CallEngineEvent::outCONNECTION_FAILED, getProxyData(), failure), nullptr);
}

bool CallOutProxyFactory::CallOutProxy::receivedInfoMsg(const std::vector<Parameter>& parameters) {
  return postInfoMsg(parameters, "CallOutProxyFactory::CallOutProxy::receivedInfoMsg()");
}

bool CallOutProxyFactory::CallOutProxy::otherSignalingEvent(const Call::OtherSignalingEvent& event) {
  return postOtherSignalingEvent(event, "CallOutProxyFactory::CallOutProxy::otherSignalingEvent()");
}

}  // namespace Quorvel::GW
