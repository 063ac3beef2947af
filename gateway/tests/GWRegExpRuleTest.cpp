/*
 * Builds routing rules from XML text, routes call legs through them and checks what a caller sees:
 * whether the rule fires, what its out legs carry, and what is reported or logged on failure. The
 * tests get their rules from the fixture's makeRule, which parses one rule element and hands it to
 * GWRegExpRule::make with the engines and routing variables. The engine table and the last error
 * text are fixture state, so m_strError has to be read before the next makeRule call replaces it.
 * Larger tests loop over tables whose rows pair a rule or expression with its expected outcome.
 */
#include "GWRegExpRule.h"

#include <libxml/parser.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RoutingTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// Has to equal the name the rule logs under: LogCapture is opened on this name, and the tests
// compare exact message counts and texts.
const char* const RULE_LOGGER = "quorvel.gw.routing.RoutingRule";

RoutingVarHash twoHostAddresses() { return {{"GW_HOST_IP", {"10.0.0.1", "10.0.0.2"}}, {"GW_SIP_PORT", {"5060"}}}; }

// One rule made from a rule element, as the engines make them.
class RegExpRuleTest : public ::testing::Test {
protected:
  // Returns a null rule when make refuses the element, with the reason left in m_strError. Callers
  // check for null before they route.
  GWRoutingRulePtr makeRule(const std::string& ruleElement, const RoutingVarHash& vars = twoHostAddresses()) {
    const std::string text = "<routing_rules>" + ruleElement + "</routing_rules>";
    OwnedXmlDoc doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET));
    EXPECT_TRUE(doc) << text;
    // EXPECT_TRUE records the failure but carries on, and the ASSERT macros cannot be used here
    // because they return no value. This return keeps a null document from being read below.
    if (!doc) return GWRoutingRulePtr();
    XmlErrorList errors;
    const GWRegExpRule::RoutingRulesPtr root(
        new xml_rules_routing_rules(doc.get(), xmlDocGetRootElement(doc.get()), errors));
    // A complaint from reading the element fails the test here, so the reasons found in m_strError
    // come from make and not from a malformed test rule.
    EXPECT_TRUE(errors.empty()) << text;
    // Several rules are made in one loop. Without the reset, a row that expects no error would be
    // compared with the text of the rule before it.
    m_strError.clear();
    return GWRegExpRule::make(Logger(), m_engines, *root->rule.at(0), vars, root, m_strError);
  }

  // Handed over at each makeRule call, so a test can replace an entry and see the effect on the
  // next rule it makes.
  OutLegEngineHash m_engines = sipAndPstnEngines();
  std::string m_strError;
};

// Fires when the leg's host is one of this host's addresses.
const char* const HOST_RULE = R"XML(<rule name="r" outbound_interface="sip">
    <condition param="sip.in.host" expr="^GW_HOST_IP$"/><out_leg name="o"/></rule>)XML";

// One row of the matching table. Only the parameters listed in out are compared, so a leg may
// carry others unnoticed, and out is not looked at when fires is false.
struct RouteCase {
  const char* title;
  const char* rule;
  NamedTexts in;
  bool fires;
  NamedTexts out;   // parameters of the first out leg
};

}  // namespace

