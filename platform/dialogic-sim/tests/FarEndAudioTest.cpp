// What the far end says from its answer, as a voice channel's silence and
// tone detectors hear it on the line's slot: a time slot's, an analog line's.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "DlgSimTestSupport.h"
#include "dlgsim/farend.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Commands.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

// The machine's beep as the gateway's post-greeting template sees it.
constexpr unsigned short kBeepTone = 150;

// Where the far end speaks: an ISDN time slot of a DM3 board (dtiB1T1
// transmits on slot 0; dxxxB1C1 listens to it, told to or because the line
// was opened with it), or an analog line of a Springware board (dxxxB2C1,
// whose own voice channel listens to the line's slot, 300).
struct Where {
  qsim::SignalMode detection;
  bool analog;
  bool openedWithItsVoice = false;
};

class FarEndAudioTest : public DlgSimTest, public ::testing::WithParamInterface<Where> {
protected:
  void SetUp() override {
    DlgSimTest::SetUp();
    Inventory inventory;
    std::string error;
    ASSERT_TRUE(parseInventory("board dm3 DM3 SIM-ISDN\nspan isdn t1 slot=0\nvoice slot=100\n"
                               "board springware Springware SIM-A\nanalog slot=300\n",
                               inventory, error))
        << error;
    ASSERT_TRUE(configure(inventory));
    if (symbolicOnAnAudioBus(GetParam().detection)) GTEST_SKIP() << kNoSignalRecords;
    setSignalDetection(GetParam().detection);
    long slot = 0;
    SC_TSINFO slots{1, &slot};
    if (GetParam().analog) {
      lineName = "dxxxB2C1";
      line = openLine(":V_dxxxB2C1");
      ASSERT_EQ(gc_GetVoiceH(line, &voice), 0);
      ASSERT_EQ(ag_getxmitslot(voice, &slots), 0);
    } else if (GetParam().openedWithItsVoice) {
      // No listen: the line's open routes its voice channel to it.
      lineName = "dtiB1T1";
      line = openLine(":N_dtiB1T1:P_ISDN:V_dxxxB1C1");
      ASSERT_EQ(gc_GetVoiceH(line, &voice), 0);
    } else {
      lineName = "dtiB1T1";
      line = openLine(":N_dtiB1T1:P_ISDN");
      voice = dx_open("dxxxB1C1", 0);
      ownVoice = true;
    }
    if (!GetParam().openedWithItsVoice) ASSERT_EQ(dx_listen(voice, &slots), 0);
    ASSERT_EQ(dx_setevtmsk(voice, DM_SILON | DM_SILOF), 0);
    ASSERT_EQ(dx_bldst(kBeepTone, 1000, 50, TN_LEADING), 0);
    ASSERT_EQ(dx_addtone(voice, 0, 0), 0);
    ASSERT_EQ(dx_enbtone(voice, kBeepTone, DM_TONEON | DM_TONEOFF), 0);
  }
  void TearDown() override {
    if (ownVoice) dx_close(voice);
    if (line > 0) EXPECT_EQ(gc_Close(line), 0);
    DlgSimTest::TearDown();
    EXPECT_TRUE(qsim::Simulation::instance().bus().routes().empty()) << "a claim or a listen left on the bus";
  }

  struct Heard {
    int64_t at;
    unsigned short event;
    unsigned short data;
  };
  // Moves the clock on for ms, keeping the channel's detector events with
  // their times in heard; the call's CONNECTED sets connectedAt.
  void listen(int64_t ms) {
    for (const int64_t end = now() + ms; now() < end;) {
      advance(qsim::kTickMs);
      while (const std::optional<VoiceEvent> event = queuedEvent()) {
        if (event->type == GCEV_CONNECTED) connectedAt = now();
        if (event->type == TDX_CST) heard.push_back(Heard{now(), event->cst.cst_event, event->cst.cst_data});
      }
    }
  }

