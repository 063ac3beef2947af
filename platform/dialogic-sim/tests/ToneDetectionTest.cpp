/*
 * Exercises what a simulated voice channel detects and reports: tones, digits, silence, rings and
 * caller id, along with the call progress tone tables. In the signal tests a channel listens to
 * one bus slot, send() plays a timeline there, and listen() steps the simulation clock while it
 * drains the event queue. A user tone needs three calls in order: a build call leaves a pending
 * template, dx_addtone moves it to a channel, and dx_enbtone chooses the edges to report. The
 * parameterised tests run the same signals as symbolic records and as synthesised audio.
 */
#include <cstring>
#include <functional>
#include <thread>

#include "DlgSimTestSupport.h"
#include "simmedia/Commands.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

// Player and listener meet on this slot; nothing else connects send() to the channel under test.
constexpr uint32_t kSourceSlot = 900;

class ToneTest : public DlgSimTest {
protected:
  // The base set-up runs first and the voice boards are configured on top of it. A test that calls
  // reset() and wants to go on using these channels has to configure them again.
  void SetUp() override {
    DlgSimTest::SetUp();
    configureVoiceBoards();
  }

  // A channel of the Springware board listening to the source slot.
  int listeningChannel(const char* name = "dxxxB2C1") {
    // The caller owns the returned handle and closes it.
    const int voice = dx_open(name, 0);
    long slot = kSourceSlot;
    SC_TSINFO slots{1, &slot};
    EXPECT_EQ(dx_listen(voice, &slots), 0);
    return voice;
  }

  // Plays the timeline on the source slot as the detection mode wants it;
  // the time its audio starts.
  int64_t send(const qsim::Timeline& timeline, qsim::SignalMode mode) {
    qsim::Bus& bus = qsim::Simulation::instance().bus();
    // Taken before the player starts, so expected event times can be written as offsets from the
    // first tick of the signal.
    const int64_t start = nextTick();
    // In audio mode the detector has to measure real samples, so the timeline is synthesised in
    // the bus's own encoding and played as bytes. In symbolic mode the timeline goes to the bus as
    // it is.
    m_player = mode == qsim::SignalMode::Audio
                   ? bus.play(kSourceSlot, qsim::Timeline().bytes(qsim::synthesise(timeline, bus.encoding())))
                   : bus.play(kSourceSlot, timeline);
    return start;
  }

  // For tone events data holds the tone id, for digit events the character code of the digit.
  struct Heard {
    int64_t at;
    unsigned short event;
    unsigned short data;
  };
  // Every unsolicited event within ms, with the simulation time it came at.
  static std::vector<Heard> listen(int64_t ms) {
    std::vector<Heard> heard;
    // The clock moves one tick at a time and the queue is emptied after each step, so an event is
    // stamped with the tick it appeared in. A single advance over the whole span would give every
    // event the end time.
    for (int64_t end = now() + ms; now() < end;) {
      advance(qsim::kTickMs);
      while (auto event = queuedEvent()) {
        EXPECT_EQ(event->type, TDX_CST);
        heard.push_back(Heard{now(), event->cst.cst_event, event->cst.cst_data});
      }
    }
    return heard;
  }

  // Holds the player of the latest send; the next send replaces it.
  std::shared_ptr<qsim::Player> m_player;
};