// Captures are numbered across the conditions in their order. With a = "n123" and b = "42xyz", %1
// is "123" and %2 is "xyz", so "%2-%1" gives "xyz-123". One past the last capture, %3 gives
// "invalid_index", whereas %7 reads back as an empty text. %0 joins the captures with the
// separator word and ends in "invalid_index". A condition met through UNDEF takes no number, so
// the next condition's capture is still %1.
TEST_F(RegExpRuleTest, MatchingCapturesAndOutLegParameters) {
  // Out leg parameters come in layers: those of the in leg are copied, then the rule's own replace
  // them by name, so a = "1" becomes "replaced" while b = "2" stays. The media direction is
  // "sendrecv" unless media_type says otherwise, and an explicit media.rtp.stream1 parameter wins
  // over media_type for that stream alone. An except expression is searched in the same value as
  // expr: "5551" meets "^555" but is rejected because "1$" is found too.
  const RouteCase cases[] = {
      {"anchored DNIS", R"XML(<rule name="r" outbound_interface="pstn">
         <condition param="pstn.in.dnis" expr="^555(\d{4})$"/>
         <out_leg name="o"><param name="pstn.out.phoneNumber" expr="9%1"/></out_leg></rule>)XML",
       {{"pstn.in.dnis", "5551234"}}, true, {{"pstn.out.phoneNumber", "91234"}, {"pstn.in.dnis", "5551234"}}},
      {"anchored DNIS with a leading 0", R"XML(<rule name="r" outbound_interface="pstn">
         <condition param="pstn.in.dnis" expr="^555(\d{4})$"/><out_leg name="o"/></rule>)XML",
       {{"pstn.in.dnis", "05551234"}}, false, {}},
      {"unanchored DNIS with a leading 0", R"XML(<rule name="r" outbound_interface="pstn">
         <condition param="pstn.in.dnis" expr="555(\d{4})"/>
         <out_leg name="o"><param name="pstn.out.phoneNumber" expr="9%1"/></out_leg></rule>)XML",
       {{"pstn.in.dnis", "05551234"}}, true, {{"pstn.out.phoneNumber", "91234"}}},
      {"references of two conditions", R"XML(<rule name="r" outbound_interface="sip">
         <condition param="a" expr="(\d+)"/><condition param="b" expr="([a-z]+)"/>
         <out_leg name="o"><param name="x" expr="%2-%1"/><param name="y" expr="%3"/>
         <param name="z" expr="[%0]"/><param name="w" expr="%7"/></out_leg></rule>)XML",
       {{"a", "n123"}, {"b", "42xyz"}}, true,
       {{"x", "xyz-123"}, {"y", "invalid_index"}, {"z", "[123ATOM_SEPARATORxyzATOM_SEPARATORinvalid_index]"}, {"w", ""}}},
      {"UNDEF holds for an absent parameter and captures nothing", R"XML(<rule name="r" outbound_interface="sip">
         <condition param="missing" expr="UNDEF"/><condition param="b" expr="([a-z]+)"/>
         <out_leg name="o"><param name="x" expr="%1"/></out_leg></rule>)XML",
       {{"b", "abc"}}, true, {{"x", "abc"}}},
      {"an absent parameter fails any other expression", R"XML(<rule name="r" outbound_interface="sip">
         <condition param="missing" expr=".*"/><out_leg name="o"/></rule>)XML",
       {{"b", "abc"}}, false, {}},
      {"UNDEF is an ordinary expression for a present parameter", R"XML(<rule name="r" outbound_interface="sip">
         <condition param="b" expr="UNDEF"/><out_leg name="o"/></rule>)XML",
       {{"b", "abc"}}, false, {}},
      {"an exception found rejects the match", R"XML(<rule name="r" outbound_interface="sip">
         <condition param="d" expr="^555" except="1$"/><out_leg name="o"/></rule>)XML",
       {{"d", "5551"}}, false, {}},
      {"an exception not found leaves the match", R"XML(<rule name="r" outbound_interface="sip">
         <condition param="d" expr="^(555)" except="1$"/><out_leg name="o"><param name="x" expr="%1"/></out_leg></rule>)XML",
       {{"d", "5552"}}, true, {{"x", "555"}}},
      {"the first host address", HOST_RULE,
       {{"sip.in.host", "10.0.0.1"}}, true, {}},
      {"the second host address", HOST_RULE,
       {{"sip.in.host", "10.0.0.2"}}, true, {}},
      {"no host address", HOST_RULE,
       {{"sip.in.host", "10.0.0.3"}}, false, {}},
      {"variables in a parameter take their first value", R"XML(<rule name="r" outbound_interface="sip">
         <out_leg name="o"><param name="sip.out.via" expr="GW_HOST_IP:GW_SIP_PORT"/></out_leg></rule>)XML",
       {}, true, {{"sip.out.via", "10.0.0.1:5060"}}},
      {"no condition: every in-leg parameter is copied", R"XML(<rule name="r" outbound_interface="sip">
         <out_leg name="o"><param name="a" expr="replaced"/></out_leg></rule>)XML",
       {{"a", "1"}, {"b", "2"}}, true, {{"a", "replaced"}, {"b", "2"}, {"media.rtp.stream0", "sendrecv"}}},
      {"a rule parameter replaces the media direction", R"XML(<rule name="r" outbound_interface="sip">
         <out_leg name="o" media_type="sendonly"><param name="media.rtp.stream1" expr="x"/></out_leg>
         <out_leg name="p"/></rule>)XML",
       {}, true, {{"media.rtp.stream0", "sendonly"}, {"media.rtp.stream1", "x"}}},
      // The captured texts are taken as they are, separator word and line
      // ends included.
      {"captures holding the separator word", R"XML(<rule name="r" outbound_interface="sip">
         <condition param="a" expr="^(a)-(.*)$"/>
         <out_leg name="o"><param name="x" expr="%2|%1"/></out_leg></rule>)XML",
       {{"a", "a-bATOM_SEPARATORc"}}, true, {{"x", "bATOM_SEPARATORc|a"}}},
      {"captures holding a line end", R"XML(<rule name="r" outbound_interface="sip">
         <condition param="a" expr="^([^;]*);(.*)$"/>
         <out_leg name="o"><param name="pstn.out.phoneNumber" expr="9%1|%2"/></out_leg></rule>)XML",
       {{"a", "x\ny;z"}}, true, {{"pstn.out.phoneNumber", "9x\ny|z"}}},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.title);
    const GWRoutingRulePtr rule = makeRule(c.rule);
    ASSERT_FALSE(rule.isNull()) << m_strError;
    RoutingResult result;
    const CallLegInfoImpl in = legInfo(c.in);
    ASSERT_EQ(c.fires, rule->route(in, "call-1", result));
    // A rule that does not fire has no out leg to look at, and front() on an empty vector is
    // undefined.
    if (!c.fires) continue;
    EXPECT_STREQ("r", result.getRuleName());
    ASSERT_FALSE(result.empty());
    const CallLegInfo& out = *result.getRoutedLegInfoVector().front().getCallLegInfo();
    for (const auto& [name, value] : c.out) EXPECT_EQ(value, parameter(out, name)) << name;
  }
}

