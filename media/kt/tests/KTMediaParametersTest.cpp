// The echo-canceller parameters of a media object's open, read from the
// quorvel.media.kt.ec.* keys, their log text, and the software tone
// disabler's action table.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KTMediaOpenParameters.h"
#include "KTTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace KTTesting;
using Quorvel::Testing::LogCapture;

namespace {

// Turns small sets of config overrides into an echo parameter block or a tone table and compares
// the outcome with literal expectations. Each row is one run: makeConfig builds the configuration,
// a new object reads it, and the return value, the resulting fields or text, and the captured log
// lines are then checked. The log capture has to be alive before the object reads its
// configuration, since the messages are part of what is tested. The two stream helpers below give
// the tests one string to compare instead of a long list of fields.
struct OpenCase {
  const char* name;
  Settings settings;
  ToneDisablerMode mode;
  bool result;
  std::uint32_t nlp, comfortNoise, ecMode, toneDisabler;
  const char* warning;  // nullptr: none
};

// The text has two parts split by a newline: the basic fields with fAdvancedParmsReady, then the
// advanced parameters. Callers that want only the second part cut at that newline.
std::string echoText(const KTAPI_ECHO_PARAMS& echo) {
  std::ostringstream os;
  KTMediaOpenParameters::writeEcho(os, echo);
  return os.str();
}

std::string tableText(const KTMediaToneActionTable& table) {
  std::ostringstream os;
  os << table;
  return os.str();
}

}  // namespace

TEST(KTMediaOpenParametersTest, BasicFieldsFromTheKeysAndTheToneDisablerMode) {
  // Stops at the opening parenthesis so that a row's warning supplies the rejected value and the
  // rest: "on" followed by "). Valid values are: ...".
  const std::string bad = "Parameter quorvel.media.kt.ec.mode set to invalid value (";
  // The four numbers are nlp, comfort noise, canceller mode and tone disabler. Only the hardware
  // mode moves the second and the last, from 1 and 0 to 2 and 1. An empty ParameterValue stands
  // for a key without a value, which makes initFrom fail, unlike a key left out of the overrides,
  // which keeps its default.
  const std::vector<OpenCase> cases = {
      {"defaults", {}, TONE_DISABLER_SOFTWARE, true, 1, 1, 2, 0, nullptr},
      {"hardware", {}, TONE_DISABLER_HARDWARE, true, 1, 2, 2, 1, nullptr},
      {"disabled", {}, TONE_DISABLER_DISABLED, true, 1, 1, 2, 0, nullptr},
      {"reset in capitals", {{"quorvel.media.kt.ec.mode", std::string("RESET")}}, TONE_DISABLER_SOFTWARE, true, 1, 1,
       3, 0, nullptr},
      {"speech", {{"quorvel.media.kt.ec.mode", std::string("Speech-Recognition")}}, TONE_DISABLER_SOFTWARE, true, 1,
       1, 4, 0, nullptr},
      {"canceller off, mode not read",
       {{"quorvel.media.kt.ec.enable", false}, {"quorvel.media.kt.ec.mode", std::string("bogus")}},
       TONE_DISABLER_SOFTWARE, true, 1, 1, 1, 0, nullptr},
      {"nlp off", {{"quorvel.media.kt.ec.enableNLP", false}}, TONE_DISABLER_SOFTWARE, true, 0, 1, 2, 0, nullptr},
      {"unknown mode", {{"quorvel.media.kt.ec.mode", std::string("on")}}, TONE_DISABLER_SOFTWARE, false, 0, 0, 0, 0,
       "on). Valid values are: enable, reset, speech-recognition"},
      {"no enable key", {{"quorvel.media.kt.ec.enable", ParameterValue()}}, TONE_DISABLER_SOFTWARE, false, 0, 0, 0, 0,
       nullptr},
      {"no nlp key", {{"quorvel.media.kt.ec.enableNLP", ParameterValue()}}, TONE_DISABLER_SOFTWARE, false, 0, 0, 0, 0,
       nullptr},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture capture("quorvel.media.kt", TRACE);
    KTMediaOpenParameters params;
    KTAPI_HANDLE handle = 0;
    EXPECT_EQ(params.initFrom(&handle, *makeConfig(c.settings), c.mode), c.result);
    // Checked before the failing rows are skipped: the handle pointer has to be set even when
    // initFrom returns false.
    EXPECT_EQ(params.pMediaHandle, &handle);
    if (c.warning != nullptr) EXPECT_TRUE(capture.contains(WARN, bad + c.warning));
    // The zeros in the failing rows are fillers and are not compared, so nothing is promised about
    // the echo fields after a failure.
    if (!c.result) continue;
    EXPECT_EQ(params.echo.fEchoNlpEnabled, c.nlp);
    EXPECT_EQ(params.echo.ulComfortNoiseMode, c.comfortNoise);
    EXPECT_EQ(params.echo.ulEchoCancellationMode, c.ecMode);
    EXPECT_EQ(params.echo.fEchoToneDisablerEnabled, c.toneDisabler);
    // This is what proves that a switched-off canceller leaves the mode unread: "bogus" would
    // otherwise be warned about.
    EXPECT_TRUE(capture.messages(WARN).empty());
  }
}

