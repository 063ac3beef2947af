// The analog switch's dial tones: local off hook and after a flash, and the
// further dial tone a number rule gives once its prefix is dialled; on the
// line's slot, the templates of the tests' tone definition file hear them.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DlgSimTestSupport.h"
#include "dlgsim/farend.h"
#include "simmedia/Commands.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

struct DialToneCase {
  const char* name;
  const char* rule;  // "dlg number" arguments, or empty
  const char* text;  // dialled with analysis once the line is off hook
  long term;
};

// The analog line dxxxB3C1, off hook: the switch gives its local dial tone.
class DialToneTest : public DlgSimTest, public ::testing::WithParamInterface<DialToneCase> {
protected:
  void SetUp() override {
    DlgSimTest::SetUp();
    configureVoiceBoards();
    voice = dx_open("dxxxB3C1", 0);
    ASSERT_EQ(dx_sethook(voice, DX_OFFHOOK, EV_SYNC), 0);
  }
  void TearDown() override {
    dx_close(voice);
    DlgSimTest::TearDown();
  }

  // Moves the clock on until the event is queued.
  static bool advanceUntil(long type) {
    for (int64_t spent = 0; spent <= 60000; spent += qsim::kTickMs) {
      while (const std::optional<VoiceEvent> event = queuedEvent())
        if (event->type == type) return true;
      advance(qsim::kTickMs);
    }
    return false;
  }

  int voice = 0;
};

TEST_P(DialToneTest, EachLetterWaitsForItsOwnDialTone) {
  const DialToneCase& c = GetParam();
  if (*c.rule != '\0')
    ASSERT_EQ(qsim::Simulation::instance().commands().execute(std::string("dlg number ") + c.rule).render().rfind("ok ", 0), 0u);
  DX_CAP cap{};
  dx_clrcap(&cap);
  cap.ca_cnosig = 1;  // 10 ms: no tone heard at once is none
  ASSERT_EQ(dx_dial(voice, c.text, &cap, EV_ASYNC | DX_CALLP), 0);
  ASSERT_TRUE(advanceUntil(TDX_CALLP));
  EXPECT_EQ(ATDX_CPTERM(voice), c.term);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DialToneTest,
    ::testing::Values(DialToneCase{"LocalAfterTheRulesPrefix", "9 dialtone=local", "9 L", CR_NORB},
                      DialToneCase{"NoRuleNoSecondDialTone", "", "9 L", CR_NODIALTONE},
                      DialToneCase{"International", "011 dialtone=international", "011I", CR_NORB},
                      DialToneCase{"InternationalIsNotLocal", "011 dialtone=international", "011L", CR_NODIALTONE},
                      DialToneCase{"Extra", "8 dialtone=extra", "8X", CR_NORB},
                      DialToneCase{"OffHookGivesLocalOnly", "", "X", CR_NODIALTONE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DlgSimTest, ATransferStringsStepsReachTheSwitchInOrder) {
  configureVoiceBoards();
  const int voice = dx_open("dxxxB3C1", 0);
  std::string error;
  ASSERT_TRUE(addNumberRule("9", "dialtone=local", &error)) << error;
  EXPECT_FALSE(addNumberRule("8", "dialtone=outside", &error));
  ASSERT_EQ(dx_sethook(voice, DX_OFFHOOK, EV_SYNC), 0);
  // Flash (holding the party), the outside line's prefix and its dial tone, the number.
  ASSERT_EQ(dx_dial(voice, "&9 L5551234", nullptr, EV_SYNC), 0);
  advance(1000);  // the switch calls the number a second after its last digit
  ASSERT_EQ(dx_sethook(voice, DX_ONHOOK, EV_SYNC), 0);
  const std::vector<std::string> expected = {
      "offhook", "dialtone", "flash",   "held",    "dialtone", "digit 9", "dialtone", "digit 5",   "digit 5",
      "digit 5", "digit 1",  "digit 2", "digit 3", "digit 4",  "calling 5551234",     "onhook", "transferred to 5551234"};
  EXPECT_EQ(Line::at("dxxxB3C1").view(), expected);
  dx_close(voice);
}

// One line of the tone definition file.
struct ToneDefinition {
  unsigned id = 0;
  int f1 = 0, f1Dev = 0, f2 = 0, f2Dev = 0, on = 0, onDev = 0, off = 0, offDev = 0, leading = 0, repetitions = 0;
  std::string type;
};

std::vector<ToneDefinition> readDefinitions(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<ToneDefinition> definitions;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '=' || c == ','; }, ' ');
    std::istringstream words(line);
    ToneDefinition d;
    int unused1 = 0, unused2 = 0;
    words >> d.id >> d.f1 >> d.f1Dev >> d.f2 >> d.f2Dev >> unused1 >> unused2 >> d.on >> d.onDev >> d.off >> d.offDev >>
        d.leading >> d.repetitions >> d.type;
    EXPECT_FALSE(words.fail()) << line;
    definitions.push_back(d);
  }
  return definitions;
}

