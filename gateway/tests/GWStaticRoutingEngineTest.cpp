/*
 * Follows the static routing engine from an XML rules file to the answers of a session. A test
 * writes the rules into a temporary directory, configures the engine with parameters naming that
 * file, and asks a session for results one at a time. A recording callback turns them into rule
 * names or "failure" during the calls, so the lists can be compared straight afterwards. Out-leg
 * engines have to be added before configuring, because adding one later clears the rules. Log
 * captures are opened just before the step under test, which keeps messages from the preparation
 * out of the comparison.
 */
#include "GWStaticRoutingEngine.h"

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallInfoImpl>
#include <quorvel/ParameterHashMap>

#include "RoutingTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/TempDir.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

const char* const ENGINE_LOGGER = "quorvel.gw.StaticRoutingEngine";
// The caller's fault, on a logger that raises no alarm.
const char* const NO_RULE_LOGGER = "quorvel.peer.gw.routing.NoRuleMatches";

// Rules without conditions, so each fires for every call: name and q-value.
std::string rulesFiringAlways(const std::vector<std::pair<std::string, std::string>>& rules) {
  // The rules all name the interface "pstn", so the engine under test needs an out-leg engine of
  // that name. Names and q-values go into the XML unescaped.
  std::ostringstream text;
  text << "<routing_rules>";
  for (const auto& [name, qvalue] : rules)
    text << "<rule name='" << name << "' outbound_interface='pstn' qvalue='" << qvalue << "'><out_leg name='o'/></rule>";
  text << "</routing_rules>";
  return text.str();
}

// Lets a test build the expected log text from the very results the callback received.
std::string printed(const OutputStreamable& object) {
  std::ostringstream text;
  text << object;
  return text.str();
}

// An engine with "sip" and "pstn", configured from a rules file of the test.
class StaticEngineTest : public ::testing::Test {
protected:
  StaticEngineTest() {
    // Both engines are in place before any test configures, as configure() fails on an engine that
    // has none.
    for (const auto& [name, engine] : sipAndPstnEngines()) m_engine.addOutLegEngine(name.c_str(), engine);
  }

  // A configuration naming the test's rules file, with these parameters.
  ParameterHashMap* config(const NamedTexts& strings = {}, std::optional<int> maxMatches = std::nullopt) const {
    // The caller takes over the object, which the tests do by wrapping it in a TSHandle.
    auto* config = new ParameterHashMap;
    config->setStringParameter("quorvel.gw.staticRoutingEngine.RulesFile", rulesFile().c_str());
    for (const auto& [name, value] : strings) config->setStringParameter(name, value);
    // Without a value the parameter is left out altogether, which is a different case from setting
    // it to 0.
    if (maxMatches) config->setIntParameter("quorvel.gw.maxRoutingRulesMatches", *maxMatches);
    return config;
  }

  bool configure(const std::string& rules, const NamedTexts& strings = {}, std::optional<int> maxMatches = std::nullopt) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // configure() reads it. Opening it also discards the rules of an earlier call.
    std::ofstream(rulesFile()) << rules;
    return m_engine.configure(TSHandle<ROConfiguration>(config(strings, maxMatches)));
  }

  // What `asks` requests of one session answer.
  std::vector<std::string> answers(const CallLegInfoVector& inLegs, int asks,
                                   std::vector<RoutingResult>* results = nullptr) {
    std::vector<std::string> answers;
    // The callback refers to the vector above, so the session is declared after it and destroyed
    // first.
    const std::unique_ptr<RoutingEngineSession> session(
        m_engine.getNewSession(CallInfoImpl(), inLegs, new RecordingCallback(answers, results), "call-1"));
    EXPECT_NE(nullptr, session);
    // A request is expected to return true even when its answer is "failure"; the value does not
    // tell whether a rule was left.
    for (int i = 0; session && i < asks; ++i) EXPECT_TRUE(session->getRoutingResult());
    return answers;
  }
  // Wraps the parameters into a single in-leg. An empty list still gives one leg, only without
  // parameters, and not a call without legs.
  std::vector<std::string> answers(const NamedTexts& inLeg, int asks, std::vector<RoutingResult>* results = nullptr) {
    CallLegInfoVector legs;
    legs.emplace_back(legInfo(inLeg));
    return answers(legs, asks, results);
  }

  std::string rulesFile() const { return m_dir.file("routing-rules.xml"); }

  TempDir m_dir;
  // Declared before the engine, so the chosen addresses are in force when the engine is built and
  // until it is destroyed.
  HostAddresses m_host{{"10.0.0.1", "10.0.0.2"}};
  GWStaticRoutingEngine m_engine;
};

}  // namespace

