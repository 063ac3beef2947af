// The results of one routing request, as both routing engines compute them:
// every rule is tried on every inbound leg, the results are ordered by
// q-value (highest first, equal ones in the order found: leg order, then
// document order), reported to the call's log, and the best kept.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <quorvel/CallLegInfo>
#include <quorvel/CallLogger>
#include <quorvel/RoutingResult>

#include "GWRoutingRule.h"

namespace Quorvel {

class RoutingResultSet {
public:
  // The setting that bounds how many results a request keeps.
  static constexpr const char* MAX_MATCHES_PARAMETER = "quorvel.gw.maxRoutingRulesMatches";

  // Replaces the results. `droppedHeading` titles the list of the results
  // beyond maxMatches in the INFO report.
  void compute(const CallLegInfoVector& inLegs, const GWRoutingRuleVector& rules, const char* callId,
               std::uint32_t maxMatches, const CallLogger& logger, const char* droppedHeading);

  const std::vector<RoutingResult>& results() const { return m_results; }
  // Hands the results over; the set is empty afterwards.
  std::vector<RoutingResult> takeResults() { return std::exchange(m_results, {}); }
  void clear() { m_results.clear(); }

private:
  void routeLeg(const CallLegInfo& inLeg, const GWRoutingRuleVector& rules, const char* callId,
                const CallLogger& logger);
  void report(std::uint32_t maxMatches, const CallLogger& logger, const char* droppedHeading) const;

  std::vector<RoutingResult> m_results;
  RoutingResult m_currentResult;
};

}  // namespace Quorvel
