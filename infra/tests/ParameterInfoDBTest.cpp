/*
 * Tests the built-in catalogue of parameters, a single shared instance that is only read here.
 * Some tests look up records by exact name or by pattern and compare them with expected rows;
 * others apply the catalogue to a ParameterHashMap to fill defaults, convert types, check ranges
 * and report deprecated settings. Messages are observed through a LogCapture on the catalogue's
 * logger, which must exist before the call whose output it is to collect. Several expectations
 * quote real entries, so a change to the catalogue's content can require a change here.
 */
#include <quorvel/ParameterHashMap>
#include <quorvel/ParameterInfoDB>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

const ParameterInfoDB& catalogue() { return ParameterInfoDB::getInstance(); }

std::vector<NamedParameterInfo> everything() {
  std::vector<NamedParameterInfo> all;
  // The argument is a search pattern, not a name; this one is found in every name and so lists the
  // whole catalogue.
  catalogue().retrieve("", all);
  return all;
}

}  // namespace

TEST(ParameterCatalogue, DeclaresEveryParameterWithADefaultOfItsType) {
  const std::vector<NamedParameterInfo> all = everything();
  // Pins the size of the catalogue: adding or removing a parameter means updating this number.
  EXPECT_EQ(all.size(), 245u);
  std::vector<std::string> runTime, deprecated;
  for (const NamedParameterInfo& info : all) {
    SCOPED_TRACE(info.m_strName);
    EXPECT_NE(info.m_type, ParameterValue::UNDEF_TYPE);
    EXPECT_FALSE(info.m_strDescription.empty());
    // A default is optional, but one that exists must have exactly the declared type, since equal
    // numbers of different types do not compare equal.
    if (info.m_defaultValue.defined()) EXPECT_EQ(info.m_defaultValue.getType(), info.m_type);
    if (info.m_bRunTimeSettable) runTime.push_back(info.m_strName);
    if (info.m_bDeprecated) deprecated.push_back(info.m_strName);
  }
  EXPECT_EQ(runTime, std::vector<std::string>{"quorvel.run.mode"});
  // Sorting makes the comparison independent of the order in which the catalogue lists its
  // entries.
  std::sort(deprecated.begin(), deprecated.end());
  EXPECT_EQ(deprecated, (std::vector<std::string>{"quorvel.media.audioFormat", "quorvel.sip.transport",
                                                  "quorvel.sip.userAgentIPAddress", "quorvel.sip.userAgentPort"}));
}