TEST_F(StaticEngineTest, BestResultsFirstUpToTheMaximumThenFailures) {
  // All three rules fire but the maximum is 2, so 1.0 and 0.8 are kept in that order and 0.5 is
  // dropped. The third and fourth requests find nothing left, and a session goes on answering
  // "failure" once it has run out.
  ASSERT_TRUE(configure(rulesFiringAlways({{"low", "0.5"}, {"high", "1.0"}, {"mid", "0.8"}}), {}, 2));
  LogCapture log(ENGINE_LOGGER, DEBUG);
  std::vector<RoutingResult> results;
  EXPECT_EQ((std::vector<std::string>{"high", "mid", "failure", "failure"}), answers({{"a", "1"}}, 4, &results));
  ASSERT_EQ(2u, results.size());
  EXPECT_FLOAT_EQ(1.0f, results[0].getQValue());
  EXPECT_EQ((std::vector<std::string>{"call-id=call-1 ROUTING RESULT:\n3 RULE(S) FIRED, only the 2 highest priority "
                                      "ones will be kept, based on the value of parameter "
                                      "quorvel.gw.maxRoutingRulesMatches\nTrying:\n" +
                                      printed(results[0]) + "\n" + printed(results[1]) +
                                      "\nDropping:\n- q-value=0.5\tRule name=low"}),
            log.messages(INFO));
  // The debug text separates q-value and name with spaces, where the INFO message above has a tab.
  const std::string droppedHead =
      "call-id=call-1 The dropped rules would have lead to following connections: \n- q-value=0.5   Rule name=low";
  bool droppedShown = false;
  // rfind() with position 0 matches only at the start of the line. The rest of the message is left
  // unchecked, and other debug lines may surround it.
  for (const std::string& line : log.messages(DEBUG)) droppedShown |= line.rfind(droppedHead, 0) == 0;
  EXPECT_TRUE(droppedShown);
}

TEST_F(StaticEngineTest, MaximumBelowOneOrUnsetKeepsOneResult) {
  // For 0, -3 and no parameter at all, one result remains of the two that fire. The 99 only labels
  // the unset case in a failure message.
  for (const std::optional<int> maximum : {std::optional<int>(0), std::optional<int>(-3), std::optional<int>()}) {
    ASSERT_TRUE(configure(rulesFiringAlways({{"low", "0.5"}, {"high", "1.0"}}), {}, maximum));
    EXPECT_EQ((std::vector<std::string>{"high", "failure"}), answers({{"a", "1"}}, 2)) << maximum.value_or(99);
  }
}

TEST_F(StaticEngineTest, OneResultUnderALargerMaximumIsTriedAlone) {
  // Only the rule for a=1 fires, below the maximum of 5, so the log has neither the remark about
  // the maximum nor a "Dropping" part.
  ASSERT_TRUE(configure(R"XML(<routing_rules>
      <rule name="only" outbound_interface="sip"><condition param="a" expr="1"/><out_leg name="o"/></rule>
      <rule name="never" outbound_interface="sip"><condition param="a" expr="2"/><out_leg name="o"/></rule>
    </routing_rules>)XML",
                        {}, 5));
  LogCapture log(ENGINE_LOGGER, INFO);
  std::vector<RoutingResult> results;
  EXPECT_EQ((std::vector<std::string>{"only", "failure", "failure"}), answers({{"a", "1"}}, 3, &results));
  ASSERT_EQ(1u, results.size());
  EXPECT_EQ((std::vector<std::string>{"call-id=call-1 ROUTING RESULT:\n1 RULE(S) FIRED\nTrying:\n" +
                                      printed(results[0])}),
            log.messages(INFO));
}

