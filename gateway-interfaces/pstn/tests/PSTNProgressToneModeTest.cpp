// The mode holders of the board channels: texts and parsers, modes read
// from configuration, and the progress-indicator rule for in-band tones.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/TrieConfiguration>
#include <quorvel-testing/CapturingAppender.h>

#include "PSTNEarlyConnectChannelImpl.h"
#include "PSTNEarlyMediaChannelImpl.h"
#include "PSTNInBandTonesGenerationISDNProgressIndicator.h"
#include "PSTNProgrToneGenChannelImpl.h"

namespace Quorvel::Testing {
namespace {

using EarlyMedia = PSTNEarlyMediaChannelImpl;
using EarlyConnect = PSTNEarlyConnectChannelImpl;
using ToneGen = PSTNProgrToneGenChannelImpl;
using Indicator = PSTNInBandTonesGenerationISDNProgressIndicator;

// Each text goes through all four parsers, so a word that belongs to one mode set must also come
// out as the invalid value of the others: "none" is 0 for the indicator and 4, 3, 3 for the rest.
TEST(ProgressToneModes, ParseTables) {
  // The expected results are the numeric enumerator values, so reordering an enumeration breaks
  // the table. The invalid value differs by column: 4 for early media and the indicator, 3 for
  // early connect and tone generation.
  struct Case {
    const char* text;
    int earlyMedia, earlyConnect, toneGen, indicator;
  };
  // Case is ignored but the hyphen counts: "As-Needed" gives 2, while "as needed" is invalid
  // everywhere. "started" is the name of early media mode 3, yet the parser does not take it and
  // returns 4.
  const Case cases[] = {{"always", 0, 0, 0, 4},      {"ALWAYS", 0, 0, 0, 4},    {"Never", 1, 1, 1, 4},
                        {"as-needed", 2, 2, 2, 4},   {"As-Needed", 2, 2, 2, 4}, {"as needed", 4, 3, 3, 4},
                        {"started", 4, 3, 3, 4},     {"none", 4, 3, 3, 0},      {"Alerting", 4, 3, 3, 1},
                        {"progressing", 4, 3, 3, 2}, {"BOTH", 4, 3, 3, 3},      {"", 4, 3, 3, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(EarlyMedia::parseEarlyMediaModeString(c.text), c.earlyMedia) << c.text;
    EXPECT_EQ(EarlyConnect::parseEarlyConnectModeString(c.text), c.earlyConnect) << c.text;
    EXPECT_EQ(ToneGen::parseInBandProgressTonesGenerationModeString(c.text), c.toneGen) << c.text;
    EXPECT_EQ(Indicator::parseISDNProgressIndicatorModeString(c.text), c.indicator) << c.text;
  }
  // A null text must be answered with INVALID and not be dereferenced.
  EXPECT_EQ(EarlyMedia::parseEarlyMediaModeString(nullptr), EarlyMedia::INVALID);
}

TEST(ProgressToneModes, NameTablesAndInitialModes) {
  EarlyMedia earlyMedia;
  EarlyConnect earlyConnect;
  // The initial modes have to be read here, before the loops below overwrite them. Building a
  // std::string makes the comparison one of characters, since two char pointers would be compared
  // by address.
  EXPECT_EQ(std::string(earlyMedia.getEarlyMediaModeString()), "as-needed");
  EXPECT_EQ(std::string(earlyConnect.getEarlyConnectModeString()), "as-needed");
  // The position in the vector is the enumerator value, so the list has to follow the order of the
  // enumeration.
  const std::vector<std::string> earlyMediaNames = {"always", "never", "as-needed", "started", "invalid"};
  for (int mode = 0; mode < 5; ++mode) {
    earlyMedia.setEarlyMediaMode(static_cast<EarlyMedia::EarlyMediaMode>(mode));
    EXPECT_EQ(earlyMedia.getEarlyMediaModeString(), earlyMediaNames[mode]);
  }
  const std::vector<std::string> earlyConnectNames = {"always", "never", "as-needed", "invalid"};
  for (int mode = 0; mode < 4; ++mode) {
    earlyConnect.setEarlyConnectMode(static_cast<EarlyConnect::EarlyConnectMode>(mode));
    EXPECT_EQ(earlyConnect.getEarlyConnectModeString(), earlyConnectNames[mode]);
  }
  // Mode 2 is written with a space here, whereas the parser wants "as-needed", so this name cannot
  // be fed back to the parser.
  const std::vector<std::string> toneNames = {"always", "never", "as needed", "undefined"};
  for (int mode = 0; mode < 4; ++mode) {
    // The tone and indicator names come from static functions that take the mode, so no holder has
    // to be set first as in the two loops above.
    EXPECT_EQ(ToneGen::getInBandProgressTonesGenerationModeString(static_cast<ToneGen::ToneGenerationMode>(mode)),
              toneNames[mode]);
  }
  const std::vector<std::string> indicatorNames = {"none", "alerting", "progressing", "both", "undefined"};
  for (int mode = 0; mode < 5; ++mode) {
    EXPECT_EQ(Indicator::getISDNProgressIndicatorModeString(static_cast<Indicator::ISDNProgressIndicatorMode>(mode)),
              indicatorNames[mode]);
  }
  EXPECT_EQ(ToneGen().getInBandProgressTonesGenerationMode(), ToneGen::AS_NEEDED);
  Indicator indicator;
  // A new indicator starts as BOTH, which is why both questions below are answered with true
  // before any mode is set.
  EXPECT_EQ(indicator.getISDNProgressIndicatorMode(), Indicator::BOTH);
  EXPECT_TRUE(indicator.needToSendISDNAlerting());
  EXPECT_TRUE(indicator.needToSendISDNProgressing());
  indicator.setISDNProgressIndicatorMode(Indicator::NONE);
  EXPECT_FALSE(indicator.needToSendISDNAlerting());
  EXPECT_FALSE(indicator.needToSendISDNProgressing());
  // PROGRESSING must switch on its own message only; a test for "anything but NONE" would wrongly
  // report alerting too.
  indicator.setISDNProgressIndicatorMode(Indicator::PROGRESSING);
  EXPECT_FALSE(indicator.needToSendISDNAlerting());
  EXPECT_TRUE(indicator.needToSendISDNProgressing());
}

// Three stages share the same holders and configuration: absent keys, valid values, invalid
// values. Their order matters, because the last stage checks that the modes set by the second
// survive.
TEST(ProgressToneModes, ModesFromConfiguration) {
  LogCapture logs("quorvel.pstn", DEBUG);
  TrieConfiguration config;
  ToneGen toneGen;
  Indicator indicator;
  // Absent keys keep the modes.
  EXPECT_TRUE(toneGen.setInBandProgressTonesGenerationModeFromConfig(config));
  // A missing key is not a failure: the call returns true, and false is left for a value that does
  // not parse.
  EXPECT_TRUE(indicator.setISDNProgressIndicatorModeFromConfig(config));
  EXPECT_EQ(toneGen.getInBandProgressTonesGenerationMode(), ToneGen::AS_NEEDED);

  config.setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration", "Never");
  // This key is the previous one with a further part added, so one key must be able to hold a
  // value and also be the prefix of another.
  config.setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.ISDNProgressIndicator", "alerting");
  EXPECT_TRUE(toneGen.setInBandProgressTonesGenerationModeFromConfig(config));
  EXPECT_TRUE(indicator.setISDNProgressIndicatorModeFromConfig(config));
  EXPECT_EQ(toneGen.getInBandProgressTonesGenerationMode(), ToneGen::NEVER);
  EXPECT_EQ(indicator.getISDNProgressIndicatorMode(), Indicator::ALERTING);
  // The log shows the name of the mode, not the configured text: "Never" was set and "never" is
  // logged.
  EXPECT_TRUE(logs.contains(DEBUG, "quorvel.pstn.isdn.inBandProgressTonesGeneration mode set to \"never\""));
  EXPECT_TRUE(logs.contains(
      DEBUG, "quorvel.pstn.isdn.inBandProgressTonesGeneration.ISDNProgressIndicator mode set to \"alerting\""));

  // Neither text parses: "as needed" lacks the hyphen and "all" is no indicator word.
  config.setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration", "as needed");
  config.setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.ISDNProgressIndicator", "all");
  EXPECT_FALSE(toneGen.setInBandProgressTonesGenerationModeFromConfig(config));
  EXPECT_FALSE(indicator.setISDNProgressIndicatorModeFromConfig(config));
  // A failed parse must not reach the holder. The modes are still those of the second stage,
  // neither the invalid value nor the initial AS_NEEDED and BOTH.
  EXPECT_EQ(toneGen.getInBandProgressTonesGenerationMode(), ToneGen::NEVER);
  EXPECT_EQ(indicator.getISDNProgressIndicatorMode(), Indicator::ALERTING);
  // The whole list is compared, so this also proves that the two earlier stages logged no error.
  // The order is that of the two failing calls.
  EXPECT_EQ(logs.messages(ERROR),
            (std::vector<std::string>{"quorvel.pstn.isdn.inBandProgressTonesGeneration value is invalid: valid values "
                                      "are \"always\", \"never\" and \"as-needed\"",
                                      "quorvel.pstn.isdn.inBandProgressTonesGeneration.ISDNProgressIndicator value is "
                                      "invalid: valid values are \"none\", \"alerting\" and \"progressing\" and "
                                      "\"both\""}));
}

// Builds the elements of a SETUP message: a cause element first, so that the search has to pass
// over something else, then element 0x1E, the progress indicator, with the given bytes and code
// set.
PSTNISDNInformationElementList setupWith(std::vector<std::uint8_t> progress, std::uint32_t codeSet = 0) {
  return {PSTNISDNInformationElement::Ptr(new PSTN::ISDN::CauseIE(0x80, 0x90)),
          PSTNISDNInformationElement::Ptr(new PSTNISDNInformationElement(0x1E, progress.size(), progress.data(), codeSet))};
}

TEST(ProgressToneModes, InBandTonesFollowTheProgressIndicatorAsNeeded) {
  LogCapture logs("quorvel.pstn", DEBUG);
  ToneGen toneGen;
  // The description is the low seven bits of the second byte: 0x83 & 0x7F is 3, and so is 0x03 on
  // the next line. The top bit must not affect the answer.
  EXPECT_TRUE(toneGen.isInBandProgressTonesGenerationNeededFollowingSetupMsg(setupWith({0x80, 0x83})));
  EXPECT_TRUE(toneGen.isInBandProgressTonesGenerationNeededFollowingSetupMsg(setupWith({0x80, 0x03})));
  EXPECT_TRUE(logs.contains(DEBUG, "ISDN Progress IE in SETUP msg has a Progress Description of 3: originator is non-ISDN"));
  // From here each case spoils one condition: description 8 instead of 3 (0x88 & 0x7F), three
  // bytes instead of two, code set 6 instead of 0, and no elements at all.
  EXPECT_FALSE(toneGen.isInBandProgressTonesGenerationNeededFollowingSetupMsg(setupWith({0x80, 0x88})));
  EXPECT_FALSE(toneGen.isInBandProgressTonesGenerationNeededFollowingSetupMsg(setupWith({0x80, 0x83, 0x00})));
  EXPECT_FALSE(toneGen.isInBandProgressTonesGenerationNeededFollowingSetupMsg(setupWith({0x80, 0x83}, 6)));
  EXPECT_FALSE(toneGen.isInBandProgressTonesGenerationNeededFollowingSetupMsg({}));
  EXPECT_TRUE(logs.contains(DEBUG, "Detected an ISDN Progress IE in SETUP msg"));

  // The message counts only in the as-needed mode. ALWAYS says yes even to an empty list, while
  // NEVER and INVALID say no to the very bytes that gave true above.
  toneGen.setInBandProgressTonesGenerationMode(ToneGen::ALWAYS);
  EXPECT_TRUE(toneGen.isInBandProgressTonesGenerationNeededFollowingSetupMsg({}));
  toneGen.setInBandProgressTonesGenerationMode(ToneGen::NEVER);
  EXPECT_FALSE(toneGen.isInBandProgressTonesGenerationNeededFollowingSetupMsg(setupWith({0x80, 0x83})));
  toneGen.setInBandProgressTonesGenerationMode(ToneGen::INVALID);
  EXPECT_FALSE(toneGen.isInBandProgressTonesGenerationNeededFollowingSetupMsg(setupWith({0x80, 0x83})));
}

}  // namespace
}  // namespace Quorvel::Testing