TEST(KTMediaOpenParametersTest, AdvancedFieldsTakeOnlyTheKeysThatHaveAValue) {
  const KTMediaOpenParameters board;  // the initialiser's values
  KTAPI_HANDLE handle = 0;
  {
    const LogCapture capture("quorvel.media.kt", DEBUG);
    KTMediaOpenParameters params;
    ASSERT_TRUE(params.initFrom(&handle, *makeConfig({}), TONE_DISABLER_SOFTWARE));
    // Only the text from the newline on is compared, as the basic fields come from the keys and
    // the mode and may differ from the initialiser's.
    EXPECT_EQ(echoText(params.echo).substr(echoText(params.echo).find('\n')),
              echoText(board.echo).substr(echoText(board.echo).find('\n')));
    // This flag is printed before the newline, so the comparison above does not cover it.
    EXPECT_EQ(params.echo.fAdvancedParmsReady, board.echo.fAdvancedParmsReady);
    EXPECT_TRUE(capture.contains(DEBUG, "Setting advanced parameters"));
    // A "Parameter " line is logged for each advanced key that is applied, so having none shows
    // that no default configuration value overwrote the initialiser.
    for (const std::string& line : capture.messages(DEBUG)) EXPECT_EQ(line.find("Parameter "), std::string::npos);
  }
  const LogCapture capture("quorvel.media.kt", DEBUG);
  KTMediaOpenParameters params;
  const std::string prefix = "quorvel.media.kt.ec.advancedParms.";
  // The keys are listed here in another order than the log lines expected below, so the test also
  // fixes the order in which they are read.
  ASSERT_TRUE(params.initFrom(&handle,
                              *makeConfig({{prefix + "lDefaultErlDb", -12},
                                           {prefix + "fSoutEnableANR", true},
                                           {prefix + "fSinEnableDcOffsetRemoval", false},
                                           {prefix + "ulTailDisplacement", 64}}),
                              TONE_DISABLER_SOFTWARE));
  EXPECT_EQ(params.echo.fAdvancedParmsReady, 1u);
  EXPECT_EQ(params.echo.lDefaultErlDb, -12);
  EXPECT_EQ(params.echo.fSoutEnableANR, 1u);
  EXPECT_EQ(params.echo.fSinEnableDcOffsetRemoval, 0u);
  EXPECT_EQ(params.echo.ulTailDisplacement, 64u);
  // Its name is close to lDefaultErlDb, which was set to -12. Keeping the initialiser's value
  // shows that the one key did not reach the other field.
  EXPECT_EQ(params.echo.lAecDefaultErlDb, board.echo.lAecDefaultErlDb);
  // The flags are read first, then the numbers.
  std::vector<std::string> set;
  // Other debug lines, such as "Setting advanced parameters", are dropped; rfind with position 0
  // matches only at the start of the line.
  for (const std::string& line : capture.messages(DEBUG))
    if (line.rfind("Parameter ", 0) == 0) set.push_back(line);
  EXPECT_EQ(set, (std::vector<std::string>{"Parameter " + prefix + "fSinEnableDcOffsetRemoval set to 0",
                                           "Parameter " + prefix + "fSoutEnableANR set to 1",
                                           "Parameter " + prefix + "ulTailDisplacement set to 64",
                                           "Parameter " + prefix + "lDefaultErlDb set to -12"}));
}

