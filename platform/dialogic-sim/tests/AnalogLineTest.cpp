#include <cstring>
#include <string>
#include <vector>

#include "DlgSimTestSupport.h"
#include "dlgsim/farend.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

// An analog line (dxxxB3C1) open as a GlobalCall line with its voice handle.
class AnalogLineTest : public DlgSimTest {
protected:
  void SetUp() override {
    DlgSimTest::SetUp();
    configureVoiceBoards();
    line = openLine(":V_dxxxB3C1");
    ASSERT_EQ(gc_GetVoiceH(line, &voice), 0);
    ASSERT_EQ(dx_setevtmsk(voice, DM_RINGS), 0);
  }

  void TearDown() override {
    EXPECT_EQ(gc_Close(line), 0);
    DlgSimTest::TearDown();
  }

  // Moves the clock on, a tick at a time, until an event of that type is
  // queued; every event seen on the way is kept.
  VoiceEvent advanceUntil(long type, int64_t boundMs = 120000) {
    for (int64_t spent = 0; spent <= boundMs; spent += 20) {
      while (std::optional<VoiceEvent> event = queuedEvent()) {
        seen.push_back(*event);
        if (event->type == type) return *event;
      }
      advance(20);
    }
    ADD_FAILURE() << "no event " << type << " within " << boundMs << " ms of simulation time";
    return {};
  }

  // A connected inbound call on the line.
  CRN connectedCall() {
    EXPECT_EQ(gc_WaitCall(line, nullptr, nullptr, -1, EV_ASYNC), 0);
    EXPECT_NE(Line::at("dxxxB3C1").offer(Offer{.ani = "5550100", .dnis = "100"}), 0);
    advanceUntil(GCEV_OFFERED);
    const CRN crn = Line::at("dxxxB3C1").calls().back().crn;
    EXPECT_EQ(gc_AnswerCall(crn, 0, EV_ASYNC), 0);
    advanceUntil(GCEV_ANSWERED);
    return crn;
  }

  static std::string callerId(int voice) {
    unsigned char buffer[40] = {};
    return dx_gtcallid(voice, buffer) == 0 ? reinterpret_cast<char*>(buffer)
                                           : "error " + std::to_string(ATDV_LASTERR(voice));
  }

  LINEDEV line = 0;
  int voice = 0;
  std::vector<VoiceEvent> seen;
};

struct CallerIdCase {
  Presentation presentation;
  std::string ani;
  std::string expected;
};

TEST_F(AnalogLineTest, AnOfferRingsSendsTheCallerIdBetweenTheRingsThenOffers) {
  const CallerIdCase cases[] = {
      {Presentation::Number, "5550123", "5550123"},
      {Presentation::Unavailable, "5550123", "error 128"},
      {Presentation::Blocked, "5550123", "error 129"},
      {Presentation::OutOfArea, "5550123", "error 130"},
      {Presentation::Number, "", "error 128"},
  };
  EXPECT_EQ(callerId(voice), "error 128") << "no call";
  for (const CallerIdCase& c : cases) {
    SCOPED_TRACE(c.expected);
    seen.clear();
    ASSERT_EQ(gc_WaitCall(line, nullptr, nullptr, -1, EV_ASYNC), 0);
    const long crn = Line::at("dxxxB3C1").offer(Offer{.ani = c.ani, .dnis = "100", .presentation = c.presentation});
    ASSERT_NE(crn, 0);
    const std::optional<VoiceEvent> ring = queuedEvent();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->cst.cst_event, DE_RINGS);
    EXPECT_EQ(callerId(voice), "error 128") << "before the caller ID";
    advanceUntil(GCEV_OFFERED);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cst.cst_event, DE_RINGS) << "the second ring comes first";
    EXPECT_EQ(callerId(voice), c.expected);
    ASSERT_EQ(gc_ResetLineDev(line, EV_SYNC), 0);
  }
  EXPECT_EQ(callerId(voice), "error 128") << "the call is gone";
}