  // Places a call the far end answers by the policy (the line's own when
  // none is given), until the answer.
  void call(const std::string& policy = {}) {
    if (!policy.empty()) EXPECT_TRUE(Line::at(lineName).policy(policy));
    heard.clear();
    connectedAt = -1;
    EXPECT_EQ(gc_MakeCall(line, &crn, "5550100", nullptr, 0, EV_ASYNC), 0);
    for (int spent = 0; connectedAt < 0 && spent < 5000; spent += qsim::kTickMs) listen(qsim::kTickMs);
    ASSERT_GE(connectedAt, 0) << "no CONNECTED";
  }

  void hangUp() {
    EXPECT_EQ(gc_DropCall(crn, 16, EV_SYNC), 0);
    EXPECT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
  }

  // Measured audio moves an edge by up to a window; records are exact to the tick.
  int64_t slack() const { return GetParam().detection == qsim::SignalMode::Audio ? 40 : 20; }

  void expectHeard(const std::vector<std::pair<unsigned short, int64_t>>& expected, int64_t from) {
    ASSERT_EQ(heard.size(), expected.size());
    for (size_t i = 0; i < heard.size(); ++i) {
      EXPECT_EQ(heard[i].event, expected[i].first) << i;
      if (heard[i].event == DE_TONEON || heard[i].event == DE_TONEOFF) EXPECT_EQ(heard[i].data, kBeepTone) << i;
      EXPECT_NEAR(heard[i].at - from, expected[i].second, slack()) << i;
    }
  }

  std::string lineName;
  LINEDEV line = 0;
  int voice = 0;
  bool ownVoice = false;
  CRN crn = 0;
  int64_t connectedAt = -1;
  std::vector<Heard> heard;
};

struct GreetingCase {
  const char* name;
  const char* policy;
  int64_t length;  // of what the far end says
  std::vector<std::pair<unsigned short, int64_t>> expected;  // after the answer
};

TEST_P(FarEndAudioTest, TheAnsweringPartySpeaksFromItsAnswer) {
  // Speech is sound from its start (20 ms of it ends the silence), the beep
  // is on from its leading edge, silence comes 50 ms after the last sound.
  const GreetingCase cases[] = {
      {"machine", "answer@500 cpa=machine", 6500,
       {{DE_SILOF, 20}, {DE_TONEON, 6000}, {DE_TONEOFF, 6500}, {DE_SILON, 6550}}},
      {"long beep", "answer@500 timeline=machine-long-beep", 8000,
       {{DE_SILOF, 20}, {DE_TONEON, 6000}, {DE_TONEOFF, 8000}, {DE_SILON, 8050}}},
      {"human", "answer@500 cpa=human", 4500, {{DE_SILOF, 20}, {DE_SILON, 1550}}},
  };
  for (const GreetingCase& c : cases) {
    SCOPED_TRACE(c.name);
    call(c.policy);
    listen(c.length + 500);
    // Nothing is said before the answer: the first sound is heard in the answer's tick.
    expectHeard(c.expected, connectedAt);
    hangUp();
  }
}

TEST_P(FarEndAudioTest, ATimelineGivenOnTheSocketReplacesTheOneThatPlays) {
  qsim::Commands& commands = qsim::Simulation::instance().commands();
  const std::string name = GetParam().analog ? lineName : "B1-T1";
  const std::string ok = "ok line=" + name + "\n";
  EXPECT_EQ(commands.execute("dlg policy " + name + " answer@500 timeline=nonsense").render().rfind("err ", 0), 0u);
  ASSERT_EQ(commands.execute("dlg policy " + name + " answer@500 timeline=machine").render(), ok);
  call();
  listen(1000);
  EXPECT_EQ(commands.execute("dlg play line=" + name + " timeline=human").render(), ok);
  const int64_t replacedAt = nextTick();
  listen(5000);
  // The greeting's speech goes on as the human's; the machine's beep never comes.
  expectHeard({{DE_SILOF, connectedAt + 20 - replacedAt}, {DE_SILON, 1550}}, replacedAt);
  hangUp();
}

