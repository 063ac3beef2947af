/*
 * Turns one rule record into routed legs for a call. initialize() checks the record and must
 * succeed before route() or compileFailure(), which use the record without testing it. route()
 * sets the call id variable, lets every condition search its parameter and append its captures to
 * one list, then builds a leg per out leg from that list. Conditions and leg parameters both go
 * through expandExpression(), and the scratch members are overwritten on every call, so nothing in
 * them outlives a routing.
 */
#include "GWRegExpRule.h"

#include <memory>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/StringUtils>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(routingRuleLogger, "quorvel.gw.routing.RoutingRule")

namespace Quorvel {

namespace {

const char* const CALL_ID_VAR = "GW_CALL_ID";
const char* const UNDEFINED_PARAMETER = "UNDEF";
const char* const ATOM_SEPARATOR = "ATOM_SEPARATOR";
const char* const INVALID_INDEX = "invalid_index";

// Why a rule record cannot make a rule, or nothing when it can. The
// conditions are checked when they are used.
std::string invalidRuleReason(const xml_rules_rule& rule, const OutLegEngineHash& engines) {
  const std::string& name = rule.name;
  // Only the name is looked up. An engine registered under it as null passes here and is refused
  // at the end of initialize().
  if (engines.count(rule.outbound_interface) == 0)
    return rule.outbound_interface + " : unknown outbound_interface for rule " + name + ". ";
  if (rule.out_leg.empty()) return "Rule " + name + " is invalid because it does not have any out_leg tag. ";
  for (const auto& outLeg : rule.out_leg) {
    // An out leg may leave its interface empty: addRoutedLeg() then gives it the rule's own
    // engine.
    if (!outLeg->outbound_interface.empty() && engines.count(outLeg->outbound_interface) == 0)
      return "Rule " + name + " is invalid because an outbound_interface is invalid. ";
    for (const auto& param : outLeg->param) {
      if (param->name.empty()) return "rule " + name + " is invalid because a name is empty. ";
      if (param->expr.empty()) return "Rule " + name + " is invalid because an expr is empty. ";
    }
  }
  // The negated range also refuses NaN, for which both comparisons are false; 0.0 and 1.0
  // themselves pass.
  if (!(rule.qvalue >= 0.0f && rule.qvalue <= 1.0f))
    return "Rule " + name + " is invalid because its qvalue is not in [0.0,1.0]. ";
  return "";
}

}  // namespace

GWRegExpRule::GWRegExpRule() : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(routingRuleLogger())) {
  TraceScope scope(getLogger(), "GWRegExpRule ctor");
}

GWRegExpRule::~GWRegExpRule() {
  TraceScope scope(getLogger(), "GWRegExpRule dtor");
}

