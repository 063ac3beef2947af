/*
 * Checks how RTP media settings behave at their text and key/value edges: payload names, endpoint
 * configurations, packet sizes and recording switches. Several of the configuration tests take a
 * complete MediaEndpointConfig, alter or erase an entry or two, pass it to initFrom, and then
 * compare the getters and the logged messages. A LogCapture sees what is logged during its
 * lifetime, so it is declared ahead of the call under test. Message texts are compared literally,
 * so rewording a log line in the configuration code breaks these tests.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <quorvel-testing/CapturingAppender.h>

#include "RFC1890.h"
#include "RtpMediaConfig.h"
#include "RtpPacketSize.h"

namespace Quorvel {
namespace {

using Testing::LogCapture;

// Apart from case the match is exact: "pcmu " with its trailing blank and the prefix "pcm" both
// fail. Two names may share a number, as ULAW and pcmu do with 0. G726 is refused here although
// Media::Format has a value for it.
TEST(RFC1890, ParsesTheTableNamesInAnyCase) {
  const struct {
    const char* name;
    bool valid;
    unsigned payloadType;
  } cases[] = {
      {"pcmu", true, 0}, {"ULAW", true, 0}, {"g721", true, 2}, {"GSM", true, 3}, {"G723", true, 4},
      {"ALAW", true, 8}, {"Pcma", true, 8}, {"G722", true, 9}, {"g729", true, 18}, {"G726", false, 0},
      {"", false, 0},    {"pcmu ", false, 0}, {"pcm", false, 0},
  };
  for (const auto& c : cases) {
    const Fallible<unsigned> parsed = RFC1890::parsePayloadTypeString(c.name);
    // A mismatch ends the test here, so getValue below is not asked of a result that failed to
    // parse.
    ASSERT_EQ(parsed.valid(), c.valid) << c.name;
    if (c.valid) EXPECT_EQ(parsed.getValue(), c.payloadType) << c.name;
  }
  EXPECT_TRUE(RFC1890::parsePayloadTypeString(nullptr).failed());
}

TEST(RFC1890, MapsPayloadTypesNamesAndFormats) {
  const struct {
    unsigned payloadType;
    const char* name;
    Media::Format::Type format;
  } table[] = {
      {0, "pcmu", Media::Format::pcmu}, {2, "G721", Media::Format::G721}, {3, "gsm", Media::Format::gsm},
      {4, "G723", Media::Format::G723}, {8, "pcma", Media::Format::pcma}, {9, "G722", Media::Format::G722},
      {18, "G729", Media::Format::G729},
  };
  // EXPECT_STREQ is case-sensitive, so the spelling handed out is fixed as well: 8 gives "pcma",
  // not "PCMA" or the alias "ALAW".
  for (const auto& entry : table) {
    EXPECT_STREQ(RFC1890::getPayloadTypeString(entry.payloadType), entry.name);
    EXPECT_EQ(RFC1890::getMediaFormat(entry.payloadType).getValue(), entry.format);
    EXPECT_EQ(RFC1890::getPayloadType(entry.format).getValue(), entry.payloadType);
  }
  // An unknown number still yields a printable string, so a caller has to learn of the failure
  // from getMediaFormat, not from a null name.
  for (const unsigned unknown : {1U, 13U, 96U, 127U}) {
    EXPECT_STREQ(RFC1890::getPayloadTypeString(unknown), "RFC1890_payload_???");
    EXPECT_TRUE(RFC1890::getMediaFormat(unknown).failed());
  }
  EXPECT_TRUE(RFC1890::getPayloadType(Media::Format::G726).failed());
  // This 8 is a format value, not the payload type 8 that belongs to pcma, and it must fail as a
  // format.
  EXPECT_TRUE(RFC1890::getPayloadType(static_cast<Media::Format::Type>(8)).failed());
}

// Commas, blanks, tabs and newlines all separate names, and runs of them count as one gap. A list
// without a single name is a failure. Parsing stops at the first unknown name but keeps what came
// before: "pcmu,foo,alaw" leaves 0 and never reaches the 8.
TEST(RFC1890, ParsesListsOfNames) {
  const struct {
    const char* list;
    bool result;
    RFC1890::PayloadTypeVector appended;
  } cases[] = {
      {"pcmu, G729,alaw", true, {0, 18, 8}},
      {" \tgsm\n\n", true, {3}},
      {", ,\t ,", false, {}},
      {"", false, {}},
      {"pcmu,foo,alaw", false, {0}},
      {"G726", false, {}},
  };
  for (const auto& c : cases) {
    // The 42 shows that results are appended: after "pcmu,foo,alaw" the vector must be {42, 0},
    // neither cleared nor rolled back.
    RFC1890::PayloadTypeVector out = {42};
    EXPECT_EQ(RFC1890::parsePayloadTypeListString(c.list, out), c.result) << c.list;
    RFC1890::PayloadTypeVector expected = {42};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(out, expected) << c.list;
  }
  RFC1890::PayloadTypeVector out;
  LogCapture capture("quorvel", ERROR);
  EXPECT_FALSE(RFC1890::parsePayloadTypeListString(nullptr, out));
  // Asserted rather than expected, because the next line indexes the first message.
  ASSERT_EQ(capture.messages(ERROR).size(), 1U);
  EXPECT_NE(capture.messages(ERROR)[0].find("Assertion failed (in_szTypeList != 0)"), std::string::npos);
}

// A complete endpoint configuration, as the SIP side writes it.
MediaEndpointConfig fullConfig() {
  // The type of each value matters as much as its key, since initFrom refuses a port given as
  // text. Payload type 8, size 30 and 2833 type 101 differ from the defaults 0, 20 and 96, so a
  // value that was not read shows up.
  MediaEndpointConfig config;
  config["IPv4 Address"] = "10.1.2.3";
  config["UDP Port"] = 5004;
  config["Payload type"] = 8;
  config["Payload size"] = 30;
  config["Rfc 2833 support"] = true;
  config["Rfc 2833 payload type"] = 101;
  return config;
}

std::string written(const RtpMediaConfigData& data) {
  std::ostringstream os;
  data.write(os);
  return os.str();
}

TEST(RtpMediaConfig, ReadsAFullConfigurationAndWritesItOnOneLine) {
  RtpMediaConfig config;
  LogCapture capture("quorvel.media.RtpMediaConfig", DEBUG);
  ASSERT_TRUE(config.initFrom(fullConfig()));
  // Captured from DEBUG up, so even a warning about a defaulted parameter would fail this check.
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(written(config),
            "IP address: 10.1.2.3, UDP port: 5004, Payload type: 8, Payload size: 30, 2833 support: 1, 2833 type: 101");
  EXPECT_EQ(written(RtpMediaConfig()),
            "IP address: , UDP port: 0, Payload type: 0, Payload size: 20, 2833 support: 1, 2833 type: 96");
}

// A value of the wrong type is treated like a missing one: the port as the string "5004" gives the
// same message as no port.
TEST(RtpMediaConfig, AMissingRequiredParameterFailsWithItsMessage) {
  const struct {
    const char* name;
    ParameterValue replacement;  // UNDEF: removed
    const char* message;
  } cases[] = {
      {"IPv4 Address", ParameterValue(), "IP address not set."},
      {"IPv4 Address", ParameterValue(7), "IP address not set."},
      {"UDP Port", ParameterValue(), "UDP Port not set"},
      {"UDP Port", ParameterValue("5004"), "UDP Port not set"},
      {"Payload type", ParameterValue(), "Payload Type not set."},
      {"Payload size", ParameterValue(true), "Payload size not set"},
  };
  for (const auto& c : cases) {
    MediaEndpointConfig endpointConfig = fullConfig();
    if (c.replacement.defined()) {
      endpointConfig[c.name] = c.replacement;
    } else {
      endpointConfig.erase(c.name);
    }
    RtpMediaConfig config;
    LogCapture capture("quorvel.media.RtpMediaConfig", DEBUG);
    EXPECT_FALSE(config.initFrom(endpointConfig)) << c.name;
    // The whole list is compared, so a failing read must log exactly one error.
    EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{c.message}) << c.name;
  }
}

// A false result from initFrom does not mean the object is unchanged. Address, port and payload
// type are already stored when the size turns out to be missing, and the size keeps its default of
// 20.
TEST(RtpMediaConfig, AMissingPayloadSizeStillStoresWhatWasReadBefore) {
  MediaEndpointConfig endpointConfig = fullConfig();
  endpointConfig.erase("Payload size");
  RtpMediaConfig config;
  EXPECT_FALSE(config.initFrom(endpointConfig));
  EXPECT_STREQ(config.getIPv4(), "10.1.2.3");
  EXPECT_EQ(config.getUdpPort(), 5004U);
  EXPECT_EQ(config.getPayloadType(), 8U);
  EXPECT_EQ(config.getPayloadSizeMs(), 20U);
}

TEST(RtpMediaConfig, TheRfc2833ParametersHaveDefaults) {
  MediaEndpointConfig withoutBoth = fullConfig();
  withoutBoth.erase("Rfc 2833 support");
  withoutBoth.erase("Rfc 2833 payload type");
  RtpMediaConfig config;
  // Setting 120 first tells "left alone" from "reset to 96". With support forced off the type
  // stays 120; with support on and the type missing, the later read replaces it with 96.
  ASSERT_TRUE(config.set2833PayloadType(120));
  {
    // The inner scope ends this capture before the second one starts, so the two do not overlap.
    LogCapture capture("quorvel.media.RtpMediaConfig", DEBUG);
    EXPECT_TRUE(config.initFrom(withoutBoth));
    EXPECT_EQ(capture.messages(WARN), std::vector<std::string>{"RFC 2833 support not set. Forcing to false"});
  }
  EXPECT_FALSE(config.is2833Supported());
  EXPECT_EQ(config.get2833PayloadType(), 120U);

  MediaEndpointConfig withoutType = fullConfig();
  withoutType.erase("Rfc 2833 payload type");
  LogCapture capture("quorvel.media.RtpMediaConfig", DEBUG);
  EXPECT_TRUE(config.initFrom(withoutType));
  EXPECT_EQ(capture.messages(WARN), std::vector<std::string>{"RFC 2833 payload type not set. Forcing to 96."});
  EXPECT_TRUE(config.is2833Supported());
  EXPECT_EQ(config.get2833PayloadType(), 96U);
}

// initFrom stores 200 as it finds it, whereas set2833PayloadType accepts 96 to 127, both ends
// included.
TEST(RtpMediaConfig, OnlyTheSetterChecksTheRfc2833PayloadType) {
  MediaEndpointConfig endpointConfig = fullConfig();
  endpointConfig["Rfc 2833 payload type"] = 200;
  RtpMediaConfig config;
  ASSERT_TRUE(config.initFrom(endpointConfig));
  EXPECT_EQ(config.get2833PayloadType(), 200U);

  const struct {
    unsigned payloadType;
    bool accepted;
  } cases[] = {{95, false}, {96, true}, {127, true}, {128, false}, {200, false}};
  for (const auto& c : cases) {
    RtpMediaConfig fresh;
    // Starting from 100 rather than the default 96 shows that a refused value leaves the previous
    // one in place.
    ASSERT_TRUE(fresh.set2833PayloadType(100));
    LogCapture capture("quorvel.media.RtpMediaConfig", DEBUG);
    EXPECT_EQ(fresh.set2833PayloadType(c.payloadType), c.accepted) << c.payloadType;
    EXPECT_EQ(fresh.get2833PayloadType(), c.accepted ? c.payloadType : 100U);
    const std::vector<std::string> expected =
        c.accepted ? std::vector<std::string>{}
                   : std::vector<std::string>{"RTP Payload type " + std::to_string(c.payloadType) + " is invalid"};
    EXPECT_EQ(capture.messages(ERROR), expected);
  }
}

TEST(RtpMediaConfig, CopyIntoThenInitFromGivesAnEqualConfiguration) {
  RtpMediaConfig original;
  original.setIPv4("192.168.0.1");
  original.setUdpPort(40002);
  original.setPayloadType(18);
  original.setPayloadSizeMs(60);
  original.set2833PayloadType(127);
  MediaEndpointConfig endpointConfig;
  endpointConfig["UDP Port"] = "stale text";
  endpointConfig["other.name"] = 1;
  original.copyInto(endpointConfig);
  // Six keys come from copyInto and the seventh is "other.name", which it must leave alone. The
  // stale port text is replaced under its own key, not added beside it.
  EXPECT_EQ(endpointConfig.size(), 7U);
  EXPECT_EQ(endpointConfig["UDP Port"].getType(), ParameterValue::INT_TYPE);
  EXPECT_EQ(endpointConfig["IPv4 Address"].getType(), ParameterValue::STRING_TYPE);
  EXPECT_EQ(endpointConfig["Rfc 2833 support"].getType(), ParameterValue::BOOL_TYPE);

  RtpMediaConfig readBack;
  ASSERT_TRUE(readBack.initFrom(endpointConfig));
  EXPECT_TRUE(readBack.isEqualTo(original));
  // The new address merely extends the old one by a digit, so a comparison of the common prefix
  // would wrongly call them equal.
  readBack.setIPv4("192.168.0.10");
  EXPECT_FALSE(readBack.isEqualTo(original));

  // Without support the payload type is not read back.
  original.disable2833Support();
  original.copyInto(endpointConfig);
  RtpMediaConfig withoutSupport;
  ASSERT_TRUE(withoutSupport.initFrom(endpointConfig));
  EXPECT_FALSE(withoutSupport.is2833Supported());
  EXPECT_EQ(withoutSupport.get2833PayloadType(), 96U);
  // The original still has 127 and the fresh object its default 96, so the two differ although
  // support is off in both.
  EXPECT_FALSE(withoutSupport.isEqualTo(original));
}

TEST(RtpMediaConfig, EachFieldTakesPartInEquality) {
  const RtpMediaConfig base;
  // Takes a default configuration through one setter, so each comparison below differs from base
  // in a single field. The lambdas capture nothing and therefore convert to the plain function
  // pointer.
  const auto changed = [](void (*change)(RtpMediaConfig&)) {
    RtpMediaConfig config;
    change(config);
    return config;
  };
  EXPECT_TRUE(base.isEqualTo(RtpMediaConfig(base)));
  EXPECT_FALSE(base.isEqualTo(changed([](RtpMediaConfig& c) { c.setIPv4("1"); })));
  EXPECT_FALSE(base.isEqualTo(changed([](RtpMediaConfig& c) { c.setUdpPort(1); })));
  EXPECT_FALSE(base.isEqualTo(changed([](RtpMediaConfig& c) { c.setPayloadType(8); })));
  EXPECT_FALSE(base.isEqualTo(changed([](RtpMediaConfig& c) { c.setPayloadSizeMs(30); })));
  EXPECT_FALSE(base.isEqualTo(changed([](RtpMediaConfig& c) { c.set2833PayloadType(97); })));
  EXPECT_FALSE(base.isEqualTo(changed([](RtpMediaConfig& c) { c.disable2833Support(); })));
}

// The result, not the size of the output, tells whether the input was good: "20 25" fails on 25
// yet leaves two entries. An undefined value succeeds with an empty vector.
TEST(RtpPacketSize, AcceptsPositiveMultiplesOfTen) {
  const struct {
    ParameterValue value;
    bool result;
    size_t size;
  } cases[] = {
      {ParameterValue("20 30"), true, 2}, {ParameterValue("20 25"), false, 2}, {ParameterValue(40), true, 1},
      {ParameterValue(0), false, 1},      {ParameterValue(-10), false, 1},     {ParameterValue(), true, 0},
      {ParameterValue(true), false, 1},
  };
  for (const auto& c : cases) {
    ParameterValueVector out;
    EXPECT_EQ(Rtp::parsePacketSizeVector(c.value, out), c.result) << c.value;
    EXPECT_EQ(out.size(), c.size) << c.value;
  }
}

TEST(MediaEndpointConfig, RecordingSwitchesReadAsOffUntilSet) {
  MediaEndpointConfig config;
  // A recognisable text proves that a failed lookup does not write to its output argument.
  std::string outputId = "untouched";
  EXPECT_FALSE(config.recordingEnabled());
  EXPECT_FALSE(config.getRecordingOutputId(outputId));
  EXPECT_EQ(outputId, "untouched");
  config.enableRecording(true);
  config.setRecordingOutputId("call-7");
  EXPECT_TRUE(config.recordingEnabled());
  ASSERT_TRUE(config.getRecordingOutputId(outputId));
  EXPECT_EQ(outputId, "call-7");
  EXPECT_EQ(config["recording.enable"].getType(), ParameterValue::BOOL_TYPE);
  const MediaEndpointConfig copy(config);
  EXPECT_TRUE(copy.recordingEnabled());
}

}  // namespace
}  // namespace Quorvel