// The template as the gateway builds a definition: by its frequencies and
// whether it has a cadence.
int buildTemplate(const ToneDefinition& d) {
  const int edge = d.leading != 0 ? TN_LEADING : TN_TRAILING;
  if (d.f2 != 0 && d.on != 0)
    return dx_blddtcad(d.id, d.f1, d.f1Dev, d.f2, d.f2Dev, d.on, d.onDev, d.off, d.offDev, d.repetitions);
  if (d.f2 != 0) return dx_blddt(d.id, d.f1, d.f1Dev, d.f2, d.f2Dev, edge);
  if (d.on != 0) return dx_bldstcad(d.id, d.f1, d.f1Dev, d.on, d.onDev, d.off, d.offDev, d.repetitions);
  return dx_bldst(d.id, d.f1, d.f1Dev, edge);
}

// The analog line dxxxB3C1's voice channel listens to the line's slot with
// the three dial-tone templates of the file enabled.
class DialToneTemplateTest : public DlgSimTest, public ::testing::WithParamInterface<qsim::SignalMode> {
protected:
  void SetUp() override {
    DlgSimTest::SetUp();
    configureVoiceBoards();
    if (symbolicOnAnAudioBus(GetParam())) GTEST_SKIP() << kNoSignalRecords;
    setSignalDetection(GetParam());
    voice = dx_open("dxxxB3C1", 0);
    long slot = 0;
    SC_TSINFO slots{1, &slot};
    ASSERT_EQ(ag_getxmitslot(voice, &slots), 0);
    ASSERT_EQ(dx_listen(voice, &slots), 0);
    const std::vector<ToneDefinition> definitions = readDefinitions(DLGSIM_DIAL_TONES);
    for (const char* type : {"LOCAL_DIAL_TONE", "INTERNATIONAL_DIAL_TONE", "EXTRA_DIAL_TONE"}) {
      const auto found = std::find_if(definitions.begin(), definitions.end(),
                                      [type](const ToneDefinition& d) { return d.type == type; });
      ASSERT_NE(found, definitions.end()) << type;
      ASSERT_EQ(buildTemplate(*found), 0) << type;
      ASSERT_EQ(dx_addtone(voice, 0, 0), 0) << type;
      ASSERT_EQ(dx_enbtone(voice, static_cast<int>(found->id), DM_TONEON | DM_TONEOFF), 0) << type;
      ids.push_back(found->id);
    }
  }
  void TearDown() override {
    if (voice > 0) dx_close(voice);
    DlgSimTest::TearDown();
  }

  // The detector's tone events while the clock moves on by ms; a dialling
  // that ends meanwhile is counted.
  std::vector<std::pair<unsigned short, unsigned>> heard(int64_t ms) {
    std::vector<std::pair<unsigned short, unsigned>> events;
    for (int64_t spent = 0; spent <= ms; spent += qsim::kTickMs) {
      while (const std::optional<VoiceEvent> event = queuedEvent()) {
        if (event->type == TDX_CST) events.emplace_back(event->cst.cst_event, event->cst.cst_data);
        if (event->type == TDX_DIAL) ++dialsEnded;
      }
      advance(qsim::kTickMs);
    }
    return events;
  }

  int voice = 0;
  int dialsEnded = 0;
  std::vector<unsigned> ids;  // local, international, extra
};

TEST_P(DialToneTemplateTest, EachDialToneTemplateFiresOnItsOwnToneOnly) {
  std::string error;
  ASSERT_TRUE(addNumberRule("011", "dialtone=international", &error)) << error;
  ASSERT_TRUE(addNumberRule("8", "dialtone=extra", &error)) << error;
  using Heard = std::vector<std::pair<unsigned short, unsigned>>;
  const unsigned local = ids[0], international = ids[1], extra = ids[2];
  // The hook, then what is dialled (if anything), then what the templates hear.
  const struct {
    long hook;
    const char* dialled;
    Heard expected;
  } steps[] = {
      {DX_OFFHOOK, nullptr, {{DE_TONEON, local}}},
      // The first digit ends the local dial tone; the prefix brings the international one.
      {DX_OFFHOOK, "011", {{DE_TONEOFF, local}, {DE_TONEON, international}}},
      {DX_ONHOOK, nullptr, {{DE_TONEOFF, international}}},
      {DX_OFFHOOK, nullptr, {{DE_TONEON, local}}},
      {DX_OFFHOOK, "8", {{DE_TONEOFF, local}, {DE_TONEON, extra}}},
      // A flash brings the local dial tone back in place of the extra one,
      // whose cadence is then found broken.
      {DX_OFFHOOK, "&", {{DE_TONEON, local}, {DE_TONEOFF, extra}}},
      {DX_ONHOOK, nullptr, {{DE_TONEOFF, local}}},
  };
  int dialled = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.dialled != nullptr ? step.dialled : step.hook == DX_OFFHOOK ? "off hook" : "on hook");
    ASSERT_EQ(dx_sethook(voice, static_cast<int>(step.hook), EV_SYNC), 0);
    if (step.dialled != nullptr) {
      ASSERT_EQ(dx_dial(voice, step.dialled, nullptr, EV_ASYNC), 0);
      ++dialled;
    }
    EXPECT_EQ(heard(2000), step.expected);
    EXPECT_EQ(dialsEnded, dialled);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DialToneTemplateTest,
                         ::testing::Values(qsim::SignalMode::Symbolic, qsim::SignalMode::Audio),
                         [](const auto& info) { return info.param == qsim::SignalMode::Audio ? "Audio" : "Symbolic"; });

}  // namespace