// More results than a small sort keeps in order: equal q-values still come
// in the order the rules stand in the document.
TEST_F(StaticEngineTest, EqualQValuesKeepDocumentOrder) {
  const auto name = [](int i) { return std::string(1, 'r').append(std::to_string(i)); };
  std::vector<std::pair<std::string, std::string>> rules;
  std::vector<std::string> expected;
  // Odd numbers get 0.7 and even ones 0.5, so the expected order is r1, r3 up to r19, then r0, r2
  // up to r18. The two groups alternate in the document, so sorting has to move rules past each
  // other without disturbing the order inside a group.
  for (int i = 0; i < 20; ++i) rules.emplace_back(name(i), i % 2 != 0 ? "0.7" : "0.5");
  for (int parity : {1, 0})
    for (int i = parity; i < 20; i += 2) expected.push_back(name(i));
  expected.push_back("failure");
  ASSERT_TRUE(configure(rulesFiringAlways(rules), {}, 20));
  // Twenty results and one request more, which gives the closing "failure".
  EXPECT_EQ(expected, answers({{"a", "1"}}, 21));
}

TEST_F(StaticEngineTest, InLegsAreRoutedTogetherAndEachUnmatchedOneIsReported) {
  ASSERT_TRUE(configure(R"XML(<routing_rules>
      <rule name="one" outbound_interface="sip" qvalue="0.6"><condition param="d" expr="^1$"/><out_leg name="o"/></rule>
      <rule name="two" outbound_interface="sip" qvalue="0.9"><condition param="d" expr="^2$"/><out_leg name="o"/></rule>
    </routing_rules>)XML",
                        {}, 3));
  LogCapture engineLog(ENGINE_LOGGER, WARN);
  LogCapture log(NO_RULE_LOGGER, WARN);
  CallLegInfoVector legs;
  // The legs with d=1 and d=2 each match one rule and the leg with d=3 matches none. Results of
  // all legs are ranked together: "two" with 0.9 comes before "one" with 0.6, although its leg is
  // second.
  for (const char* dnis : {"1", "2", "3"}) legs.emplace_back(legInfo({{"d", dnis}}));
  EXPECT_EQ((std::vector<std::string>{"two", "one", "failure"}), answers(legs, 3));
  EXPECT_EQ((std::vector<std::string>{"call-id=call-1 No routing rule matches the attributes of the incoming call. "
                                      "The call will be rejected. Please review your rules if it is unexpected. "
                                      "Detailed Call Information: \nd=3"}),
            log.messages(WARN));
  // The unmatched leg is reported on the other logger only, so the engine's own logger stays
  // silent at this level.
  EXPECT_EQ(std::vector<std::string>{}, engineLog.messages(WARN));
}

TEST_F(StaticEngineTest, AnEngineAddedAfterConfigureClearsTheRules) {
  ASSERT_TRUE(configure(rulesFiringAlways({{"r", "1.0"}})));
  LogCapture log(ENGINE_LOGGER, INFO);
  LogCapture noRule(NO_RULE_LOGGER, INFO);
  // A second "sip" engine clears the rules even though the loaded rule goes to "pstn". Routing
  // then works as with no rules: a failure for the caller, plus a message on each of the two
  // loggers.
  m_engine.addOutLegEngine("sip", OutLegEnginePtr(new NamedOutLegEngine("sip")));
  EXPECT_EQ((std::vector<std::string>{"failure"}), answers({{"a", "1"}}, 1));
  EXPECT_EQ((std::vector<std::string>{"the routing engine rules are cleared because an OutLegEngine has been added",
                                      "call-id=call-1 ROUTING RESULT: NO RULE FIRED\n"}),
            log.messages());
  EXPECT_EQ((std::vector<std::string>{"call-id=call-1 No routing rule matches the attributes of the incoming call. "
                                      "The call will be rejected. Please review your rules if it is unexpected. "
                                      "Detailed Call Information: \na=1"}),
            noRule.messages());
}

