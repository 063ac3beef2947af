/*
 * Feeds the rule parser with configurations and documents and checks the rules, the result text
 * and the log. The order of use is to add the out-leg engines, call configure() and then parse(),
 * which replaces the rule list only on success. The tests route a made-up call through the rules
 * to see which engine, address or port they took. GW_HOST_IP and GW_SIP_PORT in a document get
 * their values from the host's addresses and the configured listen points.
 */
#include "GWRoutingRuleParser.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/ParameterHashMap>

#include "RoutingTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

const char* const PARSER_LOGGER = "quorvel.gw.routing.GWRoutingRuleParser";

// A rule that fires for every call and shows the routing variables in its
// out leg's parameters.
const char* const SHOW_VARIABLES = R"XML(<routing_rules>
  <rule name="show" outbound_interface="sip">
    <out_leg name="o"><param name="host" expr="GW_HOST_IP"/><param name="port" expr="GW_SIP_PORT"/></out_leg>
  </rule></routing_rules>)XML";

class RuleParserTest : public ::testing::Test {
protected:
  // The engines go in first, because configure() fails on a parser that has none.
  RuleParserTest() {
    for (const auto& [name, engine] : sipAndPstnEngines()) m_parser.addOutLegEngine(name.c_str(), engine);
  }

  // m_rules and m_strResult carry over from one call to the next. That lets a test see what a
  // parse left alone: the rules after a failure, the text after a success.
  bool parse(const std::string& text) {
    return m_parser.parse(text.data(), static_cast<std::int32_t>(text.size()), m_rules, m_strResult);
  }

  // The out-leg parameter `name` of the first rule, routed for any call.
  std::string routed(const char* name) {
    RoutingResult result;
    // front() needs a list that exists and holds a rule, so both are checked before it. Without a
    // result the caller gets a marker text, which its comparison then reports.
    if (m_rules.isNull() || m_rules->empty() || !m_rules->front()->route(legInfo({}), "call-1", result))
      return "<no result>";
    return parameter(*result.getRoutedLegInfoVector().front().getCallLegInfo(), name);
  }

  // The addresses that the parser takes for the host's own. Declared before the parser, the object
  // is in place when the parser is built and is destroyed after it.
  HostAddresses m_host{{"10.0.0.1", "10.0.0.2", "10.0.0.3"}};
  GWRoutingRuleParser m_parser;
  GWRoutingRuleList m_rules;
  std::string m_strResult;
};

}  // namespace

TEST_F(RuleParserTest, FailureTextsNameTheFirstProblem) {
  ASSERT_TRUE(m_parser.configure(ParameterHashMap()));
  // In the first two rows the first rule is sound: one bad rule fails the whole document. The
  // third row has the wrong root element.
  const struct {
    const char* document;
    const char* result;
  } cases[] = {
      {R"XML(<routing_rules><rule name="a" outbound_interface="sip"><out_leg name="o"/></rule>
          <rule name="b" outbound_interface="sip" qvalue="x"><out_leg name="o"/></rule></routing_rules>)XML",
       "There are 1 error(s) in routing rule file: \nrouting_rules failed to parse rule\n\n"},
      {R"XML(<routing_rules><rule name="a" outbound_interface="sip"><out_leg name="o"/></rule>
          <rule name="b" outbound_interface="h323"><out_leg name="o"/></rule></routing_rules>)XML",
       "Error initializing routing rule with name b. h323 : unknown outbound_interface for rule b. "},
      {"<rules/>",
       "GWRoutingRuleParser::parseXML; Parsing error: xml_rules_routing_rules::parse() called on wrong xml node"},
  };
  for (const auto& c : cases) {
    // Gives a known list to compare with: after the failure m_rules must still hold the same
    // pointer.
    ASSERT_TRUE(parse("<routing_rules/>"));
    const GWRoutingRuleList before = m_rules;
    // Marks the text, so that a message left over from the previous row cannot pass for the one
    // expected now.
    m_strResult = "untouched";
    EXPECT_FALSE(parse(c.document));
    EXPECT_EQ(c.result, m_strResult) << c.document;
    EXPECT_EQ(before.get(), m_rules.get()) << "a failed parse keeps the rules";
  }
}

TEST_F(RuleParserTest, NotWellFormedTextEndsWithTheXmlLibrarysMessages) {
  ASSERT_TRUE(m_parser.configure(ParameterHashMap()));
  LogCapture log(PARSER_LOGGER, DEBUG);
  EXPECT_FALSE(parse("<routing_rules><rule></routing_rules>"));
  const std::string head = "Error parsing routing rules: Not well-formed XML. ";
  // rfind() from position 0 can match only at the start, so this tests a prefix. The search after
  // it begins behind the prefix and so looks only at the library's part.
  ASSERT_EQ(0u, m_strResult.rfind(head, 0)) << m_strResult;
  EXPECT_NE(std::string::npos, m_strResult.find("routing_rules", head.size())) << m_strResult;
  EXPECT_TRUE(log.contains(DEBUG, m_strResult));
  // The next parse starts without the messages of this one.
  EXPECT_FALSE(parse("<rules/>"));
  // The first document has a tag ending in "rule", the second only one ending in "rules", so a hit
  // here would mean that text from the earlier parse was kept.
  EXPECT_EQ(std::string::npos, m_strResult.find("rule>")) << m_strResult;
}

