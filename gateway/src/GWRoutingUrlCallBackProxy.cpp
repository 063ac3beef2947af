/*
 * Carries the outcome of a rules fetch to the session that started it, as an event on the engine's
 * queue, and on destruction posts the release of the session and of the proxy's identifier.
 */
#include "GWRoutingUrlCallBackProxy.h"

#include <quorvel/TraceScope>

#include "GWRoutingEvent.h"

namespace Quorvel {

GWRoutingUrlCallBackProxy::GWRoutingUrlCallBackProxy(const char* callId, GWRoutingSessionSlot& slot,
                                                     ActivationQueue& queue, GWRoutingEngine& engine)
    : GWRoutingProxyBase(slot.getIDGenerator(), queue, slot),
      ObjectWithLogger<CallLogger>(CallLogger("quorvel.gw.routing.GWRoutingProxy")),
      m_engine(engine),
      m_idGenerator(slot.getIDGenerator()) {
  // An internal query has no call identifier. The flag records whether a log was started, so that
  // the destructor ends only what was begun.
  if (callId != nullptr && callId[0] != '\0') {
    getLogger().callStart(callId);
    m_bCallLogStarted = true;
  }
  TraceScope scope(getLogger(), "GWRoutingUrlCallBackProxy ctor");
}

GWRoutingUrlCallBackProxy::~GWRoutingUrlCallBackProxy() {
  {
    TraceScope scope(getLogger(), "GWRoutingUrlCallBackProxy dtor");
    // The identifier goes back on the engine's thread, which owns its generator.
    enqueue(new ProxyDtorReleaseID_MO(getProxyData(), m_engine, m_idGenerator), "GWRoutingUrlCallBackProxy dtor");
  }
  if (m_bCallLogStarted) getLogger().callEnd();
}

void GWRoutingUrlCallBackProxy::result(ReturnedValue value) {
  TraceScope scope(getLogger(), "GWRoutingUrlCallBackProxy::result");
  // Only the outcome is posted; the document itself is already in the session's stream.
  enqueueEvent_MO(new GWUrlResultEvent(value), "GWRoutingUrlCallBackProxy::result");
}

}  // namespace Quorvel