TEST_F(StaticEngineTest, RulesFileFailures) {
  const std::string path = rulesFile();
  // Each case gives the file's content, with nullopt for no file at all, the exact error messages
  // in order, and the answers a session gives after the failed configure().
  const struct {
    const char* title;
    std::optional<std::string> document;
    std::vector<std::string> errors;
    std::vector<std::string> answers;
  } cases[] = {
      {"no file", std::nullopt,
       {"Error parsing file \"" + path + "\": file not found or not well-formed XML."}, {"failure"}},
      {"not well-formed", std::string("<routing_rules>"),
       {"Error parsing file \"" + path + "\": file not found or not well-formed XML."}, {"failure"}},
      {"element errors", std::string("<routing_rules><rule name='a' outbound_interface='sip'><out_leg name='o'/></rule>"
                                     "<rule name='b' qvalue='x' outbound_interface='sip'><out_leg name='o'/></rule>"
                                     "</routing_rules>"),
       {"There are 1 error(s) in routing rule file (" + path + ")\n\nrouting_rules failed to parse rule\n\n",
        "failed to load routing rules from " + path},
       {"failure"}},
      {"a rule that cannot be made", std::string("<routing_rules>"
                                                 "<rule name='a' outbound_interface='sip'><out_leg name='o'/></rule>"
                                                 "<rule name='b' outbound_interface='h323'><out_leg name='o'/></rule>"
                                                 "</routing_rules>"),
       {"h323 : unknown outbound_interface for rule b. ", "failed to initialize rule with name b",
        "failed to load routing rules from " + path},
       {"a", "failure"}},
      {"document type declaration",
       std::string("<!DOCTYPE routing_rules [<!ENTITY a 'sip'>]><routing_rules>"
                   "<rule name='a' outbound_interface='&a;'><out_leg name='o'/></rule></routing_rules>"),
       {"Error parsing file \"" + path + "\": document type declarations are not accepted."}, {"failure"}},
      {"wrong root", std::string("<rules/>"),
       {"GWStaticRoutingEngine::initFromConfig; Parsing error: xml_rules_routing_rules::parse() called on wrong xml node",
        "failed to load routing rules from " + path},
       {"failure"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Loads a working rule first. If a failed configure() left the previous rules in force,
    // "earlier" would turn up among the answers.
    ASSERT_TRUE(configure(rulesFiringAlways({{"earlier", "1.0"}})));
    // Removes the file just written, so that the case without a document really has none.
    std::remove(path.c_str());
    if (c.document) std::ofstream(path) << *c.document;
    LogCapture log(ENGINE_LOGGER, ERROR);
    // What remains after a failure depends on its kind. The unreadable q-value in rule "b" keeps
    // the valid rule "a" out as well, whereas an unknown interface in "b" still leaves "a" firing
    // although configure() returns false.
    EXPECT_FALSE(m_engine.configure(TSHandle<ROConfiguration>(config())));
    EXPECT_EQ(c.errors, log.messages(ERROR));
    EXPECT_EQ(c.answers, answers({{"a", "1"}}, static_cast<int>(c.answers.size())));
  }
}

TEST_F(StaticEngineTest, ConfigureNeedsAnEngineAndARulesFile) {
  GWStaticRoutingEngine bare;
  LogCapture log(ENGINE_LOGGER, ERROR);
  // These parameters lack the rules file too, yet only the missing out-leg engine is reported, so
  // that check comes first. The next call has its engines and gets as far as the missing
  // parameter.
  EXPECT_FALSE(bare.configure(TSHandle<ROConfiguration>(new ParameterHashMap)));
  EXPECT_FALSE(m_engine.configure(TSHandle<ROConfiguration>(new ParameterHashMap)));
  EXPECT_EQ((std::vector<std::string>{
                "failed to init from config : no OutLeg engine has been added to the routing engine",
                "GWStaticRoutingEngine::configure : quorvel.gw.staticRoutingEngine.RulesFile parameter must be defined"}),
            log.messages());
}

TEST_F(StaticEngineTest, RoutingVariablesComeFromTheHostAndTheUserAgentPort) {
  const char* const rules = R"XML(<routing_rules><rule name="r" outbound_interface="sip">
      <out_leg name="o"><param name="via" expr="GW_HOST_IP:GW_SIP_PORT"/></out_leg></rule></routing_rules>)XML";
  const struct {
    std::optional<int> port;
    NamedTexts strings;
    const char* via;
  } cases[] = {
      {5062, {{"quorvel.net.primaryIPAddress", "10.0.0.2"}}, "10.0.0.2:5062"},
      {std::nullopt, {{"quorvel.net.primaryIPAddress", "10.9.9.9"}}, "10.0.0.1:GW_SIP_PORT"},
      // The parser's key does not count here.
      {std::nullopt, {{"quorvel.sip.userAgent.IPAddress", "10.0.0.1:5070/udp"}}, "10.0.0.1:GW_SIP_PORT"},
  };
  for (const auto& c : cases) {
    // Written here instead of through the fixture's configure(), which has no way to pass the
    // integer port parameter.
    std::ofstream(rulesFile()) << rules;
    ParameterHashMap* const parameters = config(c.strings);
    if (c.port) parameters->setIntParameter("quorvel.sip.userAgentPort", *c.port);
    ASSERT_TRUE(m_engine.configure(TSHandle<ROConfiguration>(parameters)));
    std::vector<RoutingResult> results;
    // The rule has no condition, so a leg without parameters is enough to make it fire.
    answers(NamedTexts{}, 1, &results);
    ASSERT_EQ(1u, results.size()) << c.via;
    EXPECT_EQ(c.via, parameter(*results[0].getRoutedLegInfoVector().front().getCallLegInfo(), "via"));
  }
}

TEST_F(StaticEngineTest, ARuleThatCannotCompileLeavesTheOthersFiring) {
  // The unclosed group in "(1" does not make configure() fail. The error is logged while the call
  // is routed, and "fine" is still tried.
  ASSERT_TRUE(configure(R"XML(<routing_rules>
      <rule name="broken" outbound_interface="sip"><condition param="d" expr="(1"/><out_leg name="o"/></rule>
      <rule name="fine" outbound_interface="sip"><condition param="d" expr="1"/><out_leg name="o"/></rule>
    </routing_rules>)XML",
                        {}, 2));
  LogCapture log("quorvel.gw.routing.RoutingRule", ERROR);
  EXPECT_EQ((std::vector<std::string>{"fine", "failure"}), answers({{"d", "1"}}, 2));
  ASSERT_EQ(1u, log.messages(ERROR).size());
  // Compares only the start of the message and leaves open the text that follows the exception's
  // name.
  EXPECT_EQ(0u, log.messages(ERROR)[0].rfind("GWRegExpRule::route Regexx::CompileException ", 0));
}

