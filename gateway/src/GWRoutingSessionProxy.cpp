/*
 * Turns the caller's use of a routing session into messages on the engine's queue, all under one
 * proxy identity, so that acquisition, requests and release reach the session in the order they
 * were posted.
 */
#include "GWRoutingSessionProxy.h"

#include <quorvel/TraceScope>

#include "GWRoutingEvent.h"

namespace Quorvel {

GWRoutingSessionProxy::GWRoutingSessionProxy(const CallLegInfoVector& inLegs, RoutingEngineSessionCB* callback,
                                             const char* callId, GWRoutingSessionSlot& slot, ActivationQueue& queue,
                                             GWRoutingEngine& engine)
    : GWRoutingProxyBase(slot.getIDGenerator(), queue, slot),
      ObjectWithLogger<CallLogger>(CallLogger("quorvel.gw.routing.GWRoutingProxy")),
      m_engine(engine) {
  getLogger().callStart(callId);
  TraceScope scope(getLogger(), "GWRoutingSessionProxy::ctor");
  // Allocated on the heap because it travels with the message to the engine's thread, where the
  // session takes it over.
  auto* requestInfo = new GWRoutingRequestInfo(inLegs, callback);
  enqueue(new AcquireRoutingSession_MO(getProxyData(), engine, callId, requestInfo), nullptr);
}

GWRoutingSessionProxy::~GWRoutingSessionProxy() {
  {
    // The inner block closes the trace before callEnd, so its last line still belongs to the
    // call's log.
    TraceScope scope(getLogger(), "GWRoutingSessionProxy dtor");
    enqueue(new ProxyDtor_MO(getProxyData(), m_engine), "GWRoutingSessionProxy dtor");
    // The release is queued before any acquisition under the same identifier.
    TaskObjectProxyNoT::proxyDestruction();
  }
  getLogger().callEnd();
}

bool GWRoutingSessionProxy::getRoutingResult() {
  TraceScope scope(getLogger(), "GWRoutingSessionProxy::getRoutingResult");
  // The return value concerns the post alone; the routing result comes later through the callback.
  return enqueueEvent_MO(new GWRoutingEvent(GWRoutingEvent::GET_ROUTING_RESULT),
                         "GWRoutingSessionProxy::getRoutingResult");
}

}  // namespace Quorvel
