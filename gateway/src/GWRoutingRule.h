// One routing rule: whether it applies to an inbound leg and, when it does,
// the routing result it gives. Rule lists hold rules in document order and
// are shared by the engine and its sessions on one thread.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <quorvel/CallInterface>
#include <quorvel/CallLegInfo>
#include <quorvel/CountedObjPtr>
#include <quorvel/Object>
#include <quorvel/RoutingResult>
#include <quorvel/StringVector>

namespace Quorvel {

class GWRoutingRule : public virtual Object {
public:
  // True when the rule fires; `result` then holds its answer (otherwise it
  // is cleared or partly filled and not to be used).
  virtual bool route(const CallLegInfo& inLeg, const char* callId, RoutingResult& result) const = 0;
  virtual const char* getName() const = 0;
};

using GWRoutingRulePtr = CountedObjPtr<GWRoutingRule, ReferenceCount>;
using GWRoutingRuleVector = std::vector<GWRoutingRulePtr>;
using GWRoutingRuleList = CountedObjPtr<GWRoutingRuleVector, ReferenceCount>;

using OutLegEnginePtr = CountedObjPtr<OutLegEngine, TSReferenceCount>;
// The engines that rules name in outbound_interface ("sip", "pstn").
using OutLegEngineHash = std::unordered_map<std::string, OutLegEnginePtr>;
// The routing variables (GW_HOST_IP, GW_SIP_PORT, GW_CALL_ID) and their values.
using RoutingVarHash = std::unordered_map<std::string, StringVector>;

}  // namespace Quorvel