TEST(KTMediaOpenParametersTest, EchoTextForm) {
  KTAPI_ECHO_PARAMS echo{};
  echo.fEchoNlpEnabled = 1;
  echo.ulEchoCancellationMode = 2;
  echo.lRinLevelControlGainDb = -6;
  echo.lAecDefaultErlDb = -1;
  // Above the signed 32-bit maximum of 2147483647: printed as signed it would come out as
  // -294967296. The negative gains above check the opposite mistake on the signed fields.
  echo.ulNonLinearityBehaviorB = 4000000000u;
  // The whole string is compared, so adding, renaming or reordering a printed field means changing
  // this text too.
  EXPECT_EQ(echoText(echo),
            "fEchoNlpEnabled=1,ulComfortNoiseMode=0,ulEchoCancellationMode=2,fEchoToneDisablerEnabled=0,"
            "fAdvancedParmsReady=0\nAdvanced parameters: fSinEnableDcOffsetRemoval=0,fRinEnableDcOffsetRemoval=0,"
            "fRinEnableLevelControl=0,lRinLevelControlGainDb=-6,fRinEnableALC=0,lRinALCTargetDb=0,fRinEnableHLC=0,"
            "lRinHLCThresholdDb=0,fRoutEnableNoiseReduction=0,fSoutEnableLevelControl=0,lSoutLevelControlGainDb=0,"
            "fSoutEnableALC=0,lSoutALCTargetDb=0,ulSoutALEGainDb=0,fSoutEnableNLE=0,ulSoutNLEGainDb=0,"
            "fSoutEnableANR=0,lSoutAnrEnhancementDb=0,ulSoutAnrVoiceNoiseSegregation=0,fEnableTailDisplacement=0,"
            "ulTailDisplacement=0,fEnableAcousticEcho=0,ulNonLinearityBehaviorA=0,ulNonLinearityBehaviorB=4000000000,"
            "lDefaultErlDb=0,lAecDefaultErlDb=-1");
}