TEST_F(ToneTest, AddingNeedsAPendingTemplateAndRefusesCallProgressIds) {
  const int voice = dx_open("dxxxB2C1", 0);
  EXPECT_EQ(dx_addtone(voice, 0, 0), -1);
  EXPECT_EQ(ATDV_LASTERR(voice), EDX_BADPARM);

  ASSERT_EQ(dx_bldst(101, 1000, 50, TN_LEADING), 0);
  EXPECT_EQ(dx_addtone(voice, 0, 0), 0);
  EXPECT_EQ(dx_addtone(voice, 0, 0), -1) << "the template went with the first add";
  ASSERT_EQ(dx_bldst(101, 1000, 50, TN_LEADING), 0);
  EXPECT_EQ(dx_addtone(voice, 0, 0), -1) << "the id is already the channel's";

  // The refused ids don't form one unbroken block: 257 lies between two of them and is accepted
  // below, as is 264.
  for (unsigned id : {250u, 256u, 258u, 263u}) {
    ASSERT_EQ(dx_bldst(id, 1000, 50, TN_LEADING), 0);
    EXPECT_EQ(dx_addtone(voice, 0, 0), -1) << id;
  }
  for (unsigned id : {257u, 264u}) {
    ASSERT_EQ(dx_bldst(id, 1000, 50, TN_LEADING), 0);
    EXPECT_EQ(dx_addtone(voice, 0, 0), 0) << id;
  }
  EXPECT_EQ(dx_bldst(102, 1000, 50, 3), -1) << "no such edge";
  EXPECT_EQ(dx_bldstcad(102, 0, 50, 10, 2, 10, 2, 1), -1) << "no frequency";

  // For the same unknown id, enabling reports error 6 while disabling reports EDX_BADPARM, so
  // callers can't test both for one code.
  EXPECT_EQ(dx_enbtone(voice, 999, DM_TONEON), -1);
  EXPECT_EQ(ATDV_LASTERR(voice), 6);
  EXPECT_EQ(dx_distone(voice, 999, DM_TONEON), -1);
  EXPECT_EQ(ATDV_LASTERR(voice), EDX_BADPARM);
  EXPECT_EQ(dx_enbtone(voice, 101, DM_TONEON | DM_TONEOFF), 0);
  EXPECT_EQ(dx_enbtone(voice, TONEALL, DM_TONEON), 0);
  // The list holds just the ids whose add succeeded; the refused ones left no trace.
  EXPECT_EQ(voiceSettings("dxxxB2C1")->tones, (std::vector<int>{101, 257, 264}));
  EXPECT_EQ(dx_deltones(voice), 0);
  // Deleting the tones also removes 101, which could be enabled a moment ago.
  EXPECT_EQ(dx_enbtone(voice, 101, DM_TONEON), -1);
  dx_close(voice);
}

TEST_F(ToneTest, ATemplateBuiltOnOneThreadAndAddedOnAnotherIsCounted) {
  const int voice = dx_open("dxxxB2C1", 0);
  // The pending template is shared by all threads: one built here can be added by the main thread.
  // The join makes sure the build has finished before the add. The add still succeeds, and the
  // counter records that two threads took part.
  std::thread builder([] { EXPECT_EQ(dx_blddt(120, 480, 30, 620, 30, TN_LEADING), 0); });
  builder.join();
  EXPECT_EQ(dx_addtone(voice, 0, 0), 0);
  EXPECT_EQ(counters().toneBuildInterleaved, 1u);
  // Build and add on the same thread leave the counter at 1.
  ASSERT_EQ(dx_blddt(121, 480, 30, 620, 30, TN_LEADING), 0);
  EXPECT_EQ(dx_addtone(voice, 0, 0), 0);
  EXPECT_EQ(counters().toneBuildInterleaved, 1u);
  dx_close(voice);
  reset();
  EXPECT_EQ(counters().toneBuildInterleaved, 0u);
}

struct TemplateCase {
  const char* name;
  std::function<int()> build;        // builds tone 110
  qsim::Tone tone;                   // what is sent
  std::vector<std::pair<unsigned short, int64_t>> expected;  // events and their time after the start
};