// A session holds copies of its results: it answers after its engine is gone.
TEST_F(StaticEngineTest, SessionsOutliveTheEngine) {
  // The fixture's configure() would set up m_engine, so the file is written directly for the
  // engine created below.
  std::ofstream(rulesFile()) << rulesFiringAlways({{"own", "1.0"}});
  // Stands outside the inner block, because the callback goes on writing to it after the engine is
  // destroyed.
  std::vector<std::string> answers;
  std::unique_ptr<RoutingEngineSession> session;
  {
    auto engine = std::make_unique<GWStaticRoutingEngine>();
    engine->addOutLegEngine("pstn", OutLegEnginePtr(new NamedOutLegEngine("pstn")));
    ASSERT_TRUE(engine->configure(TSHandle<ROConfiguration>(config())));
    RoutingEngine& asInterface = *engine;   // the form over one in-leg
    session.reset(asInterface.getNewSession(CallInfoImpl(), legInfo({{"a", "1"}}), new RecordingCallback(answers),
                                            "call-2"));
  }
  ASSERT_NE(nullptr, session);
  // Both requests run after the engine is gone: the first gives the stored result, the second
  // finds none left.
  EXPECT_TRUE(session->getRoutingResult());
  EXPECT_TRUE(session->getRoutingResult());
  EXPECT_EQ((std::vector<std::string>{"own", "failure"}), answers);
}