TEST_P(FarEndAudioTest, APlayWithAWaitIsAnsweredOnceItEnded) {
  qsim::Commands& commands = qsim::Simulation::instance().commands();
  const std::string name = GetParam().analog ? lineName : "B1-T1";
  const std::string beep = "dlg tone line=" + name + " f1=1000 on=500";
  // The clock stands still: a play cannot end before the bound passes.
  EXPECT_EQ(commands.execute(beep + " wait=0").render(), "err the play did not end within 0 ms\n");
  EXPECT_EQ(commands.execute(beep + " wait=soon").render(), "err wait takes a number\n");
  listen(1000);
  heard.clear();
  // The reply waits for the clock this thread moves, from the play's start
  // on: it comes after the beep's end.
  const qsim::Journal& journal = qsim::Simulation::instance().journal();
  const uint64_t before = journal.lastSequence();
  const int64_t start = nextTick();
  std::future<std::string> reply =
      std::async(std::launch::async, [&] { return commands.execute(beep + " wait=60000").render(); });
  ASSERT_TRUE(journal.waitFor([](const qsim::JournalEntry& entry) { return entry.function == "far end plays"; },
                              std::chrono::seconds(60), before));
  while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && now() - start < 60000)
    listen(qsim::kTickMs);
  const int64_t answeredAt = now();
  EXPECT_EQ(reply.get(), "ok line=" + name + "\n");
  // Not before the tick that sends the beep's last 20 ms; its end is heard.
  EXPECT_GE(answeredAt - start, 500 - qsim::kTickMs);
  listen(100);
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const Heard& h) { return h.event == DE_TONEOFF; }));
}

TEST_P(FarEndAudioTest, ABeepFileMatchesTheTemplateAsTheSymbolicBeepDoes) {
  Quorvel::Testing::TempDir dir;
  const bool audio = GetParam().detection == qsim::SignalMode::Audio;
  qsim::Timeline beep = qsim::Timeline().tone(qsim::Tone{.f1 = 1000, .onMs = 500});
  if (audio) {
    // sox writes the bus's encoding: A-law or mu-law.
    const std::string type = qsim::Simulation::instance().bus().encoding() == qsim::Encoding::Alaw ? "al" : "ul";
    const std::string command = "sox -n -r 8000 -c 1 -t " + type + " " + dir.file("beep.g711") + " synth 0.5 sine 1000 vol 0.5";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_EQ(setenv("QUORVEL_SIM_MEDIA_DIR", dir.path().c_str(), 1), 0);
    beep = qsim::Timeline().file("beep.g711");
  }
  const int64_t start = nextTick();
  std::string error;
  ASSERT_TRUE(Line::at(lineName).play(beep, &error)) << error;
  unsetenv("QUORVEL_SIM_MEDIA_DIR");
  listen(1000);
  expectHeard({{DE_TONEON, 0}, {DE_SILOF, 20}, {DE_TONEOFF, 500}, {DE_SILON, 550}}, start);
}

INSTANTIATE_TEST_SUITE_P(Lines, FarEndAudioTest,
                         ::testing::Values(Where{qsim::SignalMode::Symbolic, false}, Where{qsim::SignalMode::Audio, false},
                                           Where{qsim::SignalMode::Symbolic, false, true},
                                           Where{qsim::SignalMode::Audio, false, true},
                                           Where{qsim::SignalMode::Symbolic, true}, Where{qsim::SignalMode::Audio, true}),
                         [](const auto& info) {
                           return std::string(info.param.analog                ? "AnalogLine"
                                              : info.param.openedWithItsVoice ? "TimeSlotOpenedWithItsVoice"
                                                                               : "TimeSlot") +
                                  (info.param.detection == qsim::SignalMode::Audio ? "Audio" : "Symbolic");
                         });

}  // namespace