TEST_F(AnalogLineTest, TheHookChangesAndTheSwitchSeesThem) {
  ASSERT_EQ(dx_sethook(voice, DX_OFFHOOK, EV_ASYNC), 0);
  EXPECT_EQ(advanceUntil(TDX_SETHOOK).device, voice);
  EXPECT_EQ(ATDX_HOOKST(voice), DX_OFFHOOK);
  ASSERT_EQ(dx_sethook(voice, DX_ONHOOK, EV_ASYNC), 0);
  advanceUntil(TDX_SETHOOK);
  EXPECT_EQ(ATDX_HOOKST(voice), DX_ONHOOK);
  ASSERT_EQ(dx_sethook(voice, DX_OFFHOOK, EV_SYNC), 0);
  EXPECT_FALSE(queuedEvent()) << "a synchronous change has no event";
  EXPECT_EQ(dx_sethook(voice, 7, EV_ASYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(voice), EDX_BADPARM);
  ASSERT_EQ(gc_ResetLineDev(line, EV_SYNC), 0);
  EXPECT_EQ(ATDX_HOOKST(voice), DX_ONHOOK) << "a reset puts the line on hook";
  EXPECT_EQ(Line::at("dxxxB3C1").view(),
            (std::vector<std::string>{"offhook", "dialtone", "onhook", "offhook", "dialtone", "onhook"}));
}

TEST_F(AnalogLineTest, DialStringsAreCheckedBeforeAnythingIsDialled) {
  for (const char* text : {"12;3", "9=1", "+44", "1\t2"}) {
    EXPECT_EQ(dx_dial(voice, text, nullptr, EV_ASYNC), -1) << text;
    EXPECT_EQ(ATDV_LASTERR(voice), EDX_BADPARM) << text;
  }
  EXPECT_EQ(dx_dial(voice, nullptr, nullptr, EV_ASYNC), -1);
  EXPECT_EQ(dx_dial(voice, std::string(200, '1').c_str(), nullptr, EV_ASYNC), -1);
  ASSERT_EQ(dx_dial(voice, "T1 2aD*#", nullptr, EV_ASYNC), 0);
  EXPECT_EQ(dx_dial(voice, "3", nullptr, EV_ASYNC), -1) << "already dialling";
  const int64_t start = now();
  advanceUntil(TDX_DIAL);
  EXPECT_GE(now() - start, 6 * 200) << "six digits of 100 ms on and 100 ms off";
  EXPECT_EQ(ATDX_STATE(voice), CS_IDLE);
}

// A connected call, then a flash and "123": the switch holds the party,
// gives dial tone and calls 123; what follows decides the party's fate.
struct FlashCase {
  const char* name;
  bool hangUp;               // else a second flash
  std::string lastSeen;
};

class FlashTransferTest : public AnalogLineTest, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(FlashTransferTest, TheSwitchHoldsThePartyAndCallsTheTarget) {
  const CRN crn = connectedCall();
  ASSERT_EQ(dx_dial(voice, "&,123", nullptr, EV_ASYNC), 0);
  advanceUntil(TDX_DIAL);
  advance(1000);  // the switch's inter-digit wait
  EXPECT_EQ(Line::at("dxxxB3C1").view(), (std::vector<std::string>{"offhook", "flash", "held", "dialtone", "digit 1",
                                                                   "digit 2", "digit 3", "calling 123"}));
  if (GetParam().hangUp) {
    ASSERT_EQ(dx_sethook(voice, DX_ONHOOK, EV_ASYNC), 0);
    advanceUntil(TDX_SETHOOK);
  } else {
    ASSERT_EQ(dx_dial(voice, "&", nullptr, EV_ASYNC), 0);
    advanceUntil(TDX_DIAL);
  }
  EXPECT_EQ(Line::at("dxxxB3C1").view().back(), GetParam().lastSeen);
  EXPECT_EQ(gc_DropCall(crn, 16, EV_SYNC), 0);
  EXPECT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, FlashTransferTest,
                         ::testing::Values(FlashCase{"HangUpTransfers", true, "transferred to 123"},
                                           FlashCase{"SecondFlashRetrieves", false, "retrieved"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One dialling with analysis: what the called party does decides the result.
struct CpaCase {
  const char* name;
  std::string rule;          // the number rule of 200
  std::string text;          // dialled after the line goes off hook
  bool offHook = true;
  std::optional<CpaResult> queued;
  int64_t stopAfterMs = -1;  // dx_stopch this long after the dialling began
  CpaResult expected;
};

class CallProgressTest : public AnalogLineTest, public ::testing::WithParamInterface<CpaCase> {};

TEST_P(CallProgressTest, TheVerdictFollowsTheCalledParty) {
  const CpaCase& c = GetParam();
  if (!c.rule.empty()) ASSERT_TRUE(addNumberRule("200", c.rule));
  if (c.offHook) ASSERT_EQ(dx_sethook(voice, DX_OFFHOOK, EV_SYNC), 0);
  if (c.queued) device("dxxxB3C1").setNextCpa(*c.queued);
  DX_CAP cap{};
  dx_clrcap(&cap);
  cap.ca_noanswer = 1000;  // 10 s
  cap.ca_cnosig = 500;     // 5 s
  ASSERT_EQ(dx_dial(voice, c.text.c_str(), &cap, EV_ASYNC | DX_CALLP), 0);
  if (c.stopAfterMs >= 0) {
    advance(c.stopAfterMs);
    ASSERT_FALSE(queuedEvent());
    ASSERT_EQ(dx_stopch(voice, EV_ASYNC), 0);
  }
  advanceUntil(TDX_CALLP);
  EXPECT_EQ(ATDX_CPTERM(voice), c.expected.term);
  EXPECT_EQ(ATDX_CRTNID(voice), c.expected.toneId);
  EXPECT_EQ(ATDX_CONNTYPE(voice), c.expected.connType);
  EXPECT_EQ(ATDX_FRQHZ(voice), c.expected.freq1);
  EXPECT_EQ(ATDX_FRQDUR(voice), c.expected.dur1);
  EXPECT_EQ(ATDX_FRQHZ2(voice), c.expected.freq2);
  EXPECT_EQ(ATDX_FRQDUR2(voice), c.expected.dur2);
  for (const VoiceEvent& event : seen) EXPECT_NE(event.type, TDX_DIAL) << "analysis ends with TDX_CALLP only";
}

INSTANTIATE_TEST_SUITE_P(
    Results, CallProgressTest,
    ::testing::Values(
        CpaCase{"Busy", "cpa=busy", "L200", true, {}, -1, {.term = CR_BUSY, .toneId = TID_BUSY1}},
        CpaCase{"Reorder", "cpa=reorder", "L200", true, {}, -1, {.term = CR_BUSY, .toneId = TID_BUSY2}},
        CpaCase{"ReorderBeforeAnswer", "reorder@300 answer@5000", "L200", true, {}, -1,
                {.term = CR_BUSY, .toneId = TID_BUSY2}},
        CpaCase{"SitVacant", "cpa=sit:262", "L200", true, {}, -1,
                {.term = CR_CEPT, .toneId = TID_SIT_VC, .freq1 = 985, .dur1 = 38, .freq2 = 1371, .dur2 = 27}},
        CpaCase{"Human", "answer@500", "L200", true, {}, -1, {.term = CR_CNCT, .connType = CON_PVD}},
        CpaCase{"Machine", "answer@500 cpa=machine", "L200", true, {}, -1, {.term = CR_CNCT, .connType = CON_PAMD}},
        CpaCase{"Fax", "answer@500 cpa=fax", "L200", true, {}, -1, {.term = CR_FAXTONE, .toneId = TID_FAX1}},
        CpaCase{"RingsPastNoAnswer", "answer@20000", "L200", true, {}, -1, {.term = CR_NOANS}},
        CpaCase{"NoAnswerOption", "cpa=noanswer", "L200", true, {}, -1, {.term = CR_NOANS}},
        CpaCase{"NothingDialled", "", "", true, {}, -1, {.term = CR_NORB}},
        CpaCase{"NoDialToneOnHook", "cpa=human", "L200", false, {}, -1, {.term = CR_NODIALTONE}},
        CpaCase{"NoInternationalDialTone", "cpa=human", "I200", true, {}, -1, {.term = CR_NODIALTONE}},
        CpaCase{"StoppedWhileDialling", "cpa=busy", "L200", true, {}, 300, {.term = CR_STOPD}},
        CpaCase{"StoppedWhileAnalysing", "cpa=noanswer", "L200", true, {}, 3000, {.term = CR_STOPD}},
        CpaCase{"QueuedResultWins", "cpa=busy", "L200", true, CpaResult{.term = CR_CNCT, .connType = CON_PAMD}, -1,
                {.term = CR_CNCT, .connType = CON_PAMD}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