// Times are milliseconds from the start of the signal, while the template calls count in units of
// 10 ms. The debounce template's 20 with deviation -20 thus asks for at least 200 ms of tone: a
// 300 ms tone is reported at 200, a 150 ms tone not at all. A trailing edge template holds TONEON
// back until the tone ends, so both events fall at 300.
std::vector<TemplateCase> templateCases() {
  // On and off times must each lie between 450 and 550 ms, for two cycles. With 500 ms on and off,
  // the second off time starts at 1500 and reaches 450 at 1950, which gives TONEON. The fourth off
  // time starts at 3500 and passes its upper bound of 550 after 4050, hence TONEOFF at about 4060.
  const auto busy = [] { return dx_blddtcad(110, 480, 30, 620, 30, 50, 5, 50, 5, 2); };
  return {
      // Two cycles counted when their off times reach the lower bound; off once the cadence stops.
      {"cadence", busy, qsim::Tone{480, 620, 500, 500, 4}, {{DE_TONEON, 1950}, {DE_TONEOFF, 4060}}},
      {"cadence, frequencies in the other order", busy, qsim::Tone{620, 480, 500, 500, 4},
       {{DE_TONEON, 1950}, {DE_TONEOFF, 4060}}},
      {"another frequency", busy, qsim::Tone{440, 0, 500, 500, 4}, {}},
      {"another cadence", busy, qsim::Tone{480, 620, 250, 250, 8}, {}},
      {"too few cycles", busy, qsim::Tone{480, 620, 500, 500, 1}, {}},
      {"on time too long", busy, qsim::Tone{480, 620, 800, 500, 4}, {}},
      {"off time too long", busy, qsim::Tone{480, 620, 500, 800, 4}, {}},
      {"leading edge", [] { return dx_blddt(110, 350, 20, 440, 20, TN_LEADING); }, qsim::Tone{350, 440, 300, 0, 1},
       {{DE_TONEON, 0}, {DE_TONEOFF, 300}}},
      {"trailing edge", [] { return dx_blddt(110, 350, 20, 440, 20, TN_TRAILING); }, qsim::Tone{350, 440, 300, 0, 1},
       {{DE_TONEON, 300}, {DE_TONEOFF, 300}}},
      {"debounce", [] { return dx_bldstcad(110, 1000, 40, 20, -20, 0, 0, 1); }, qsim::Tone{1000, 0, 300, 0, 1},
       {{DE_TONEON, 200}, {DE_TONEOFF, 300}}},
      {"shorter than the debounce", [] { return dx_bldstcad(110, 1000, 40, 20, -20, 0, 0, 1); },
       qsim::Tone{1000, 0, 150, 0, 1}, {}},
      {"single frequency elsewhere", [] { return dx_bldst(110, 1000, 40, TN_LEADING); },
       qsim::Tone{1400, 0, 300, 0, 1}, {}},
  };
}

class ToneTemplateTest : public ToneTest, public ::testing::WithParamInterface<qsim::SignalMode> {
protected:
  // A skip raised during set-up keeps the test body from running, so symbolic cases don't fail on
  // a bus that carries audio alone.
  void SetUp() override {
    ToneTest::SetUp();
    if (symbolicOnAnAudioBus(GetParam())) GTEST_SKIP() << kNoSignalRecords;
  }
};

TEST_P(ToneTemplateTest, EdgesFollowTheTemplateRules) {
  const qsim::SignalMode mode = GetParam();
  // Measured audio moves an edge by up to a window; records are exact to the tick.
  const int64_t slack = mode == qsim::SignalMode::Audio ? 40 : 20;
  setSignalDetection(mode);
  for (const TemplateCase& c : templateCases()) {
    SCOPED_TRACE(c.name);
    const int voice = listeningChannel();
    ASSERT_EQ(c.build(), 0);
    ASSERT_EQ(dx_addtone(voice, 0, 0), 0);
    ASSERT_EQ(dx_enbtone(voice, 110, DM_TONEON | DM_TONEOFF), 0);
    const int64_t start = send(qsim::Timeline().tone(c.tone).silence(1000), mode);
    // Listening runs well past the tone because the cadence's TONEOFF comes after its four 1000 ms
    // cycles, and because cases that expect nothing need time for a stray event to show up.
    const std::vector<Heard> heard = listen(c.tone.durationMs() + 1200);
    // Has to stop the test on a mismatch, since the loop below indexes the expected list by the
    // position of each heard event.
    ASSERT_EQ(heard.size(), c.expected.size());
    for (size_t i = 0; i < heard.size(); ++i) {
      EXPECT_EQ(heard[i].event, c.expected[i].first) << i;
      EXPECT_EQ(heard[i].data, 110);
      EXPECT_NEAR(heard[i].at - start, c.expected[i].second, slack) << i;
    }
    dx_close(voice);
    // Every case reuses id 110 and the same slot, so the simulator is cleared between cases, and
    // the boards and the detection mode are then set again.
    reset();
    configureVoiceBoards();
    setSignalDetection(mode);
  }
}

