// One routing request on its way from the caller's thread to the routing
// session: a copy of the call's inbound legs, which the rules route, and the
// caller's callback, owned from the moment the engine received it.
#pragma once

#include <memory>

#include <quorvel/CallInterface>
#include <quorvel/CallLegInfo>
#include <quorvel/StaticMemAllocator>

namespace Quorvel {

class GWRoutingRequestInfo {
public:
  GWRoutingRequestInfo(const CallLegInfoVector& inLegs, RoutingEngineSessionCB* callback)
      : m_inLegs(inLegs), m_pCallback(callback) {}

  const CallLegInfoVector& getInLegs() const { return m_inLegs; }
  // Null when the caller gave none.
  RoutingEngineSessionCB* getCallback() const { return m_pCallback.get(); }

  QUORVEL_STATIC_MEM_ACCOUNT("GWRoutingRequestInfo")

private:
  CallLegInfoVector m_inLegs;
  std::unique_ptr<RoutingEngineSessionCB> m_pCallback;
};

}  // namespace Quorvel