TEST(ParameterCatalogue, RowsCarryTheirTypeDefaultAndFlags) {
  const struct {
    const char* name;
    ParameterValue::Type type;
    // A default-constructed value in a row means that the catalogue must declare no default at
    // all.
    ParameterValue defaultValue;
  } rows[] = {
      {"quorvel.sip.TimerT1", ParameterValue::INT_TYPE, ParameterValue()},
      {"quorvel.run.mode", ParameterValue::STRING_TYPE, "production"},
      {"quorvel.sip.userAgentPort", ParameterValue::INT_TYPE, 5061},
      {"quorvel.gw.routing.cacheCallRateThreshold", ParameterValue::FLOAT_TYPE, 0.2f},
      {"quorvel.media.hostbased.Tx.gainDB", ParameterValue::FLOAT_TYPE, 1.0f},
      {"quorvel.gw.routingRulesUrl", ParameterValue::STRING_TYPE, "http://localhost:7777/routing-rules.xml"},
      {"quorvel.infra.CallLogger.outputFilePrefix", ParameterValue::STRING_TYPE, ""},
      {"quorvel.infra.CallLogger.log1CallOutOf", ParameterValue::INT_TYPE, 1},
      {"quorvel.sip.userAgentName", ParameterValue::STRING_TYPE, "Quorvel Gateway"},
      {"quorvel.curl.maxPollingTimeMs", ParameterValue::INT_TYPE, 100},
      {"quorvel.curl.maxBodySizeKB", ParameterValue::INT_TYPE, 4096},
      {"quorvel.media.kt.ec.advancedParms.fEnableAcousticEcho", ParameterValue::BOOL_TYPE, ParameterValue()},
      {"quorvel.infra.abortOnAssert", ParameterValue::BOOL_TYPE, ParameterValue()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ParameterInfo info;
    ASSERT_TRUE(catalogue().retrieve(row.name, info));
    EXPECT_EQ(info.getType(), row.type);
    EXPECT_EQ(info.m_defaultValue.defined(), row.defaultValue.defined());
    // Compared only when defined, because two undefined values never compare equal.
    if (row.defaultValue.defined()) EXPECT_EQ(info.m_defaultValue, row.defaultValue);
  }
  ParameterInfo port;
  catalogue().retrieve("quorvel.sip.userAgentPort", port);
  EXPECT_TRUE(port.m_bDeprecated);
  // The description of a deprecated parameter doubles as advice: warnOnDeprecated appends it to
  // its message.
  EXPECT_EQ(port.m_strDescription, "Use parameter sip.userAgent.IPAddress");
}

TEST(ParameterCatalogue, PrefixesAndUnknownNamesAreNoParameters) {
  ParameterInfo info;
  // Fills the record first, so the loop below proves that a failed lookup resets it instead of
  // leaving the previous parameter's data behind.
  ASSERT_TRUE(catalogue().retrieve("quorvel.run.mode", info));
  for (const char* name : {"quorvel.sip", "quorvel", "", "quorvel.sip.TimerT3", "quorvel.sip.TimerT1.x"}) {
    EXPECT_FALSE(catalogue().retrieve(name, info)) << name;
    EXPECT_EQ(info.getType(), ParameterValue::UNDEF_TYPE) << name;
    EXPECT_FALSE(info.m_defaultValue.defined()) << name;
    EXPECT_TRUE(info.m_strDescription.empty()) << name;
  }
}

TEST(ParameterCatalogue, ValidatesNamesAndProposesTheClosest) {
  std::string closest;
  EXPECT_TRUE(catalogue().validateParamName("quorvel.sip.TimerT1", closest));
  EXPECT_EQ(closest, "quorvel.sip.TimerT1");
  // Both T1 and T2 are one edit away; T1 comes first in trie order.
  EXPECT_FALSE(catalogue().validateParamName("quorvel.sip.TimerT3", closest));
  EXPECT_EQ(closest, "quorvel.sip.TimerT1");
  // A prefix of real names is not itself a parameter. Some proposal must come back, but which one
  // is left open.
  EXPECT_FALSE(catalogue().validateParamName("quorvel.sip", closest));
  EXPECT_FALSE(closest.empty());
  // One missing letter at the end, so the full name is a single edit away.
  EXPECT_FALSE(catalogue().validateParamName("quorvel.run.mod", closest));
  EXPECT_EQ(closest, "quorvel.run.mode");
  // Nothing is close to a name far longer than any parameter's.
  EXPECT_FALSE(catalogue().validateParamName(std::string(100000, 'q').c_str(), closest));
  EXPECT_EQ(closest, "");
}

TEST(ParameterCatalogue, PatternSearchFindsNamesAnywhere) {
  // The old entry must vanish: a search replaces the content of the vector and does not append to
  // it.
  std::vector<NamedParameterInfo> found{NamedParameterInfo(ParameterInfo(), "stale")};
  ASSERT_TRUE(catalogue().retrieve("TimeoutMs$", found));
  std::size_t expected = 0;
  for (const NamedParameterInfo& info : everything()) {
    const std::string& name = info.m_strName;
    // Counts the matches without the pattern search. The length test has to come first: for a name
    // shorter than 9 characters the subtraction would wrap around and compare would throw.
    if (name.size() >= 9 && name.compare(name.size() - 9, 9, "TimeoutMs") == 0) ++expected;
  }
  EXPECT_EQ(found.size(), expected);
  for (const NamedParameterInfo& info : found) EXPECT_TRUE(info.m_strName.ends_with("TimeoutMs")) << info.m_strName;
  EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                          [](const auto& info) { return info.m_strName == "quorvel.gw.ringTimeoutMs"; }));

  EXPECT_FALSE(catalogue().retrieve("no such parameter", found));
  EXPECT_TRUE(found.empty());

  // Refused when compiled, or giving up during the search (too complex).
  for (const char* pattern : {"quorvel.(sip", "(.*)*X"}) {
    LogCapture capture("quorvel.infra.ParameterInfo");
    // Put back for each pattern, so that both kinds of failure are shown to empty the result.
    found.emplace_back(ParameterInfo(), "stale");
    EXPECT_FALSE(catalogue().retrieve(pattern, found)) << pattern;
    EXPECT_TRUE(found.empty()) << pattern;
    EXPECT_EQ(capture.messages(ERROR).size(), 1u) << pattern;
  }
}