TEST_P(ToneTemplateTest, ADisabledToneReportsNothingAndTheMaskChoosesTheEdges) {
  setSignalDetection(GetParam());
  const int voice = listeningChannel();
  ASSERT_EQ(dx_blddt(110, 350, 20, 440, 20, TN_LEADING), 0);
  ASSERT_EQ(dx_addtone(voice, 0, 0), 0);
  send(qsim::Timeline().tone(qsim::Tone{350, 440, 200, 0, 1}).silence(300), GetParam());
  // The tone was added but not enabled, so it stays silent. The 600 ms also outlast the 500 ms
  // timeline, which keeps the first signal out of the second part.
  EXPECT_TRUE(listen(600).empty());
  // With just the off edge enabled, the same signal gives one event instead of two.
  ASSERT_EQ(dx_enbtone(voice, 110, DM_TONEOFF), 0);
  send(qsim::Timeline().tone(qsim::Tone{350, 440, 200, 0, 1}).silence(300), GetParam());
  const std::vector<Heard> heard = listen(600);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].event, DE_TONEOFF);
  dx_close(voice);
}

TEST_P(ToneTemplateTest, DigitsAreReportedOnlyWithTheirMaskAndBufferedOtherwise) {
  setSignalDetection(GetParam());
  const int voice = listeningChannel();
  ASSERT_EQ(dx_setevtmsk(voice, DM_DIGITS), 0);
  // Four digits of 60 ms on and 60 ms off plus 200 ms of silence make 680 ms, which fits in the
  // 800 ms listened to.
  send(qsim::Timeline().dtmf("159#", 60, 60).silence(200), GetParam());
  std::string reported;
  for (const Heard& h : listen(800)) {
    EXPECT_EQ(h.event, DE_DIGITS);
    reported.push_back(static_cast<char>(h.data));
  }
  EXPECT_EQ(reported, "159#");
  // A digit reported as an event doesn't also enter the digit buffer.
  EXPECT_EQ(voiceSettings("dxxxB2C1")->digits, "");

  // DM_DIGOFF ends the reporting, and the same digits then collect in the buffer until
  // dx_clrdigbuf empties it.
  ASSERT_EQ(dx_setevtmsk(voice, DM_DIGOFF), 0);
  send(qsim::Timeline().dtmf("159#", 60, 60).silence(200), GetParam());
  EXPECT_TRUE(listen(800).empty());
  EXPECT_EQ(voiceSettings("dxxxB2C1")->digits, "159#");
  ASSERT_EQ(dx_clrdigbuf(voice), 0);
  EXPECT_EQ(voiceSettings("dxxxB2C1")->digits, "");
  dx_close(voice);
}

TEST_P(ToneTemplateTest, SilenceEndsAfterTwentyMillisecondsOfSoundAndComesAfterFifty) {
  setSignalDetection(GetParam());
  const int voice = listeningChannel();
  ASSERT_EQ(dx_setevtmsk(voice, DM_SILON | DM_SILOF), 0);
  const int64_t start = send(qsim::Timeline().speech(400).silence(400), GetParam());
  const std::vector<Heard> heard = listen(900);
  // Exactly two events also means that the speech signal has no pause long enough to count as
  // silence.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].event, DE_SILOF);
  EXPECT_NEAR(heard[0].at - start, 20, 20);
  EXPECT_EQ(heard[1].event, DE_SILON);
  // Speech stops at 400 and the silence must last 50 ms, so the event is due at 450.
  EXPECT_NEAR(heard[1].at - start, 450, 20);
  dx_close(voice);
}

INSTANTIATE_TEST_SUITE_P(Modes, ToneTemplateTest,
                         ::testing::Values(qsim::SignalMode::Symbolic, qsim::SignalMode::Audio),
                         [](const auto& info) { return info.param == qsim::SignalMode::Audio ? "Audio" : "Symbolic"; });

TEST_F(ToneTest, TheOldestOpenHandleGetsTheEvents) {
  const int first = listeningChannel();
  const int second = dx_open("dxxxB2C1", 0);
  // The mask is set through the second handle, yet the event arrives on the first: the mask
  // belongs to the channel, and delivery goes to the handle opened earliest.
  ASSERT_EQ(dx_setevtmsk(second, DM_DIGITS), 0);
  send(qsim::Timeline().dtmf("7", 60, 60), qsim::SignalMode::Symbolic);
  advance(100);
  const std::optional<VoiceEvent> event = queuedEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->device, first);
  dx_close(first);
  dx_close(second);
}