TEST(KTMediaToneActionTableTest, ConditionsAndActions) {
  const std::string condition = "quorvel.media.kt.ec.toneDisabler.sw.condition";
  const std::string action = "quorvel.media.kt.ec.toneDisabler.sw.action";
  struct Case {
    const char* name;
    Settings settings;
    bool result;
    const char* table;           // text form after configure
    LogLevel level;              // of the complaint, when result is false
    const char* complaint;
  };
  // Words are applied one by one and not rolled back: "cedwpr,v21" fails at v21, yet CED_WPR keeps
  // DISABLE_EC. A bad action fails before any entry is set, so "mute" leaves all three at
  // NO_ACTION although the default condition names cedwpr. Commas, blanks and tabs all separate
  // words, and a value with no word in it is an error, not an empty list.
  const std::vector<Case> cases = {
      {"catalogue defaults", {}, true,
       "CNG Action = NO_ACTION\nCED Action = NO_ACTION\nCED_WPR Action = DISABLE_EC\n", WARN, nullptr},
      {"ced,cng with nlp", {{condition, std::string("ced,cng")}, {action, std::string("nlp")}}, true,
       "CNG Action = DISABLE_NLP\nCED Action = DISABLE_NLP\nCED_WPR Action = NO_ACTION\n", WARN, nullptr},
      {"capitals and blanks", {{condition, std::string(" CED  CEDWPR\tCng ")}, {action, std::string("EC")}}, true,
       "CNG Action = DISABLE_EC\nCED Action = DISABLE_EC\nCED_WPR Action = DISABLE_EC\n", WARN, nullptr},
      {"unknown word after a good one", {{condition, std::string("cedwpr,v21")}}, false,
       "CNG Action = NO_ACTION\nCED Action = NO_ACTION\nCED_WPR Action = DISABLE_EC\n", WARN,
       "Parameter quorvel.media.kt.ec.toneDisabler.sw.condition set to invalid value (v21).Valid value is a list "
       "containing some of the followings: ced, cedwpr, cng."},
      {"a lone comma", {{condition, std::string(",")}}, false,
       "CNG Action = NO_ACTION\nCED Action = NO_ACTION\nCED_WPR Action = NO_ACTION\n", ERROR,
       "Error parsing tone disabler condition from config value  "},
      {"empty", {{condition, std::string("")}}, false,
       "CNG Action = NO_ACTION\nCED Action = NO_ACTION\nCED_WPR Action = NO_ACTION\n", ERROR,
       "Error parsing tone disabler condition from config value "},
      {"unknown action", {{action, std::string("mute")}}, false,
       "CNG Action = NO_ACTION\nCED Action = NO_ACTION\nCED_WPR Action = NO_ACTION\n", WARN,
       "Parameter quorvel.media.kt.ec.toneDisabler.sw.action set to invalid value (mute). Valid values are: ec or "
       "nlp."},
      {"no condition key", {{condition, ParameterValue()}}, false,
       "CNG Action = NO_ACTION\nCED Action = NO_ACTION\nCED_WPR Action = NO_ACTION\n", WARN, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture capture("quorvel.media.kt", DEBUG);
    KTMediaToneActionTable table;
    EXPECT_EQ(table.configure(*makeConfig(c.settings)), c.result);
    // Compared for failing rows as well, which fixes what a caller finds in the table after
    // configure returned false.
    EXPECT_EQ(tableText(table), c.table);
    if (c.complaint != nullptr) {
      EXPECT_TRUE(capture.contains(c.level, c.complaint)) << c.complaint;
    } else {
      // Applies to the row without a condition key too: configure returns false there but must not
      // log a warning or an error.
      EXPECT_TRUE(capture.messages(WARN).empty());
      EXPECT_TRUE(capture.messages(ERROR).empty());
    }
  }
  const LogCapture capture("quorvel.media.kt", DEBUG);
  KTMediaToneActionTable table;
  ASSERT_TRUE(table.configure(*makeConfig({{condition, std::string("cng,ced")}})));
  // The complete debug output is compared, one line per word in the order written, so a further
  // debug message from configure would fail here.
  EXPECT_EQ(capture.messages(DEBUG),
            (std::vector<std::string>{"Parsing tone disabler condition:cng", "Parsing tone disabler condition:ced"}));
  // Per tone identifier: the entry, or false and UNKNOWN_ACTION.
  const std::vector<std::pair<std::uint32_t, KTMediaToneActionTable::Action>> tones = {
      {0x10001, KTMediaToneActionTable::DISABLE_EC}, {0x10002, KTMediaToneActionTable::NO_ACTION},
      {0x10003, KTMediaToneActionTable::DISABLE_EC}, {0x20001, KTMediaToneActionTable::UNKNOWN_ACTION},
      {0x10000, KTMediaToneActionTable::UNKNOWN_ACTION}};
  // No action key was overridden, so both named conditions get the default DISABLE_EC and the
  // third entry stays at NO_ACTION. 0x20001 shares its low 16 bits with 0x10001 and must still be
  // unknown, which rules out a lookup by the low bits alone; 0x10000 lies just below the first
  // entry.
  for (const auto& [tone, expected] : tones) {
    // Starts at a value other than UNKNOWN_ACTION, so a getAction that returned false without
    // writing its output would be noticed.
    KTMediaToneActionTable::Action out = KTMediaToneActionTable::NO_ACTION;
    EXPECT_EQ(table.getAction(tone, out), expected != KTMediaToneActionTable::UNKNOWN_ACTION) << std::hex << tone;
    EXPECT_EQ(out, expected) << std::hex << tone;
  }
  EXPECT_STREQ(KTMediaToneActionTable::getActionString(3), "UNKNOWN_ACTION");
  // One past UNKNOWN_ACTION: a number outside the enumeration gets a placeholder text, not a null
  // pointer.
  EXPECT_STREQ(KTMediaToneActionTable::getActionString(4), "???");
}