bool GWRegExpRule::initialize(const OutLegEngineHash& outLegEngines, LimitedObjPtr<xml_rules_rule> in_pXmlRule,
                              const RoutingVarHash& routingVars, RoutingRulesPtr xmlRoutingRules,
                              std::string& errorText) {
  if (in_pXmlRule.isNull()) {
    Assertion(false, "! in_pXmlRule.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  std::string reason = invalidRuleReason(*in_pXmlRule, outLegEngines);
  if (reason.empty()) {
    m_outLegEngineHash = outLegEngines;
    m_pXmlRule = in_pXmlRule;
    // at() cannot throw here, because the check above found this key.
    m_pOutLegEngine = outLegEngines.at(in_pXmlRule->outbound_interface);
    m_routingVarHash = routingVars;
    m_pXmlRoutingRules = xmlRoutingRules;
    // Matchers are found by the condition's index, so both lists have the length of the condition
    // list, even where a condition has no exception.
    m_conditionMatchers.assign(in_pXmlRule->condition.size(), regexx::Regexx());
    m_exceptionMatchers.assign(in_pXmlRule->condition.size(), regexx::Regexx());
    // The members are already set when this test fails, so a false return can leave a filled rule
    // behind; make() destroys it.
    if (!m_pOutLegEngine.isNull()) return true;
    reason = "Rule " + in_pXmlRule->name + " is invalid because the OutLegEngine is null. ";
  }
  errorText = reason;
  QUORVEL_DEBUG(getLogger(), errorText);
  return false;
}

GWRoutingRulePtr GWRegExpRule::make(const Logger& builderLogger, const OutLegEngineHash& outLegEngines,
                                    xml_rules_rule& record, const RoutingVarHash& routingVars,
                                    const RoutingRulesPtr& xmlRoutingRules, std::string& errorText) {
  QUORVEL_DEBUG(builderLogger, "Instantiating rule with name: " << record.name);
  // The unique_ptr owns the rule until initialize() has succeeded; only then does release() pass
  // it to the counted pointer.
  std::unique_ptr<GWRegExpRule> rule(new GWRegExpRule);
  if (!rule->initialize(outLegEngines, &record, routingVars, xmlRoutingRules, errorText)) return GWRoutingRulePtr();
  return GWRoutingRulePtr(rule.release());
}

const char* GWRegExpRule::getName() const {
  // The text belongs to the record, so the caller must not keep the pointer longer than the rule.
  return m_pXmlRule.isNull() ? "" : m_pXmlRule->name.c_str();
}

bool GWRegExpRule::route(const CallLegInfo& inLeg, const char* callId, RoutingResult& result) const {
  TraceScope scope(getLogger(), "GWRegExpRule::route");
  // Set before anything is expanded, so conditions and leg parameters can both name the call id.
  // It replaces the id of the previous call. A null id becomes one empty value rather than no
  // value, because a variable without values would leave every expression without expansions.
  m_routingVarHash[CALL_ID_VAR].assign(1, callId != nullptr ? callId : "");
  result.clear();
  try {
    // The legs are built only after all conditions hold, since their "%k" groups need the complete
    // list of captures.
    return ruleMatches(inLeg) && buildRoutingResult(inLeg, m_vCondMatches, result);
  } catch (const regexx::Regexx::CompileException& e) {
    QUORVEL_ERROR(getLogger(), "GWRegExpRule::route Regexx::CompileException " << e.what());
    // An expression that does not compile counts as a rule that does not match, so the exception
    // goes no further than this rule.
    return false;
  }
}

std::string GWRegExpRule::compileFailure() const {
  regexx::Regexx compiler;
  StringVector expansions;
  for (const auto& condition : m_pXmlRule->condition) {
    for (const std::string* expression : {&condition->expr, &condition->except}) {
      // An empty exception means that there is none, as in conditionHolds().
      if (expression->empty()) continue;
      expandExpression(*expression, expansions);
      for (const std::string& expansion : expansions) {
        try {
          // Searching an empty text is enough to have the expression compiled; the search result
          // is of no interest.
          compiler.exec("", expansion);
        } catch (const regexx::Regexx::CompileException& e) {
          return "Rule " + m_pXmlRule->name + " is invalid because the expression \"" + *expression +
                 "\" of its condition on " + condition->param + " does not compile: " + e.what() + ". ";
        }
      }
    }
  }
  return "";
}

bool GWRegExpRule::ruleMatches(const CallLegInfo& inLeg) const {
  TraceScope scope(getLogger(), "GWRegExpRule::ruleMatches");
  // conditionHolds() appends, so captures left by an earlier call would shift the "%k" numbers.
  m_vCondMatches.clear();
  // Conditions are joined by "and" and the first that fails ends the search. A rule without
  // conditions matches every call.
  for (std::size_t index = 0; index < m_pXmlRule->condition.size(); ++index) {
    const auto& condition = m_pXmlRule->condition[index];
    const std::string& strParamName = condition->param;
    if (strParamName.empty()) {
      Assertion(false, "! strParamName.empty()", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    std::string value;
    if (!inLeg.getStringParameter(strParamName.c_str(), value)) {
      QUORVEL_DEBUG(getLogger(), "String parameter " << strParamName << " not present in callinfo");
      // "UNDEF" as the whole expression accepts a missing parameter. It adds no captures: if the
      // first condition captures two texts and the second is such a one, the third condition's
      // first capture is "%3". When the parameter is present, "UNDEF" is searched in its value
      // like other expressions.
      if (condition->expr == UNDEFINED_PARAMETER) continue;
      return false;
    }
    if (!conditionHolds(index, value)) return false;
  }
  QUORVEL_DEBUG(getLogger(), "Rule " << getName() << " matches");
  return true;
}

bool GWRegExpRule::conditionHolds(std::size_t index, const std::string& value) const {
  const xml_rules_condition& condition = *m_pXmlRule->condition[index];
  regexx::Regexx& matcher = m_conditionMatchers[index];
  const std::string& name = condition.param;
  expandExpression(condition.expr, m_vExprExpansions);
  // The expansions are alternatives: the first one found, with no exception against it, settles
  // the condition, and only its captures are kept.
  for (const std::string& expansion : m_vExprExpansions) {
    QUORVEL_DEBUG(getLogger(), "Looking for expr \"" << expansion << "\" in value \"" << value
                                                     << "\" (callinfo parameter " << name << ")");
    if (!found(matcher, value, expansion)) {
      QUORVEL_DEBUG(getLogger(), "Expr \"" << expansion << "\" in value \"" << value << "\" (callinfo parameter "
                                           << name << ") : NO MATCH");
      continue;
    }
    QUORVEL_DEBUG(getLogger(), "Expr \"" << expansion << "\" in value \"" << value << "\" (callinfo parameter "
                                         << name << ") : MATCH!");
    // The exception is searched in the whole value, not in the text just matched. Its outcome does
    // not depend on the expansion, so once it applies the remaining expansions cannot save the
    // condition.
    if (!condition.except.empty() && exceptionFound(index, value)) continue;
    // found() returned true, so there is at least one match; if there are more, only the first
    // gives captures.
    const std::vector<std::string>& atoms = matcher.matches().front().atoms;
    m_vCondMatches.insert(m_vCondMatches.end(), atoms.begin(), atoms.end());
    return true;
  }
  return false;
}

bool GWRegExpRule::exceptionFound(std::size_t index, const std::string& value) const {
  const xml_rules_condition& condition = *m_pXmlRule->condition[index];
  // A list of its own, because the caller is still looping over m_vExprExpansions.
  StringVector exceptions;
  expandExpression(condition.except, exceptions);
  for (const std::string& exception : exceptions) {
    QUORVEL_DEBUG(getLogger(), "Looking for exception expr \"" << exception << "\" in value \"" << value
                                                               << "\" (callinfo parameter " << condition.param << ")");
    // The exception has a separate matcher: the caller reads the captures from the condition's
    // matcher after this search, which would otherwise have replaced them.
    if (found(m_exceptionMatchers[index], value, exception)) return true;
  }
  return false;
}

bool GWRegExpRule::found(regexx::Regexx& matcher, const std::string& value, const std::string& expression) const {
  if (matcher.exec(value, expression) > 0) return true;
  if (!matcher.gaveUp().empty())
    QUORVEL_ERROR(getLogger(), "GWRegExpRule::route gave up searching expr \"" << expression << "\" in value \""
                                                                               << value << "\": " << matcher.gaveUp());
  return false;
}

bool GWRegExpRule::expandExpression(const std::string& expr, StringVector& expansions) const {
  TraceScope scope(getLogger(), "GWRegExpRule::expandExpression");
  expansions.assign(1, expr);
  StringVector expanded;
  // Each pass replaces one variable in all texts so far, giving every combination of values. With
  // A = {1, 2} visited before B = {x, y}, "A-B" becomes "1-B", "2-B" and then "1-x", "2-x", "1-y",
  // "2-y". A value that contains the name of a variable visited later is expanded in turn.
  for (const auto& [variable, values] : m_routingVarHash) {
    expanded.clear();
    for (std::size_t i = 0; i < values.size(); ++i) {
      QUORVEL_TRACE(getLogger(), "Expending RoutingVar: " << variable << " using value: " << values[i]);
      for (const std::string& text : expansions) {
        // A text without the variable is kept once: its copies would only
        // repeat the same search.
        if (text.find(variable) == std::string::npos) {
          if (i == 0) expanded.push_back(text);
          continue;
        }
        std::string replaced = text;
        expanded.push_back(std::move(strFindAndReplace(variable, values[i], replaced)));
      }
    }
    // A variable without values leaves this list empty, even when the expression does not name it.
    // A condition then has nothing to search and fails, and a leg parameter is left unset.
    expansions.swap(expanded);
  }
  return true;
}

bool GWRegExpRule::buildRoutingResult(const CallLegInfo& inLeg, const StringVector& condMatches,
                                      RoutingResult& result) const {
  TraceScope scope(getLogger(), "GWRegExpRule::buildRoutingResult");
  // "%k" of a parameter's expression: group 0 is every capture joined by
  // the separator and ending in "invalid_index", group k the k-th capture,
  // group n+1 "invalid_index". The captured texts are taken as they are,
  // whatever they hold.
  m_ossAtomStr.str("");
  // Group 0 is reserved now and filled once all captures are joined. Captures "12" and "34" give
  // group 0 "12ATOM_SEPARATOR34ATOM_SEPARATORinvalid_index", group 1 "12", group 2 "34" and group
  // 3 "invalid_index". Without captures, groups 0 and 1 are both "invalid_index".
  std::vector<std::string> groups(1);
  for (const std::string& capture : condMatches) {
    m_ossAtomStr << capture << ATOM_SEPARATOR;
    groups.push_back(capture);
  }
  m_ossAtomStr << INVALID_INDEX;
  groups.push_back(INVALID_INDEX);
  groups.front() = m_ossAtomStr.str();

  result.clear();
  for (const auto& outLeg : m_pXmlRule->out_leg) {
    // One leg that cannot be built fails the whole rule. The result may then hold the legs added
    // so far, so it counts only when true is returned.
    if (!addRoutedLeg(inLeg, *outLeg, groups, result)) return false;
  }
  const float qvalue = m_pXmlRule->qvalue;
  // The rule points to the record instead of copying it, so the range is tested again at use. NaN
  // fails this first test.
  if (!(qvalue >= 0.0f)) {
    Assertion(false, "qvalue >= 0.0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!(qvalue <= 1.0f)) {
    Assertion(false, "qvalue <= 1.0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  result.setQValue(qvalue);
  result.setRuleName(getName());
  QUORVEL_DEBUG(getLogger(), "Using Q value of " << qvalue);
  // front() needs at least one leg: initialize() refuses a record without out legs, and each
  // successful addRoutedLeg() adds one.
  QUORVEL_DEBUG(getLogger(), "Resulting call info from matched rule \"" << getName() << "\": \n"
                                                                          << result.getRoutedLegInfoVector().front());
  return true;
}

bool GWRegExpRule::addRoutedLeg(const CallLegInfo& inLeg, const xml_rules_out_leg& outLeg,
                                const std::vector<std::string>& groups, RoutingResult& result) const {
  RoutedLegInfoVector& legs = result.getRoutedLegInfoVector();
  legs.emplace_back(inLeg, OutLegEnginePtr(), outLeg.media_type == xml_rules_out_leg::RECORDING);
  // This reference lasts only until the vector grows again, so the leg is completed here before
  // the next one is added.
  RoutedLegInfo& targetRoutedLegInfo = legs.back();
  if (targetRoutedLegInfo.getCallLegInfo().isNull()) return false;
  CallLegInfo& legInfo = *targetRoutedLegInfo.getCallLegInfo();
  // Media parameters come before the rule's own, so a rule parameter that sets the same name is
  // applied last.
  switch (outLeg.media_type) {
    case xml_rules_out_leg::SENDRECV:
      legInfo.addRtpSendReceiveParameters(0);
      break;
    case xml_rules_out_leg::SENDONLY:
      legInfo.addRtpSendOnlyParameters(0);
      break;
    case xml_rules_out_leg::RECORDING:
      legInfo.addRtpRecordingParameters();
      break;
    default:
      Assertion(false, "0", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
  }
  if (outLeg.outbound_interface.empty()) {
    targetRoutedLegInfo.setOutLegEngine(m_pOutLegEngine);
  } else {
    const auto engine = m_outLegEngineHash.find(outLeg.outbound_interface);
    // A name that is not found leaves the engine null, which the test at the end of this method
    // refuses.
    if (engine != m_outLegEngineHash.end()) targetRoutedLegInfo.setOutLegEngine(engine->second);
  }
  for (const auto& param : outLeg.param) {
    expandExpression(param->expr, m_vExprExpansions);
    if (m_vExprExpansions.empty()) {
      // No value to give: the parameter stays as the inbound leg had it.
      QUORVEL_ERROR(getLogger(), "Error calling expandExpression for " << param->expr);
      continue;
    }
    QUORVEL_DEBUG(getLogger(), "m_ossAtomStr=" << groups.front());
    QUORVEL_DEBUG(getLogger(), "m_vExprExpansions[0]=" << m_vExprExpansions.front());
    // Only the first expansion is used, that is, the first value of each variable. Variables are
    // replaced before the groups: with SITE = {a, b} and the capture "42", "%1-SITE" becomes
    // "%1-a" and then "42-a".
    const std::string strParamValue = regexx::Regexx::format(m_vExprExpansions.front(), groups);
    QUORVEL_DEBUG(getLogger(), "strParamValue=" << strParamValue);
    legInfo.setStringParameter(param->name.c_str(), strParamValue.c_str());
  }
  // This also stops an out leg whose own interface is registered with a null engine, as
  // initialize() tests only the rule's engine for null.
  if (targetRoutedLegInfo.getOutLegEngine().isNull()) {
    Assertion(false, "! targetRoutedLegInfo.getOutLegEngine().isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "RoutedLegInfo[" << legs.size() - 1 << "]=\n" << targetRoutedLegInfo);
  return true;
}

}  // namespace Quorvel