TEST_F(ToneTest, AnAnalogLineRingsWithItsMask) {
  const int line = dx_open("dxxxB3C1", 0);
  // The return value says that the line can ring, not that an event was sent: without the mask it
  // is true and the queue stays empty.
  EXPECT_TRUE(device("dxxxB3C1").ring());
  EXPECT_FALSE(queuedEvent());
  ASSERT_EQ(dx_setevtmsk(line, DM_RINGS), 0);
  EXPECT_TRUE(device("dxxxB3C1").ring());
  const std::optional<VoiceEvent> event = queuedEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->cst.cst_event, DE_RINGS);
  EXPECT_FALSE(device("dxxxB2C1").ring()) << "not an analog line";
  dx_close(line);
}

TEST_F(ToneTest, TheControlSocketShowsAChannelAndRingsALine) {
  qsim::Commands& commands = qsim::Simulation::instance().commands();
  const int voice = dx_open("dxxxB3C1", 0);
  ASSERT_EQ(dx_setevtmsk(voice, DM_RINGS), 0);
  ASSERT_EQ(dx_bldst(101, 1000, 50, TN_LEADING), 0);
  ASSERT_EQ(dx_addtone(voice, 0, 0), 0);
  // An empty digit buffer is printed as a dash, and a tone is listed once added, without having
  // been enabled.
  EXPECT_EQ(commands.execute("dlg voice dxxxB3C1").render(),
            "ok name=dxxxB3C1 mask=4 volume=0 play_mode=-1 record_mode=-1 digits=- tones=101\n");
  EXPECT_EQ(commands.execute("dlg voice dtiB1T1").render(), "err no voice channel dtiB1T1\n");
  EXPECT_TRUE(commands.execute("dlg ring dxxxB3C1").ok);
  EXPECT_FALSE(commands.execute("dlg ring dxxxB1C1").ok);
  const std::optional<VoiceEvent> event = queuedEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->cst.cst_event, DE_RINGS);
  dx_close(voice);
}

TEST_F(ToneTest, CallerIdIsTheTestsAnswer) {
  const int voice = dx_open("dxxxB3C1", 0);
  unsigned char buffer[32] = {};
  EXPECT_EQ(dx_gtcallid(voice, buffer), -1);
  EXPECT_EQ(ATDV_LASTERR(voice), EDX_CLIDINFO);
  device("dxxxB3C1").setCallerId("5551234");
  ASSERT_EQ(dx_gtcallid(voice, buffer), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "5551234");
  // Each error set here takes the place of the number that was readable just before.
  for (long error : {EDX_CLIDINFO, EDX_CLIDBLK, EDX_CLIDOOA}) {
    device("dxxxB3C1").setCallerIdError(error);
    EXPECT_EQ(dx_gtcallid(voice, buffer), -1);
    EXPECT_EQ(ATDV_LASTERR(voice), error);
  }
  EXPECT_EQ(dx_gtcallid(voice, nullptr), -1);
  dx_close(voice);
}

TEST_F(ToneTest, ClearingACallAnalysisRecordWritesTheDefaults) {
  DX_CAP cap;
  // Filling the record with a non-zero pattern first proves that dx_clrcap writes the fields
  // itself; otherwise the zero expected in ca_intflg could be left over from before.
  std::memset(&cap, 0xA5, sizeof cap);
  dx_clrcap(&cap);
  EXPECT_EQ(cap.ca_cnosig, 4000);
  EXPECT_EQ(cap.ca_stdely, 25);
  EXPECT_EQ(cap.ca_pamd_spdval, 2);
  EXPECT_EQ(cap.ca_intflg, 0);
}

TEST_F(ToneTest, SpringwareUpdatesAcceptOnlyCallProgressTones) {
  EXPECT_EQ(dx_chgfreq(TID_BUSY1, 480, 30, 620, 30), 0);
  EXPECT_EQ(dx_chgdur(TID_BUSY1, 50, 5, 50, 5), 0);
  EXPECT_EQ(dx_chgrepcnt(TID_BUSY1, 2), 0);
  EXPECT_EQ(dx_chgfreq(101, 480, 30, 620, 30), -1);
  // The change calls take no channel, so their error is read from SRL_DEVICE.
  EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), EDX_BADPARM);
