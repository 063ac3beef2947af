// The analog switch's dial tones: local off hook and after a flash, and the
// further dial tone a number rule gives once its prefix is dialled.
#include <string>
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

}  // namespace