// A document type declaration is refused whatever it holds: no entity may
// pull a file into the values or multiply their size, and a refused
// document keeps the rules in place.
TEST_F(RuleParserTest, DocumentTypeDeclarationsAreRefused) {
  ASSERT_TRUE(m_parser.configure(ParameterHashMap()));
  // Uses the entity c, which the first two rows declare. In the nested row a has 10 characters, b
  // ten times as many and c ten times that, so the value would grow to 1000.
  const std::string body = R"XML(<routing_rules><rule name="r" outbound_interface="sip">
      <out_leg name="o"><param name="x" expr="[&c;]"/></out_leg></rule></routing_rules>)XML";
  // The last two rows use no entity at all: the declaration alone is enough for the refusal.
  const struct {
    const char* title;
    std::string document;
  } cases[] = {
      {"external entity",
       R"XML(<?xml version="1.0"?><!DOCTYPE routing_rules [<!ENTITY c SYSTEM "file:///etc/hostname">]>)XML" + body},
      {"nested entities",
       R"XML(<!DOCTYPE routing_rules [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
          <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>)XML" + body},
      {"external subset only", R"XML(<!DOCTYPE routing_rules SYSTEM "rules.dtd"><routing_rules/>)XML"},
      {"no subset", "<!DOCTYPE routing_rules><routing_rules/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(parse("<routing_rules/>"));
    const GWRoutingRuleList before = m_rules;
    EXPECT_FALSE(parse(c.document));
    EXPECT_EQ("Error parsing routing rules: document type declarations are not accepted.", m_strResult);
    EXPECT_EQ(before.get(), m_rules.get());
  }
}

TEST_F(RuleParserTest, EmptyDocumentGivesNoRules) {
  ASSERT_TRUE(m_parser.configure(ParameterHashMap()));
  // A successful parse does not clear or set the result text, so the text is no sign of success.
  m_strResult = "untouched";
  ASSERT_TRUE(parse("<routing_rules/>"));
  // The handle is set even when the document has no rule, so an empty list can be told from no
  // list.
  ASSERT_FALSE(m_rules.isNull());
  EXPECT_TRUE(m_rules->empty());
  EXPECT_EQ("untouched", m_strResult);
}

TEST_F(RuleParserTest, SipPortComesFromTheFirstListenPoint) {
  // A missing or unusable port leaves the variable's name standing in the value. The port is read
  // as a number, so 05060 becomes 5060, and it has to be a number to its end: 50x is refused, not
  // cut to 50. Of two listen points the second is ignored.
  const struct {
    std::optional<const char*> listenPoints;
    const char* port;
    const char* debug;
  } cases[] = {
      {"10.1.1.1:5070/tcp,10.1.1.2:5080/udp", "5070", "GW_SIP_PORT is set to:5070"},
      {"10.1.1.1:5070", "5070", "GW_SIP_PORT is set to:5070"},
      {"INADDR_ANY:5061/udp", "5061", "GW_SIP_PORT is set to:5061"},   // the catalogue's default
      {"10.1.1.1:05060/udp", "5060", "GW_SIP_PORT is set to:5060"},
      {"INADDR_ANY/udp", "GW_SIP_PORT", "Connot Parse GW_SIP_PORT value from the sip.UserAgent.IpAdress"},
      {"10.1.1.1:50x/udp", "GW_SIP_PORT", "Connot Parse GW_SIP_PORT value from the sip.UserAgent.IpAdress"},
      {std::nullopt, "GW_SIP_PORT", "GW_SIP_PORT undefined"},
  };
  for (const auto& c : cases) {
    const std::string title = c.listenPoints.value_or("<unset>");
    ParameterHashMap config;
    if (c.listenPoints) config.setStringParameter("quorvel.sip.userAgent.IPAddress", *c.listenPoints);
    LogCapture log(PARSER_LOGGER, DEBUG);
    // The same parser is configured again for the next row. A port from an earlier row must not
    // survive, which the rows without a usable port check.
    ASSERT_TRUE(m_parser.configure(config));
    EXPECT_TRUE(log.contains(DEBUG, c.debug)) << title;
    ASSERT_TRUE(parse(SHOW_VARIABLES));
    EXPECT_EQ(c.port, routed("port")) << title;
  }
}

TEST_F(RuleParserTest, PrimaryAddressComesFirst) {
  const struct {
    std::optional<const char*> primary;
    std::vector<std::string> order;
  } cases[] = {
      {std::nullopt, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
      {"10.0.0.2", {"10.0.0.2", "10.0.0.1", "10.0.0.3"}},
      {"10.0.0.3", {"10.0.0.3", "10.0.0.1", "10.0.0.2"}},
      {"10.9.9.9", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
  };
  for (const auto& c : cases) {
    ParameterHashMap config;
    if (c.primary) config.setStringParameter("quorvel.net.primaryIPAddress", *c.primary);
    ASSERT_TRUE(m_parser.configure(config));
    ASSERT_TRUE(parse(R"XML(<routing_rules><rule name="r" outbound_interface="sip">
        <condition param="h" expr="^GW_HOST_IP$"/><out_leg name="o"/></rule></routing_rules>)XML"));
    // The addresses as the rule tries them on a value that none matches.
    LogCapture log("quorvel.gw.routing.RoutingRule", DEBUG);
    RoutingResult result;
    EXPECT_FALSE(m_rules->front()->route(legInfo({{"h", "none"}}), "call-1", result));
    std::vector<std::string> tried;
    for (const std::string& line : log.messages(DEBUG)) {
      const std::string head = "Looking for expr \"^";
      if (line.rfind(head, 0) == 0) tried.push_back(line.substr(head.size(), line.find('$') - head.size()));
    }
    EXPECT_EQ(c.order, tried) << c.primary.value_or("<unset>");
  }
}

TEST_F(RuleParserTest, ConfigureNeedsAnEngine) {
  // A parser of its own, since the fixture's already has engines.
  GWRoutingRuleParser parser;
  LogCapture log(PARSER_LOGGER, ERROR);
  EXPECT_FALSE(parser.configure(ParameterHashMap()));
  EXPECT_EQ((std::vector<std::string>{
                "failed to init from config : no OutLeg engine has been added to the routing engine"}),
            log.messages(ERROR));
}

TEST_F(RuleParserTest, AnotherEngineUnderTheSameNameReachesLaterParsesOnly) {
  ASSERT_TRUE(m_parser.configure(ParameterHashMap()));
  const char* const document = R"XML(<routing_rules><rule name="r" outbound_interface="sip">
      <out_leg name="o"/></rule></routing_rules>)XML";
  ASSERT_TRUE(parse(document));
  // Keeps hold of the first list, because the next parse puts another one into m_rules.
  const GWRoutingRuleList first = m_rules;
  m_parser.addOutLegEngine("sip", OutLegEnginePtr(new NamedOutLegEngine("sip2")));
  ASSERT_TRUE(parse(document));
  RoutingResult result;
  ASSERT_TRUE(first->front()->route(legInfo({}), "call-1", result));
  EXPECT_EQ("sip", engineName(result.getRoutedLegInfoVector().front()));
  // The result object is used a second time: route() has to replace what the first call left in
  // it, or front() would still give the old leg.
  ASSERT_TRUE(m_rules->front()->route(legInfo({}), "call-1", result));
  EXPECT_EQ("sip2", engineName(result.getRoutedLegInfoVector().front()));
}

// The rules hold the document and the engines: they route after the parser
// and every other holder are gone.
TEST(RuleParser, RulesOutliveTheParser) {
  // Stays in place for the whole test; the parser and this test's handles to the engines go at the
  // end of the block.
  HostAddresses host{{"10.0.0.1"}};
  GWRoutingRuleList rules;
  {
    GWRoutingRuleParser parser;
    for (const auto& [name, engine] : sipAndPstnEngines()) parser.addOutLegEngine(name.c_str(), engine);
    ASSERT_TRUE(parser.configure(ParameterHashMap()));
    std::string result;
    // This buffer ends with the block as well, so the rules must not point into the caller's text.
    const std::string text = SHOW_VARIABLES;
    ASSERT_TRUE(parser.parse(text.data(), static_cast<std::int32_t>(text.size()), rules, result));
  }
  RoutingResult result;
  ASSERT_TRUE(rules->front()->route(legInfo({}), "call-1", result));
  EXPECT_STREQ("show", result.getRuleName());
  EXPECT_EQ("10.0.0.1", parameter(*result.getRoutedLegInfoVector().front().getCallLegInfo(), "host"));
  EXPECT_EQ("sip", engineName(result.getRoutedLegInfoVector().front()));
}

TEST(RuleParser, XmlMessagesTooLongToFormatReplaceTheCollectedText) {
  std::string collected = "earlier ";
  GWRoutingRuleParser::xmlGenericErrorHandler(&collected, "%s", "message");
  EXPECT_EQ("earlier message", collected);
  // 5000 characters are too many to format. The fixed message then takes the place of everything
  // collected so far, "earlier message" included, and not just of the new part.
  GWRoutingRuleParser::xmlGenericErrorHandler(&collected, "%s", std::string(5000, 'x').c_str());
  EXPECT_EQ("failed to output error message produced by xml library", collected);
}
