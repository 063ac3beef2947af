// The routing session handle that the dynamic engine gives the caller: it
// lives on the caller's thread, and only posts to the engine's thread.
// Building it posts the acquisition of a session, getRoutingResult posts a
// request for the next result, destroying it posts the release.
#pragma once

#include <quorvel/CallInterface>
#include <quorvel/CallLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/StaticMemAllocator>

#include "GWRoutingProxyMO.h"

namespace Quorvel {

class GWRoutingSessionProxy : public RoutingEngineSession,
                              public GWRoutingProxyBase,
                              public ObjectWithLogger<CallLogger> {
public:
  // Takes the callback; a refused post of the acquisition deletes it.
  GWRoutingSessionProxy(const CallLegInfoVector& inLegs, RoutingEngineSessionCB* callback, const char* callId,
                        GWRoutingSessionSlot& slot, ActivationQueue& queue, GWRoutingEngine& engine);
  ~GWRoutingSessionProxy() override;

  bool getRoutingResult() override;

  QUORVEL_STATIC_MEM_ACCOUNT("GWRoutingSessionProxy")

private:
  GWRoutingEngine& m_engine;
};

}  // namespace Quorvel
