// A routing rule read from one rule element of the routing-rules document:
// its conditions are regular expressions searched in the inbound leg's
// parameters, and its out legs are clones of the inbound leg with the
// rule's parameters set from expressions in which the routing variables
// are expanded and "%k" stands for the k-th text the conditions captured.
//
// route() works in scratch members, so one rule must be routed by one
// thread at a time (each engine routes on one thread).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <regexx/Regexx.h>

#include <quorvel/LimitedObjPtr>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/StaticMemAllocator>

#include "GWRoutingRule.h"
#include "xml_rules.h"

namespace Quorvel {

class GWRegExpRule : public virtual GWRoutingRule, public ObjectWithLogger<LoggingIdLogger> {
public:
  using RoutingRulesPtr = CountedObjPtr<xml_rules_routing_rules, ReferenceCount>;

  GWRegExpRule();
  ~GWRegExpRule() override;

  // Checks the rule record and takes a copy of the engines and variables;
  // the rule keeps the document alive. False with the reason in errorText.
  bool initialize(const OutLegEngineHash& outLegEngines, LimitedObjPtr<xml_rules_rule> in_pXmlRule,
                  const RoutingVarHash& routingVars, RoutingRulesPtr xmlRoutingRules, std::string& errorText);

  // A new rule for the record, or null with the reason in errorText; says
  // on the builder's logger which rule it makes.
  static GWRoutingRulePtr make(const Logger& builderLogger, const OutLegEngineHash& outLegEngines,
                               xml_rules_rule& record, const RoutingVarHash& routingVars,
                               const RoutingRulesPtr& xmlRoutingRules, std::string& errorText);

  bool route(const CallLegInfo& inLeg, const char* callId, RoutingResult& result) const override;
  // Empty without a rule record.
  const char* getName() const override;

  // Why an expression of a condition, or of its exception, cannot compile
  // as routing compiles it (with the routing variables expanded); empty
  // when every one compiles. Routing tolerates such a rule (it never
  // fires); a document to be validated does not.
  std::string compileFailure() const;

  QUORVEL_STATIC_MEM_ACCOUNT("GWRegExpRule")

private:
  bool ruleMatches(const CallLegInfo& inLeg) const;
  // The value's captures when some expansion of the condition is found in
  // it and no expansion of its exception is.
  bool conditionHolds(std::size_t index, const std::string& value) const;
  bool exceptionFound(std::size_t index, const std::string& value) const;
  // A search the regular-expression engine gives up on counts as no match.
  bool found(regexx::Regexx& matcher, const std::string& value, const std::string& expression) const;
  // Always true; a variable without values leaves no expansion.
  bool expandExpression(const std::string& expr, StringVector& expansions) const;
  bool buildRoutingResult(const CallLegInfo& inLeg, const StringVector& condMatches, RoutingResult& result) const;
  bool addRoutedLeg(const CallLegInfo& inLeg, const xml_rules_out_leg& outLeg, const std::vector<std::string>& groups,
                    RoutingResult& result) const;

  OutLegEngineHash m_outLegEngineHash;
  LimitedObjPtr<xml_rules_rule> m_pXmlRule;
  OutLegEnginePtr m_pOutLegEngine;
  RoutingRulesPtr m_pXmlRoutingRules;
  // Scratch space of route(); GW_CALL_ID is the call being routed.
  mutable RoutingVarHash m_routingVarHash;
  mutable StringVector m_vCondMatches;
  mutable StringVector m_vExprExpansions;
  mutable std::ostringstream m_ossAtomStr;
  // One matcher per condition and per exception: each keeps its compiled
  // expression from one call to the next while the expansion is the same.
  mutable std::vector<regexx::Regexx> m_conditionMatchers;
  mutable std::vector<regexx::Regexx> m_exceptionMatchers;
};

}  // namespace Quorvel
