// One routing request on its way from the caller's thread to the routing
// session: copies of the call's information and inbound legs, and the
// caller's callback, owned from the moment the engine received it.
#pragma once

#include <memory>

#include <quorvel/CallInfo>
#include <quorvel/CallInterface>
#include <quorvel/CallLegInfo>
#include <quorvel/StaticMemAllocator>

namespace Quorvel {

class GWRoutingRequestInfo {
public:
  GWRoutingRequestInfo(const CallInfo& callInfo, const CallLegInfoVector& inLegs, RoutingEngineSessionCB* callback)
      : m_pCallInfo(callInfo.clone()), m_inLegs(inLegs), m_pCallback(callback) {}

  const CallInfo& getCallInfo() const { return *m_pCallInfo; }
  const CallLegInfoVector& getInLegs() const { return m_inLegs; }
  // Null when the caller gave none.
  RoutingEngineSessionCB* getCallback() const { return m_pCallback.get(); }

  QUORVEL_STATIC_MEM_ACCOUNT("GWRoutingRequestInfo")

private:
  std::unique_ptr<CallInfo> m_pCallInfo;
  CallLegInfoVector m_inLegs;
  std::unique_ptr<RoutingEngineSessionCB> m_pCallback;
};

}  // namespace Quorvel
