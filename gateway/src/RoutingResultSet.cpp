/*
 * Tries the rules on each inbound leg, ranks the results by q-value, logs them and cuts the list
 * to the limit. compute() runs these steps in a fixed order, because the report needs the list
 * sorted and still uncut. The list and the result being filled are members reused from call to
 * call, so one set can serve one computation at a time.
 */
#include "RoutingResultSet.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

// A call no rule matches is the caller's doing (a wrong number, which anyone
// may dial): logged with the call's id, and no alarm of the gateway's.
QUORVEL_FILE_LOGGER(noRuleMatchesLogger, "quorvel.peer.gw.routing.NoRuleMatches")

namespace Quorvel {

void RoutingResultSet::compute(const CallLegInfoVector& inLegs, const GWRoutingRuleVector& rules, const char* callId,
                               std::uint32_t maxMatches, const CallLogger& logger, const char* droppedHeading) {
  // Results of an earlier call that were never collected would otherwise be ranked among this
  // call's.
  m_results.clear();
  for (const auto& inLeg : inLegs) {
    if (!inLeg.isNull()) routeLeg(*inLeg, rules, callId, logger);
  }
  // Stable, so equal q-values stay in leg order and then rule order: 0.5, 1.0, 0.5 from rules A,
  // B, C becomes B, A, C.
  std::stable_sort(m_results.begin(), m_results.end(),
                   [](const RoutingResult& a, const RoutingResult& b) { return a.getQValue() > b.getQValue(); });
  report(maxMatches, logger, droppedHeading);
  // The test matters because resize() also grows: with three results and a limit of five it would
  // add two empty ones.
  if (m_results.size() > maxMatches) m_results.resize(maxMatches);
}

void RoutingResultSet::routeLeg(const CallLegInfo& inLeg, const GWRoutingRuleVector& rules, const char* callId,
                                const CallLogger& logger) {
  TraceScope scope(logger, "routingAlgorithm");
  QUORVEL_DEBUG(logger, "routingAlgorithm : trying to route LegInfo: \n" << inLeg);
  bool fired = false;
  for (const GWRoutingRulePtr& rule : rules) {
    QUORVEL_DEBUG(logger, "routingAlgorithm : trying rule " << rule->getName());
    if (rule->route(inLeg, callId, m_currentResult)) {
      QUORVEL_DEBUG(logger, "routingAlgorithm : rule " << rule->getName() << " fired");
      // A moved-from result is in no defined state, so it is cleared before the next rule fills
      // it. The loop goes on after a match, since later rules may give a higher q-value.
      m_results.push_back(std::move(m_currentResult));
      m_currentResult.clear();
      fired = true;
    } else {
      QUORVEL_DEBUG(logger, "routingAlgorithm : rule " << rule->getName() << " did NOT fire");
    }
  }
  // This is judged for each leg: a leg without a match is warned about even when another leg of
  // the same call found a route.
  if (fired) return;
  CallLogger unmatched(noRuleMatchesLogger());
  unmatched.callStart(callId != nullptr ? callId : "");
  QUORVEL_WARN(unmatched, "No routing rule matches the attributes of the incoming call. The call will be rejected. "
                          "Please review your rules if it is unexpected. Detailed Call Information: \n"
                              << inLeg);
}

void RoutingResultSet::report(std::uint32_t maxMatches, const CallLogger& logger, const char* droppedHeading) const {
  if (!logger.isEnabledFor(INFO)) return;
  const std::size_t found = m_results.size();
  // With five results and a limit of three, 0 to 2 are listed as tried and 3 and 4 under the
  // dropped heading.
  const std::size_t kept = std::min<std::size_t>(found, maxMatches);
  std::ostringstream report;
  if (found == 0) {
    report << "ROUTING RESULT: NO RULE FIRED" << "\n";
  } else {
    report << "ROUTING RESULT:" << "\n" << found << " RULE(S) FIRED";
    if (found > kept)
      report << ", only the " << maxMatches << " highest priority ones will be kept, based on the value of parameter "
             << MAX_MATCHES_PARAMETER;
    report << "\n" << "Trying:";
    for (std::size_t i = 0; i < kept; ++i) report << "\n" << m_results[i];
    if (found > kept) {
      report << "\n" << droppedHeading;
      for (std::size_t i = kept; i < found; ++i)
        report << "\n" << "- " << "q-value=" << m_results[i].getQValue() << "\tRule name=" << m_results[i].getRuleName();
    }
  }
  QUORVEL_INFO(logger, report.str());
  // The dropped results are written out in full at debug level only; the report above gives just
  // their q-value and rule name.
  if (found > kept && logger.isEnabledFor(DEBUG)) {
    std::ostringstream dropped;
    dropped << "The dropped rules would have lead to following connections: ";
    for (std::size_t i = kept; i < found; ++i) dropped << "\n" << m_results[i];
    QUORVEL_DEBUG(logger, dropped.str());
  }
}

}  // namespace Quorvel