#if defined(DLGSIM_RELEASE_HMP200)
  // The query reads a channel's board: the Springware board changed, the DM3 one did not.
  const int springware = dx_open("dxxxB2C1", 0);
  const int dm3 = dx_open("dxxxB1C1", 0);
  TONE_DATA tone{};
  // Centre and deviation come back as limits: 480 with 30 reads as 450 to 510, 620 with 30 as 590
  // to 650, and 50 with 5 as 45 to 55.
  ASSERT_EQ(dx_querytone(springware, TID_BUSY1, &tone, 0), 0);
  EXPECT_EQ(std::vector<int>({tone.tn1_min, tone.tn1_max, tone.tn2_min, tone.tn2_max, tone.tnon_min, tone.tnon_max,
                              tone.tnoff_min, tone.tnoff_max, tone.tn_rep_cnt}),
            std::vector<int>({450, 510, 590, 650, 45, 55, 45, 55, 2}));
  ASSERT_EQ(dx_querytone(dm3, TID_BUSY1, &tone, 0), 0);
  EXPECT_EQ(tone.tnon_min, 40);
  dx_close(springware);
  dx_close(dm3);
#endif
}

#if defined(DLGSIM_RELEASE_HMP200)
TEST_F(ToneTest, QueryDeleteAndCreateChangeTheBoardsTemplate) {
  const int voice = dx_open("dxxxB1C1", 0);
  const int other = dx_open("dxxxB2C1", 0);
  TONE_DATA tone{};
  ASSERT_EQ(dx_querytone(voice, TID_BUSY1, &tone, 0), 0);
  EXPECT_EQ(tone.tn1_min, 450);
  // Create doesn't overwrite: while the board still has a template for this id, the call is
  // refused.
  EXPECT_EQ(dx_createtone(voice, TID_BUSY1, &tone, 0), -1) << "delete it first";
  ASSERT_EQ(dx_deletetone(voice, TID_BUSY1, 0), 0);
  EXPECT_EQ(dx_querytone(voice, TID_BUSY1, &tone, 0), -1);
  tone.numofseg = 1;
  tone.tn1_min = 460;
  tone.tn1_max = 500;
  tone.tn_rep_cnt = 3;
  // The asynchronous form also queues a completion event, which is taken off the queue before
  // going on.
  ASSERT_EQ(dx_createtone(voice, TID_BUSY1, &tone, EV_ASYNC), 0);
  const std::optional<VoiceEvent> created = queuedEvent();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->type, TDX_CREATETONE);
  // A separate record makes sure that the values compared come from the board and not from the one
  // just filled in.
  TONE_DATA read{};
  ASSERT_EQ(dx_querytone(voice, TID_BUSY1, &read, 0), 0);
  EXPECT_EQ(read.tn1_min, 460);
  EXPECT_EQ(read.tn_rep_cnt, 3);
  ASSERT_EQ(dx_querytone(other, TID_BUSY1, &read, 0), 0);
  EXPECT_EQ(read.tn1_min, 450) << "another board keeps its own";
  EXPECT_EQ(dx_querytone(voice, 101, &read, 0), -1);
  // The physical board's own device reads the same table as its channels.
  const int physical = dx_open("brdB1", 0);
  ASSERT_EQ(dx_querytone(physical, TID_BUSY1, &read, 0), 0);
  EXPECT_EQ(read.tn1_min, 460);
  dx_close(physical);
  dx_close(voice);
  dx_close(other);
}

TEST_F(ToneTest, TheTsfStatusIsTheInventorysValue) {
  EXPECT_EQ(dx_TSFStatus(), 145);
  // The value belongs to the configured inventory, so a reset takes it back to 0.
  reset();
  EXPECT_EQ(dx_TSFStatus(), 0);
  Inventory inventory;
  std::string error;
  EXPECT_FALSE(parseInventory("board dm3 DM3 X tsf=2\nvoice\n", inventory, error));
  // The message has to mention the offending setting, not merely report that parsing failed.
  EXPECT_NE(error.find("tsf"), std::string::npos);
}
#endif

}  // namespace