TEST(ParameterCatalogue, DefaultsFillOnlyWhatIsUndefined) {
  ParameterHashMap config;
  catalogue().addDefaultsToConfig(config);
  std::size_t withDefault = 0;
  for (const NamedParameterInfo& info : everything()) {
    ParameterValue value;
    config.getParameter(info.m_strName.c_str(), value);
    if (info.m_defaultValue.defined()) {
      ++withDefault;
      EXPECT_EQ(value, info.m_defaultValue) << info.m_strName;
    }
  }
  // Catches entries added for parameters without a default, which the loop above does not look at:
  // any such entry would make the map larger than the count.
  EXPECT_EQ(config.size(), withDefault);

  // Created only now, so it holds nothing from the first configuration.
  LogCapture capture("quorvel.infra.ParameterInfo");
  ParameterHashMap set;
  // A text for a parameter declared INT. The wrong type is reported, yet the configured value
  // stays and is not replaced by the default.
  set.setStringParameter("quorvel.gw.ringTimeoutMs", "soon");
  set.setIntParameter("quorvel.gw.maxRoutingRulesMatches", 4);
  catalogue().addDefaultsToConfig(set);
  std::string text;
  EXPECT_TRUE(set.getStringParameter("quorvel.gw.ringTimeoutMs", text));
  EXPECT_EQ(text, "soon");
  int matches = 0;
  EXPECT_TRUE(set.getIntParameter("quorvel.gw.maxRoutingRulesMatches", matches));
  EXPECT_EQ(matches, 4);
  // Comparing the whole list also shows that the correctly typed 4 causes no warning.
  EXPECT_EQ(capture.messages(WARN),
            std::vector<std::string>{"ParamDefs::addDefaultsToConfig : parameter quorvel.gw.ringTimeoutMs with value "
                                     "soon should be of type INT, not STRING"});
}

TEST(ParameterCatalogue, DeprecatedParametersAreReported) {
  LogCapture capture("quorvel.infra.ParameterInfo");
  ParameterHashMap config;
  EXPECT_FALSE(catalogue().warnOnDeprecated(config));
  config.setStringParameter("quorvel.sip.transport", "tcp");
  EXPECT_TRUE(catalogue().warnOnDeprecated(config));
  EXPECT_EQ(capture.messages(WARN), std::vector<std::string>{"Parameter quorvel.sip.transport is deprecated. Use "
                                                             "parameter sip.userAgent.IPAddress"});
  // After the defaults, the deprecated port (which has one) counts as set.
  capture.clear();
  catalogue().addDefaultsToConfig(config);
  EXPECT_TRUE(catalogue().warnOnDeprecated(config));
  // The configuration still holds the transport as well, so this looks for one message and does
  // not compare the whole list.
  EXPECT_TRUE(capture.contains(WARN, "Parameter quorvel.sip.userAgentPort is deprecated. Use parameter "
                                     "sip.userAgent.IPAddress"));
}