// Leg a names no interface and falls back to the rule's "sip", while leg b overrides it with
// "pstn". The recording media type makes both streams "sendonly", sets the redirect flag and still
// lets the in-leg parameters through.
TEST_F(RegExpRuleTest, OutLegsTakeTheirEngineMediaAndRecordingFlag) {
  const GWRoutingRulePtr rule = makeRule(R"XML(<rule name="r" outbound_interface="sip" qvalue="0.25">
      <out_leg name="a"/><out_leg name="b" outbound_interface="pstn" media_type="recording"/></rule>)XML");
  ASSERT_FALSE(rule.isNull());
  RoutingResult result;
  ASSERT_TRUE(rule->route(legInfo({{"a", "1"}}), "call-1", result));
  EXPECT_FLOAT_EQ(0.25f, result.getQValue());
  const RoutedLegInfoVector& legs = result.getRoutedLegInfoVector();
  ASSERT_EQ(2u, legs.size());
  EXPECT_EQ("sip", engineName(legs[0]));
  EXPECT_FALSE(legs[0].isRecordingLeg());
  EXPECT_EQ("pstn", engineName(legs[1]));
  EXPECT_TRUE(legs[1].isRecordingLeg());
  const CallLegInfo& recording = *legs[1].getCallLegInfo();
  EXPECT_EQ("sendonly", parameter(recording, "media.rtp.stream0"));
  EXPECT_EQ("sendonly", parameter(recording, "media.rtp.stream1"));
  // Starts as false so that the check after the call proves the parameter was read as true.
  bool redirect = false;
  EXPECT_TRUE(recording.getBoolParameter("media.rtp.stream0.redirectReceive", redirect));
  EXPECT_TRUE(redirect);
  EXPECT_EQ("1", parameter(recording, "a"));
}