TEST(ParameterCatalogue, ConvertsToTheDeclaredTypeWhereItCan) {
  // Conversion succeeds from INT to FLOAT and from INT or BOOL to STRING. Text is not parsed into
  // a number and 1.5 is not truncated to 1; in both cases the value stays as given and the result
  // is false. A name the catalogue does not know counts as success and leaves the value alone.
  const struct {
    const char* name;
    ParameterValue given;
    bool converted;
    ParameterValue expected;
  } cases[] = {
      {"quorvel.gw.routing.cacheCallRateThreshold", 2, true, 2.0f},
      {"quorvel.sip.userAgentName", 7777, true, "7777"},
      {"quorvel.sip.userAgentName", true, true, "true"},
      {"quorvel.gw.maxRoutingRulesMatches", "three", false, "three"},
      {"quorvel.gw.maxRoutingRulesMatches", 1.5f, false, 1.5f},
      {"quorvel.gw.maxRoutingRulesMatches", 3, true, 3},
      {"not.declared", "x", true, "x"},
  };
  LogCapture capture("quorvel.infra.ParameterInfo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterValue value = c.given;
    EXPECT_EQ(catalogue().convertToDeclaredType(c.name, value), c.converted);
    EXPECT_EQ(value, c.expected);
  }
  // Just the two refused conversions warn, in table order; the undeclared name passes silently.
  EXPECT_EQ(capture.messages(WARN),
            (std::vector<std::string>{"Parameter quorvel.gw.maxRoutingRulesMatches has type STRING but should be INT",
                                      "Parameter quorvel.gw.maxRoutingRulesMatches has type FLOAT but should be INT"}));
}

// A bounded parameter: its record carries the range, its default is in it,
// and a value outside it is refused with an ERROR naming the parameter.
TEST(ParameterCatalogue, ValuesOutsideADeclaredRangeAreRefused) {
  const char* const name = "quorvel.media.rtp.rfc2833DefaultPayloadType";
  ParameterInfo info;
  ASSERT_TRUE(catalogue().retrieve(name, info));
  std::ostringstream out;
  info.write(out);
  // The range part appears only for a bounded parameter; the records written in
  // RecordsWriteOnOneLine have none.
  EXPECT_EQ(out.str(), "type=INT default-value=101 run-time-settable=false deprecated=false range=96..127 "
                       "description=\"" + info.m_strDescription + "\"");
  LogCapture capture("quorvel.infra.ParameterInfo");
  ParameterHashMap config;
  catalogue().addDefaultsToConfig(config);
  // The default 101 lies within 96..127, so a configuration made of defaults alone passes.
  EXPECT_TRUE(catalogue().checkRanges(config));
  const struct {
    int value;
    // Both ends belong to the range: 96 and 127 are taken, while their neighbours 95 and 128 are
    // refused.
    bool taken;
  } cases[] = {{96, true}, {127, true}, {95, false}, {128, false}, {200, false}, {-1, false}};
  std::vector<std::string> refused;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Overwrites the same entry on each pass, so the configuration holds one candidate at a time
    // and each refusal yields one message.
    config.setIntParameter(name, c.value);
    EXPECT_EQ(catalogue().checkRanges(config), c.taken);
    if (!c.taken) {
      refused.push_back(std::string("Parameter ") + name + " = " + std::to_string(c.value) +
                        " is out of its range 96..127");
    }
  }
  // Also proves that the accepted values logged no error: only 95, 128, 200 and -1 contribute, in
  // that order.
  EXPECT_EQ(capture.messages(ERROR), refused);
  // A value of another type is the type check's to report.
  config.setStringParameter(name, "two hundred");
  EXPECT_TRUE(catalogue().checkRanges(config));
}

TEST(ParameterCatalogue, RecordsWriteOnOneLine) {
  ParameterInfo info;
  ASSERT_TRUE(catalogue().retrieve("quorvel.run.mode", info));
  std::ostringstream out;
  info.write(out);
  EXPECT_EQ(out.str(), "type=STRING default-value=production run-time-settable=true deprecated=false description=\"" +
                           info.m_strDescription + "\"");
  std::ostringstream empty;
  // A record that was never filled in can still be written; its type and default both show as
  // UNDEF.
  ParameterInfo().write(empty);
  EXPECT_EQ(empty.str(), "type=UNDEF default-value=UNDEF run-time-settable=false deprecated=false description=\"\"");
}