// One rule object serves several calls, so GW_CALL_ID has to be expanded on each route. A value
// kept from the first call would make the second one fail.
TEST_F(RegExpRuleTest, CallIdIsThatOfTheCallBeingRouted) {
  const GWRoutingRulePtr rule = makeRule(R"XML(<rule name="r" outbound_interface="sip">
      <condition param="id" expr="GW_CALL_ID"/>
      <out_leg name="o"><param name="sip.out.callId" expr="GW_CALL_ID"/></out_leg></rule>)XML");
  ASSERT_FALSE(rule.isNull());
  for (const char* callId : {"first-call", "second-call"}) {
    RoutingResult result;
    ASSERT_TRUE(rule->route(legInfo({{"id", callId}}), callId, result));
    EXPECT_EQ(callId, parameter(*result.getRoutedLegInfoVector().front().getCallLegInfo(), "sip.out.callId"));
  }
  // The leg still carries "first-call" while the call is "third-call": the condition compares with
  // the current call only, not with ids seen before.
  RoutingResult result;
  EXPECT_FALSE(rule->route(legInfo({{"id", "first-call"}}), "third-call", result));
}

// The reasons are compared whole, trailing blank included. Both ends of the qvalue range, 0.0 and
// 1.0, are accepted. An expression that cannot compile does not stop the rule from being made;
// compileFailure reports it, and routing logs it.
TEST_F(RegExpRuleTest, InitializeRefusesInvalidRecordsWithTheirReason) {
  const struct {
    const char* rule;
    const char* error;
  } cases[] = {
      {R"XML(<rule name="r" outbound_interface="h323"><out_leg name="o"/></rule>)XML",
       "h323 : unknown outbound_interface for rule r. "},
      {R"XML(<rule name="r" outbound_interface="sip"/>)XML", "Rule r is invalid because it does not have any out_leg tag. "},
      {R"XML(<rule name="r" outbound_interface="sip"><out_leg name="o" outbound_interface="x"/></rule>)XML",
       "Rule r is invalid because an outbound_interface is invalid. "},
      {R"XML(<rule name="r" outbound_interface="sip"><out_leg name="o"><param name="" expr="x"/></out_leg></rule>)XML",
       "rule r is invalid because a name is empty. "},
      {R"XML(<rule name="r" outbound_interface="sip"><out_leg name="o"><param name="n"/></out_leg></rule>)XML",
       "Rule r is invalid because an expr is empty. "},
      {R"XML(<rule name="r" outbound_interface="sip" qvalue="1.5"><out_leg name="o"/></rule>)XML",
       "Rule r is invalid because its qvalue is not in [0.0,1.0]. "},
      {R"XML(<rule name="r" outbound_interface="sip" qvalue="-0.1"><out_leg name="o"/></rule>)XML",
       "Rule r is invalid because its qvalue is not in [0.0,1.0]. "},
      {R"XML(<rule name="r" outbound_interface="sip" qvalue="0.0"><out_leg name="o"/></rule>)XML", ""},
      {R"XML(<rule name="r" outbound_interface="sip" qvalue="1.0"><out_leg name="o"/></rule>)XML", ""},
      {R"XML(<rule name="r" outbound_interface="sip"><condition param="p" expr="(unbalanced"/><out_leg name="o"/></rule>)XML",
       ""},
  };
  for (const auto& c : cases) {
    const GWRoutingRulePtr rule = makeRule(c.rule);
    // An empty expected error means the rule must exist, and any other text means it must be null.
    EXPECT_EQ(std::string(c.error).empty(), !rule.isNull()) << c.rule;
    EXPECT_EQ(c.error, m_strError) << c.rule;
  }
  // The name "sip" is still known but its engine is null, which gives another reason than an
  // unknown interface. This comes after the loop because the rows above need a working "sip"
  // entry.
  m_engines["sip"] = OutLegEnginePtr();
  EXPECT_TRUE(makeRule(R"XML(<rule name="r" outbound_interface="sip"><out_leg name="o"/></rule>)XML").isNull());
  EXPECT_EQ("Rule r is invalid because the OutLegEngine is null. ", m_strError);
}

// Validation asks each rule whether its expressions compile: the reason
// names the rule, the expression and the compiler's text.
TEST_F(RegExpRuleTest, CompileFailureNamesTheExpressionThatCannotCompile) {
  // The expected texts are beginnings only. The GW_HOST_IP{2,1} row stops before the compiler's
  // wording, and shows that the reason quotes the expression as written in the rule, not as
  // expanded.
  const struct {
    const char* condition;
    const char* failure;
  } cases[] = {
      {R"XML(<condition param="p" expr="(unbalanced"/>)XML",
       "Rule r is invalid because the expression \"(unbalanced\" of its condition on p does not compile: Unmatched "
       "marking parenthesis"},
      {R"XML(<condition param="q" expr="^1" except="[9"/>)XML",
       "Rule r is invalid because the expression \"[9\" of its condition on q does not compile: Unmatched ["},
      // The routing variables are expanded first, as routing does.
      {R"XML(<condition param="h" expr="^GW_HOST_IP{2,1}$"/>)XML",
       "Rule r is invalid because the expression \"^GW_HOST_IP{2,1}$\" of its condition on h does not compile: "},
      {R"XML(<condition param="h" expr="^GW_HOST_IP:GW_SIP_PORT$" except="GW_CALL_ID"/>)XML", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    const GWRoutingRulePtr rule = makeRule(std::string(R"XML(<rule name="r" outbound_interface="sip">)XML") +
                                           c.condition + "<out_leg name='o'/></rule>");
    ASSERT_FALSE(rule.isNull()) << m_strError;
    // compileFailure is called on the concrete class. Casting to a reference throws std::bad_cast
    // if make ever returns another kind of rule, where a pointer cast would give null.
    const std::string failure = dynamic_cast<const GWRegExpRule&>(*rule).compileFailure();
    // Each text begins with the empty string, so the prefix check below would pass for a row that
    // expects no failure. Emptiness is therefore compared on its own.
    EXPECT_EQ(std::string(c.failure).empty(), failure.empty()) << failure;
    EXPECT_EQ(0u, failure.rfind(c.failure, 0)) << failure;
  }
}

// An expression that does not compile, or a search the engine gives up on:
// one ERROR, the rule does not fire, and it is routed as usual afterwards.
TEST_F(RegExpRuleTest, FailedSearchesAreLoggedAndTheRuleGoesOn) {
  // In the second row, 64 times "x" without a "y" can be split between the nested repeats in a
  // huge number of ways, so the search is abandoned. The later value "xxy" matches at once, which
  // shows that giving up is not remembered against the expression.
  const struct {
    const char* expression;
    std::string failingValue;
    const char* error;
    const char* laterValue;
    bool laterFires;
  } cases[] = {
      {"(unbalanced", "x", "GWRegExpRule::route Regexx::CompileException Unmatched marking parenthesis", nullptr, false},
      {"(x+x+)+y", std::string(64, 'x'), "GWRegExpRule::route gave up searching expr \"(x+x+)+y\"", "xxy", true},
  };
  for (const auto& c : cases) {
    const GWRoutingRulePtr rule = makeRule(std::string("<rule name='r' outbound_interface='sip'><condition param='p' expr='") +
                                           c.expression + "'/><out_leg name='o'/></rule>");
    ASSERT_FALSE(rule.isNull()) << m_strError;
    // Opened once the rule exists, so the count covers messages from routing alone.
    LogCapture log(RULE_LOGGER, ERROR);
    RoutingResult result;
    EXPECT_FALSE(rule->route(legInfo({{"p", c.failingValue.c_str()}}), "call-1", result));
    const std::vector<std::string> errors = log.messages(ERROR);
    ASSERT_EQ(1u, errors.size()) << c.expression;
    EXPECT_EQ(0u, errors[0].rfind(c.error, 0)) << errors[0];
    // Without the parameter there is nothing to search, with another value
    // the expression serves again.
    const NamedTexts later = c.laterValue != nullptr ? NamedTexts{{"p", c.laterValue}} : NamedTexts{};
    EXPECT_EQ(c.laterFires, rule->route(legInfo(later), "call-2", result)) << c.expression;
    // The capture still holds the first message, so a count of one means the second route logged
    // no further ERROR.
    EXPECT_EQ(1u, log.messages(ERROR).size()) << c.expression;
  }
}

// Each address is tried in order until one is accepted.
TEST_F(RegExpRuleTest, HostAddressesAreTriedInOrder) {
  const GWRoutingRulePtr rule = makeRule(R"XML(<rule name="r" outbound_interface="sip">
      <condition param="h" expr="^GW_HOST_IP$"/><out_leg name="o"/></rule>)XML");
  ASSERT_FALSE(rule.isNull());
  LogCapture log(RULE_LOGGER, DEBUG);
  RoutingResult result;
  EXPECT_TRUE(rule->route(legInfo({{"h", "10.0.0.2"}}), "call-1", result));
  std::vector<std::string> tried;
  // Other DEBUG messages may come in between; only the search attempts are kept, in the order they
  // were logged.
  for (const std::string& line : log.messages(DEBUG))
    if (line.rfind("Looking for expr", 0) == 0) tried.push_back(line);
  EXPECT_EQ((std::vector<std::string>{"Looking for expr \"^10.0.0.1$\" in value \"10.0.0.2\" (callinfo parameter h)",
                                      "Looking for expr \"^10.0.0.2$\" in value \"10.0.0.2\" (callinfo parameter h)"}),
            tried);
}

// A condition is tried once for each host address, so with an empty list even ".*", which does not
// mention the address, cannot hold. An out leg parameter that needs the address is skipped with an
// ERROR, and the rule still fires.
TEST_F(RegExpRuleTest, WithoutHostAddressConditionsFailAndParametersReportTheirExpression) {
  const RoutingVarHash noAddress{{"GW_HOST_IP", {}}, {"GW_SIP_PORT", {"5060"}}};
  const GWRoutingRulePtr conditional = makeRule(R"XML(<rule name="r" outbound_interface="sip">
      <condition param="h" expr=".*"/><out_leg name="o"/></rule>)XML",
                                                noAddress);
  const GWRoutingRulePtr unconditional = makeRule(R"XML(<rule name="r" outbound_interface="sip">
      <out_leg name="o"><param name="sip.out.host" expr="GW_HOST_IP"/></out_leg></rule>)XML",
                                                  noAddress);
  ASSERT_FALSE(conditional.isNull());
  ASSERT_FALSE(unconditional.isNull());
  LogCapture log(RULE_LOGGER, ERROR);
  RoutingResult result;
  EXPECT_FALSE(conditional->route(legInfo({{"h", "x"}}), "call-1", result));
  ASSERT_TRUE(unconditional->route(legInfo({{"sip.out.host", "kept"}}), "call-1", result));
  // Covers both routes: the condition that failed for lack of an address added no ERROR of its
  // own.
  EXPECT_EQ((std::vector<std::string>{"Error calling expandExpression for GW_HOST_IP"}), log.messages(ERROR));
  // The failed expansion leaves the value copied from the in leg in place instead of blanking it.
  EXPECT_EQ("kept", parameter(*result.getRoutedLegInfoVector().front().getCallLegInfo(), "sip.out.host"));
}
