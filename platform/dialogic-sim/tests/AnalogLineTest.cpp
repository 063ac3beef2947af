/*
 * Drives simulated analog and CAS lines from both ends: the GlobalCall and voice functions act for
 * the gateway, Line acts for the far end, and the tests compare events, channel attributes and the
 * far end's view. Time is simulated, so a test makes a request, moves the clock with advance and
 * takes the events that have become due from one queue. The fixtures first set up the boards, then
 * open lines or channels on them. After the base class's teardown they check that the bus has no
 * routes, so a test has to end its calls and let far-end signals finish before it returns.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DlgSimTestSupport.h"
#include "dlgsim/farend.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

// An analog line (dxxxB3C1) open as a GlobalCall line with its voice handle.
class AnalogLineTest : public DlgSimTest {
protected:
  // The boards have to exist before the line can be opened, and the voice handle comes from the
  // open line. Rings are masked in here because the offer test expects them as events; DM_RINGS is
  // the one event mask set for the whole fixture.
  void SetUp() override {
    DlgSimTest::SetUp();
    configureVoiceBoards();
    line = openLine(":V_dxxxB3C1");
    ASSERT_EQ(gc_GetVoiceH(line, &voice), 0);
    ASSERT_EQ(dx_setevtmsk(voice, DM_RINGS), 0);
  }

  // The line is closed first, then the base class tears down, and the bus is examined last, when
  // nothing should hold a slot any more. The checks are EXPECTs so that a failed close does not
  // skip the rest of the teardown.
  void TearDown() override {
    EXPECT_EQ(gc_Close(line), 0);
    DlgSimTest::TearDown();
    EXPECT_TRUE(qsim::Simulation::instance().bus().routes().empty()) << "a claim or a listen left on the bus";
  }

  // Moves the clock on, a tick at a time, until an event of that type is
  // queued; every event seen on the way is kept.
  VoiceEvent advanceUntil(long type, int64_t boundMs = 120000) {
    // The queue is drained before the clock moves, so an event already waiting is found at no cost
    // in time. Events behind the one returned stay queued for the next call. With the default
    // bound the loop looks 6001 times, at 0, 20, ... 120000 ms, then records a non-fatal failure
    // and returns an empty event, so the caller carries on.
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
    // The line has to be waiting before the offer, which otherwise returns 0. EXPECT is used
    // throughout because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(gc_WaitCall(line, nullptr, nullptr, -1, EV_ASYNC), 0);
    EXPECT_NE(Line::at("dxxxB3C1").offer(Offer{.ani = "5550100", .dnis = "100"}), 0);
    advanceUntil(GCEV_OFFERED);
    // The offer has just created the newest call, so it is the last in the list.
    const CRN crn = Line::at("dxxxB3C1").calls().back().crn;
    EXPECT_EQ(gc_AnswerCall(crn, 0, EV_ASYNC), 0);
    advanceUntil(GCEV_ANSWERED);
    return crn;
  }

  // Folds both outcomes into one string, so that a single comparison covers a number such as
  // "5550123" and a failure such as "error 128". The zeroed buffer gives an empty string if the
  // call succeeds without writing anything.
  static std::string callerId(int voice) {
    unsigned char buffer[40] = {};
    return dx_gtcallid(voice, buffer) == 0 ? reinterpret_cast<char*>(buffer)
                                           : "error " + std::to_string(ATDV_LASTERR(voice));
  }

  // The result of the current event (the last one advanceUntil found).
  static int currentResult() {
    // Call it before another event is taken from the queue: the meta event is built from the
    // thread's current event, so a queuedTypes call in between would make the result that of a
    // different event.
    METAEVENT meta{};
    EXPECT_EQ(gc_GetMetaEvent(&meta), 0);
    GC_INFO info{};
    EXPECT_EQ(gc_ResultInfo(&meta, &info), 0);
    return info.gcValue;
  }

  // Every event already queued: nothing waits.
  static std::vector<long> queuedTypes() {
    // The events are removed and do not go into seen. The clock stands still, so what is found
    // here was queued by earlier steps; one test calls this just to empty the queue between its
    // cases.
    std::vector<long> out;
    while (std::optional<VoiceEvent> event = queuedEvent()) out.push_back(event->type);
    return out;
  }

  LINEDEV line = 0;
  // Obtained from the line with gc_GetVoiceH and not opened separately, so the fixture closes the
  // line and never this handle.
  int voice = 0;
  // Filled by advanceUntil, the event it returns included. It grows over the whole test, so clear
  // it before a stretch whose events are to be examined on their own.
  std::vector<VoiceEvent> seen;
};

struct CallerIdCase {
  Presentation presentation;
  std::string ani;
  // Compared with what callerId returns once the call is offered: the number, or "error " and the
  // channel's last error.
  std::string expected;
};

// The far end takes a line by the name the gateway shows or by its device.
TEST(FarEndLineNames, TheGatewaysNamesAndTheDevicesNameTheSameLine) {
  // The letter after the dash selects the device kind: T gives "dtiB2T30", C gives "dxxxB15C1". A
  // name with another letter, or without a number after it, comes back unchanged, as the last two
  // cases show.
  const struct {
    const char* name;
    const char* device;
  } cases[] = {{"B2-T30", "dtiB2T30"}, {"dtiB2T30", "dtiB2T30"}, {"B15-C1", "dxxxB15C1"},
               {"dxxxB15C1", "dxxxB15C1"}, {"B15-X1", "B15-X1"}, {"B15-C", "B15-C"}};
  for (const auto& c : cases) EXPECT_EQ(c.device, Line::at(c.name).device()) << c.name;
}

TEST_F(AnalogLineTest, AnOfferRingsSendsTheCallerIdBetweenTheRingsThenOffers) {
  const CallerIdCase cases[] = {
      {Presentation::Number, "5550123", "5550123"},
      {Presentation::Unavailable, "5550123", "error 128"},
      {Presentation::Blocked, "5550123", "error 129"},
      {Presentation::OutOfArea, "5550123", "error 130"},
      {Presentation::Number, "", "error 128"},
  };
  // Before any call the error is the same 128 that an unavailable number gives, so the code alone
  // does not tell the two apart.
  EXPECT_EQ(callerId(voice), "error 128") << "no call";
  for (const CallerIdCase& c : cases) {
    SCOPED_TRACE(c.expected);
    seen.clear();
    ASSERT_EQ(gc_WaitCall(line, nullptr, nullptr, -1, EV_ASYNC), 0);
    const long crn = Line::at("dxxxB3C1").offer(Offer{.ani = c.ani, .dnis = "100", .presentation = c.presentation});
    ASSERT_NE(crn, 0);
    // Taken without moving the clock, because the first ring is queued by the time offer returns.
    // It bypasses seen, which is why two events and not three are expected there later: the second
    // ring and GCEV_OFFERED.
    const std::optional<VoiceEvent> ring = queuedEvent();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->cst.cst_event, DE_RINGS);
    EXPECT_EQ(callerId(voice), "error 128") << "before the caller ID";
    advanceUntil(GCEV_OFFERED);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cst.cst_event, DE_RINGS) << "the second ring comes first";
    EXPECT_EQ(callerId(voice), c.expected);
    // Ends the case's call, so that the same line can wait for the next offer. The check after the
    // loop relies on it too: with the call gone, its caller ID can no longer be read.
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
  // A hook state that is neither on nor off is refused at once. It leaves no trace at the switch
  // either, as the view checked at the end has no entry for it.
  EXPECT_EQ(dx_sethook(voice, 7, EV_ASYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(voice), EDX_BADPARM);
  ASSERT_EQ(gc_ResetLineDev(line, EV_SYNC), 0);
  EXPECT_EQ(ATDX_HOOKST(voice), DX_ONHOOK) << "a reset puts the line on hook";
  // Going off hook adds two entries, "offhook" and "dialtone", and going on hook adds one. Off,
  // on, off and the reset therefore give 2 + 1 + 2 + 1 = 6.
  EXPECT_EQ(Line::at("B3-C1").view(),
            (std::vector<std::string>{"offhook", "dialtone", "onhook", "offhook", "dialtone", "onhook"}));
}

TEST_F(AnalogLineTest, AHangUpIsALoopCurrentDropOrOnlyADisconnectTone) {
  const struct {
    const char* policy;
    bool disconnected;
  } cases[] = {{"manual", true}, {"hangup=tone", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    ASSERT_TRUE(Line::at("dxxxB3C1").policy(c.policy));
    const CRN crn = connectedCall();
    seen.clear();
    ASSERT_TRUE(Line::at("dxxxB3C1").hangup(16));
    // The clock does not move after the hang-up, so a loop-current drop has to have queued
    // GCEV_DISCONNECTED already. With "hangup=tone" no such event comes and the gateway's side has
    // to drop the call itself, as the lines below do in both cases.
    const std::vector<long> types = queuedTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), GCEV_DISCONNECTED), c.disconnected ? 1 : 0);
    EXPECT_EQ(Line::at("dxxxB3C1").view().back() == "disconnect tone", !c.disconnected);
    ASSERT_EQ(gc_DropCall(crn, 16, EV_SYNC), 0);
    ASSERT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
  }
}

TEST_F(AnalogLineTest, DialStringsAreCheckedBeforeAnythingIsDialled) {
  // Each string holds one character that dialling does not accept among valid digits, so a single
  // bad character refuses the whole string.
  for (const char* text : {"12;3", "9=1", "+44", "1\t2"}) {
    EXPECT_EQ(dx_dial(voice, text, nullptr, EV_ASYNC), -1) << text;
    EXPECT_EQ(ATDV_LASTERR(voice), EDX_BADPARM) << text;
  }
  EXPECT_EQ(dx_dial(voice, nullptr, nullptr, EV_ASYNC), -1);
  EXPECT_EQ(dx_dial(voice, std::string(200, '1').c_str(), nullptr, EV_ASYNC), -1);
  // Follows the refusals on the same channel, so it also shows that a refused string does not
  // leave the channel busy.
  ASSERT_EQ(dx_dial(voice, "T1 2aD*#", nullptr, EV_ASYNC), 0);
  EXPECT_EQ(dx_dial(voice, "3", nullptr, EV_ASYNC), -1) << "already dialling";
  const int64_t start = now();
  advanceUntil(TDX_DIAL);
  // The digits are 1, 2, a, D, * and #; T and the space do not count, which gives at least 1200
  // ms. The bound is a lower one, as advanceUntil moves in steps of 20 ms and may notice the end
  // late.
  EXPECT_GE(now() - start, 6 * 200) << "six digits of 100 ms on and 100 ms off";
  EXPECT_EQ(ATDX_STATE(voice), CS_IDLE);
}

TEST_F(AnalogLineTest, ASynchronousDialOnTheManualClockTakesItsLengthInSimulatedTime) {
  const int64_t start = now();
  ASSERT_EQ(dx_dial(voice, "12", nullptr, EV_SYNC), 0);
  // Here the length can be compared exactly, 400 ms, because the test itself does not poll in 20
  // ms steps.
  EXPECT_EQ(now() - start, 2 * 200) << "two digits of 100 ms on and 100 ms off, moved by the call itself";
  EXPECT_EQ(ATDX_STATE(voice), CS_IDLE);
  EXPECT_FALSE(queuedEvent()) << "a synchronous dial has no event";
}

TEST_F(AnalogLineTest, ClosingAChannelEndsItsDiallingUnreported) {
  const int channel = dx_open("dxxxB2C1", 0);
  ASSERT_EQ(dx_dial(channel, "123", nullptr, EV_ASYNC | DX_CALLP), 0);
  // Three digits take 600 ms, so after 100 ms the close falls in the middle of the dialling.
  advance(100);
  ASSERT_EQ(dx_close(channel), 0);
  // Far beyond the rest of the dialling, so a completion that had survived the close would be in
  // the queue by now.
  advance(30000);
  EXPECT_FALSE(queuedEvent());
  // Opening the same channel again shows that neither the busy state nor the cut-off dialling is
  // carried over to the new handle.
  const int again = dx_open("dxxxB2C1", 0);
  EXPECT_EQ(ATDX_STATE(again), CS_IDLE);
  EXPECT_EQ(dx_dial(again, "4", nullptr, EV_ASYNC), 0) << "the channel is free again";
  advanceUntil(TDX_DIAL);
  dx_close(again);
}

// A connected call, then a flash and "123": the switch holds the party,
// gives dial tone and calls 123; what follows decides the party's fate.
struct FlashCase {
  const char* name;
  bool hangUp;               // else a second flash
  // The last entry expected in the far end's view, once the hang-up or the second flash has been
  // handled.
  std::string lastSeen;
};

class FlashTransferTest : public AnalogLineTest, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(FlashTransferTest, TheSwitchHoldsThePartyAndCallsTheTarget) {
  const CRN crn = connectedCall();
  // The ampersand is a hook flash, which makes the switch hold the party and give dial tone. The
  // comma is a pause that separates the flash from the digits.
  ASSERT_EQ(dx_dial(voice, "&,123", nullptr, EV_ASYNC), 0);
  advanceUntil(TDX_DIAL);
  // TDX_DIAL marks the end of the sending, while the switch calls the number when no further digit
  // follows for a while. Without this step "calling 123" would be missing from the view.
  advance(1000);  // the switch's inter-digit wait
  // The leading "offhook" comes from answering the call in connectedCall, not from the dialling.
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
  // The call reference has to be dropped and released in both cases, even when the party has
  // already been transferred away.
  EXPECT_EQ(gc_DropCall(crn, 16, EV_SYNC), 0);
  EXPECT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, FlashTransferTest,
                         ::testing::Values(FlashCase{"HangUpTransfers", true, "transferred to 123"},
                                           FlashCase{"SecondFlashRetrieves", false, "retrieved"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A supervised flash transfer: while the target rings, its ringback reaches
// the line's tone detector (tone 102, enabled for tone-on); a target that
// never rings sends none and the analysis ends with its verdict.
struct RingbackCase {
  const char* name;
  std::string rule;          // the number rule of 200
  bool ringback;
  // Compared just in the cases without ringback. In the "Rings" case the test stops the analysis
  // itself and expects CR_STOPD.
  long term;                 // of the analysis when nobody stops it
};

class FlashRingbackTest : public AnalogLineTest, public ::testing::WithParamInterface<RingbackCase> {};

TEST_P(FlashRingbackTest, TheTargetsRingbackIsHeardWhileItRings) {
  const RingbackCase& c = GetParam();
  ASSERT_TRUE(addNumberRule("200", c.rule));
  const CRN crn = connectedCall();
  // The three calls depend on their order: the template is built, added to the channel, then
  // enabled. Each frequency may deviate by 30 Hz, so 410 to 470 Hz together with 450 to 510 Hz
  // matches. TN_LEADING reports the tone at its start, so the event comes while the target is
  // still ringing.
  ASSERT_EQ(dx_blddt(102, 440, 30, 480, 30, TN_LEADING), 0);
  ASSERT_EQ(dx_addtone(voice, 0, 0), 0);
  ASSERT_EQ(dx_enbtone(voice, 102, DM_TONEON), 0);
  DX_CAP cap{};
  // Clears the whole block to defaults, so it has to come before the one field that is set.
  dx_clrcap(&cap);
  cap.ca_noanswer = 1000;  // 10 s
  ASSERT_EQ(dx_dial(voice, "&,200", &cap, EV_ASYNC | DX_CALLP), 0);
  // What comes first depends on the target. One that rings gives a tone event long before the
  // analysis could end at 10 s, as its answer is due at 20 s; the others send no ringback, so the
  // first thing to wait for is the verdict.
  const VoiceEvent first = advanceUntil(c.ringback ? TDX_CST : TDX_CALLP);
  if (c.ringback) {
    EXPECT_EQ(first.cst.cst_event, DE_TONEON);
    EXPECT_EQ(first.cst.cst_data, 102);
    EXPECT_EQ(Line::at("dxxxB3C1").view().back(), "ringback");
    ASSERT_EQ(dx_stopch(voice, EV_ASYNC), 0);
    advanceUntil(TDX_CALLP);
    EXPECT_EQ(ATDX_CPTERM(voice), CR_STOPD);
  } else {
    EXPECT_EQ(ATDX_CPTERM(voice), c.term);
    // seen reaches back to the start of the test, so a tone-on at any moment before the verdict
    // would be found.
    for (const VoiceEvent& event : seen)
      EXPECT_FALSE(event.type == TDX_CST && event.cst.cst_event == DE_TONEON) << "no ringback from " << c.rule;
  }
  // The first party is still on hold whatever became of the target, and a second flash brings it
  // back before the call is dropped.
  ASSERT_EQ(dx_dial(voice, "&", nullptr, EV_ASYNC), 0);
  advanceUntil(TDX_DIAL);
  EXPECT_EQ(Line::at("dxxxB3C1").view().back(), "retrieved");
  EXPECT_EQ(gc_DropCall(crn, 16, EV_SYNC), 0);
  EXPECT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FlashRingbackTest,
                         ::testing::Values(RingbackCase{"Rings", "answer@20000", true, CR_NOANS},
                                           RingbackCase{"Busy", "cpa=busy", false, CR_BUSY},
                                           RingbackCase{"AnswersAtOnce", "answer@200", false, CR_CNCT}),
                         [](const auto& info) { return std::string(info.param.name); });

// One dialling with analysis: what the called party does decides the result.
struct CpaCase {
  const char* name;
  std::string rule;          // the number rule of 200
  std::string text;          // dialled after the line goes off hook
  bool offHook = true;
  // A result put on the voice device beforehand. It takes precedence over what the number rule
  // would lead to.
  std::optional<CpaResult> queued;
  // A negative value lets the analysis run to its own end.
  int64_t stopAfterMs = -1;  // dx_stopch this long after the dialling began
  // Seven attributes of the channel are compared with it, so a field that a case leaves out is
  // expected at CpaResult's default and not ignored.
  CpaResult expected;
};

class CallProgressTest : public AnalogLineTest, public ::testing::WithParamInterface<CpaCase> {};

TEST_P(CallProgressTest, TheVerdictFollowsTheCalledParty) {
  const CpaCase& c = GetParam();
  if (!c.rule.empty()) ASSERT_TRUE(addNumberRule("200", c.rule));
  // A string that begins with L waits for local dial tone, which the switch gives to a line off
  // hook. Left on hook, the same string ends with CR_NODIALTONE.
  if (c.offHook) ASSERT_EQ(dx_sethook(voice, DX_OFFHOOK, EV_SYNC), 0);
  if (c.queued) device("dxxxB3C1").setNextCpa(*c.queued);
  DX_CAP cap{};
  dx_clrcap(&cap);
  cap.ca_noanswer = 1000;  // 10 s
  cap.ca_cnosig = 500;     // 5 s
  ASSERT_EQ(dx_dial(voice, c.text.c_str(), &cap, EV_ASYNC | DX_CALLP), 0);
  if (c.stopAfterMs >= 0) {
    advance(c.stopAfterMs);
    // The analysis must still be running at this point, or the stop would prove nothing. At 300 ms
    // the three digits, 600 ms long, are still going out; at 3000 ms the 10 s no-answer limit is
    // still ahead.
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

// Timing decides several results. A reorder at 300 ms beats the answer at 5000 ms, and an answer
// at 20 s comes after the 10 s limit, so it counts as no answer. Busy and reorder share CR_BUSY
// and differ in the tone identifier. Durations are in units of 10 ms, so 38 stands for 380 ms.
// I200 fails because it asks for an international dial tone that this line does not give.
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

// A make-call on the analog line: the far end's policy decides what the
// board's analysis finds.
struct MakeCallCase {
  const char* name;
  std::string policy;
  // Also selects the branch of the test: 0 or more expects a connection, -1 a failure, and the
  // fields of the other outcome are then not read.
  long connectType;          // of a connected call, else -1
  int result;                // of a failed one
  long toneId;
  long freq1;
};

class AnalogMakeCallTest : public AnalogLineTest, public ::testing::WithParamInterface<MakeCallCase> {};

TEST_P(AnalogMakeCallTest, TheAnalysisSetsTheConnectionOrTheFailure) {
  const MakeCallCase& c = GetParam();
  ASSERT_TRUE(Line::at("dxxxB3C1").policy(c.policy));
  CRN crn = 0;
  ASSERT_EQ(gc_MakeCall(line, &crn, "5550199", nullptr, 0, EV_ASYNC), 0);
  // Checked before the clock moves, so the line has to be off hook when gc_MakeCall returns.
  EXPECT_EQ(ATDX_HOOKST(voice), DX_OFFHOOK) << "the make-call seizes the line";
  if (c.connectType >= 0) {
    seen.clear();
    advanceUntil(GCEV_CONNECTED);
    char type = 0;
    ASSERT_EQ(gc_GetCallInfo(crn, CONNECT_TYPE, &type), 0);
    EXPECT_EQ(type, c.connectType);
    // The 6.0 build reports the analysis apart, before the connection that
    // it found; HMP does not.
    const bool detectedFirst = std::any_of(seen.begin(), seen.end(),
                                           [](const VoiceEvent& event) { return event.type == GCEV_MEDIADETECTED; });
    EXPECT_EQ(detectedFirst, !isHmp());
    // Takes what was queued behind GCEV_CONNECTED, so that a late or second detection event would
    // be noticed.
    const std::vector<long> after = queuedTypes();
    EXPECT_EQ(std::count(after.begin(), after.end(), GCEV_MEDIADETECTED), 0) << "no result after the connection";
  } else {
    advanceUntil(GCEV_DISCONNECTED);
    // Has to follow advanceUntil directly, as it reads the result of the GCEV_DISCONNECTED just
    // found. The tone attributes below come from the voice device instead and do not depend on the
    // current event.
    EXPECT_EQ(currentResult(), c.result);
    EXPECT_EQ(ATDX_CRTNID(voice), c.toneId);
    EXPECT_EQ(ATDX_FRQHZ(voice), c.freq1);
  }
  ASSERT_EQ(gc_DropCall(crn, 16, EV_SYNC), 0);
  EXPECT_EQ(ATDX_HOOKST(voice), DX_ONHOOK);
  ASSERT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, AnalogMakeCallTest,
    ::testing::Values(MakeCallCase{"Human", "alert@100 answer@500 cpa=human", 3, 0, 0, 0},
                      MakeCallCase{"Machine", "answer@500 cpa=machine", 4, 0, 0, 0},
                      MakeCallCase{"Fax", "answer@500 cpa=fax", 9, 0, 0, 0},
                      MakeCallCase{"Busy", "cpa=busy", -1, GCRV_BUSY, TID_BUSY1, 0},
                      MakeCallCase{"Reorder", "cpa=reorder", -1, GCRV_BUSY, TID_BUSY2, 0},
                      MakeCallCase{"ReorderStepBeforeAnswer", "alert@100 reorder@300 answer@3000", -1, GCRV_BUSY,
                                   TID_BUSY2, 0},
                      MakeCallCase{"SitNoCircuit", "cpa=sit:260", -1, GCRV_CEPT, TID_SIT_NC, 985},
                      MakeCallCase{"NoAnswer", "alert@100 cpa=noanswer", -1, GCRV_NOANSWER, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// dx_stopch on the line ends a make-call still being placed as stopped; a
// refused stop changes nothing and the call goes on.
TEST_F(AnalogLineTest, StoppingTheLineEndsTheMakeCallBeingPlaced) {
  // The answer is put at 20 s, so that the call is still unanswered when the stop arrives just
  // after GCEV_ALERTING.
  ASSERT_TRUE(Line::at("dxxxB3C1").policy("alert@100 answer@20000 cpa=human"));
  CRN crn = 0;
  ASSERT_EQ(gc_MakeCall(line, &crn, "5550199", nullptr, 0, EV_ASYNC), 0);
  advanceUntil(GCEV_ALERTING);
  // The injected fault makes the next dx_stopch fail and is then used up, as the second stop
  // succeeds. The empty queue between them shows that the refused stop did not touch the call.
  fail("dx_stopch", Fault{.error = EDX_BADPARM});
  EXPECT_EQ(dx_stopch(voice, EV_ASYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(voice), EDX_BADPARM);
  EXPECT_TRUE(queuedTypes().empty());
  ASSERT_EQ(dx_stopch(voice, EV_ASYNC), 0);
  advanceUntil(GCEV_DISCONNECTED);
  EXPECT_EQ(currentResult(), GCRV_STOPD);
  ASSERT_EQ(gc_DropCall(crn, 16, EV_SYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
}

// A result queued on the line's voice device decides the next make-call,
// whatever the far end's policy says.
TEST_F(AnalogLineTest, AQueuedResultDecidesTheMakeCall) {
  const struct {
    long term;
    int result;
  } cases[] = {{CR_NORB, GCRV_NORB}, {CR_STOPD, GCRV_STOPD}, {CR_ERROR, GCRV_CPERROR},
               {CR_NODIALTONE, GCRV_DIALTONE}, {CR_CEPT, GCRV_CEPT}, {CR_CNCT, 0}};
  ASSERT_TRUE(Line::at("dxxxB3C1").policy("answer@100 cpa=human"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    // Queued anew in each case, since a result serves one make-call. The connection type matters
    // just in the last case, where CON_PAMD has to come out as type 4 although the policy says
    // human.
    device("dxxxB3C1").setNextCpa(CpaResult{.term = c.term, .connType = CON_PAMD});
    CRN crn = 0;
    ASSERT_EQ(gc_MakeCall(line, &crn, "5550199", nullptr, 0, EV_ASYNC), 0);
    if (c.result == 0) {
      advanceUntil(GCEV_CONNECTED);
      char type = 0;
      ASSERT_EQ(gc_GetCallInfo(crn, CONNECT_TYPE, &type), 0);
      EXPECT_EQ(type, 4) << "the queued machine, not the policy's human";
    } else {
      advanceUntil(GCEV_DISCONNECTED);
      EXPECT_EQ(currentResult(), c.result);
      EXPECT_EQ(ATDX_CPTERM(voice), c.term);
    }
    ASSERT_EQ(gc_DropCall(crn, 16, EV_SYNC), 0);
    ASSERT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
    queuedTypes();
  }
}

TEST_F(AnalogLineTest, PolicyOptionsAreChecked) {
  std::string error;
  // An unknown word, a SIT number that is not accepted and a missing one are all refused, and the
  // reason is expected in the error text.
  for (const char* bad : {"cpa=robot", "cpa=sit:12", "cpa=sit:", "hangup=never", "transfer=maybe", "hold=later"}) {
    EXPECT_FALSE(Line::at("dxxxB3C1").policy(bad, &error)) << bad;
    EXPECT_NE(error.find("bad setting"), std::string::npos) << bad;
  }
  // One text may combine a timed step with several options, separated by spaces.
  EXPECT_TRUE(Line::at("dxxxB3C1").policy("reorder@200 cpa=sit:263 hangup=tone transfer=fail hold=reject"));
}

// A CAS line on a DM3 or a Springware board.
class CasLineTest : public DlgSimTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    DlgSimTest::SetUp();
    Inventory inventory;
    std::string error;
    const std::string family = GetParam() ? "dm3 DM3" : "springware Springware";
    // The spans are numbered in the order of the text: the CAS span becomes dtiB1 and the ISDN
    // span dtiB2. The second is there for the test that needs a line where a blind transfer is
    // unsupported.
    ASSERT_TRUE(parseInventory("board " + family + " SIM-CAS\nspan cas t1 slot=0\nspan isdn t1 slot=100\n", inventory,
                               error))
        << error;
    ASSERT_TRUE(configure(inventory));
    line = openLine(":N_dtiB1T1:P_CAS");
  }
  void TearDown() override {
    EXPECT_EQ(gc_Close(line), 0);
    DlgSimTest::TearDown();
    EXPECT_TRUE(qsim::Simulation::instance().bus().routes().empty()) << "a claim or a listen left on the bus";
  }

  // The next event and its result.
  std::pair<long, int> next() {
    // Returns the type and the result together, because the result has to be read while the event
    // is still the current one. The copy is needed as gc_ResultInfo takes a pointer to a non-const
    // event.
    const METAEVENT event = nextEvent();
    METAEVENT copy = event;
    GC_INFO info{};
    gc_ResultInfo(&copy, &info);
    return {event.evttype, info.gcValue};
  }

  CRN connected(const std::string& policy) {
    EXPECT_TRUE(Line::at("dtiB1T1").policy(policy));
    CRN crn = 0;
    EXPECT_EQ(gc_MakeCall(line, &crn, "5550100", nullptr, 0, EV_ASYNC), 0);
    // The policy has to answer within this second, and GCEV_CONNECTED has to be the first event. A
    // policy with an alert step would put GCEV_ALERTING in front of it and fail the check below.
    advance(1000);
    EXPECT_EQ(next().first, GCEV_CONNECTED);
    return crn;
  }

  void release(CRN crn) {
    // Synchronous requests leave no completion events behind, which the next call of next() would
    // otherwise return in place of the event a test expects.
    EXPECT_EQ(gc_DropCall(crn, 16, EV_SYNC), 0);
    EXPECT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
  }

  LINEDEV line = 0;
};

TEST_P(CasLineTest, ABlindTransferFollowsTheFarEndsOption) {
  CRN crn = connected("answer@100 transfer=ok");
  ASSERT_EQ(gc_BlindTransfer(crn, "5550177", nullptr, 0, EV_ASYNC), 0);
  EXPECT_EQ(next().first, GCEV_BLINDTRANSFER);
  // The transfer is confirmed first and the line's own side is cleared afterwards, with a normal
  // cause. After that the reference is still valid to release but no longer connected, so a second
  // transfer is refused.
  EXPECT_EQ(next(), std::make_pair(GCEV_DISCONNECTED, static_cast<int>(GCRV_NORMAL)));
  EXPECT_EQ(Line::at("dtiB1T1").view(), std::vector<std::string>{"transferred to 5550177"});
  EXPECT_EQ(gc_BlindTransfer(crn, "5550177", nullptr, 0, EV_ASYNC), -1) << "no longer connected";
  release(crn);

  crn = connected("answer@100 transfer=fail");
  ASSERT_EQ(gc_BlindTransfer(crn, "5550177", nullptr, 0, EV_ASYNC), 0);
  EXPECT_EQ(next().first, GCEV_TASKFAIL);
  int state = 0;
  ASSERT_EQ(gc_GetCallState(crn, &state), 0);
  EXPECT_EQ(state, GCST_CONNECTED) << "the call stays up";
  // The view is kept from call to call on the line, so it still holds the entry of the first,
  // successful transfer. A size of 1 means that the failed one added nothing.
  EXPECT_EQ(Line::at("dtiB1T1").view().size(), 1u) << "no second transfer";
  release(crn);
}

TEST_P(CasLineTest, ABlindTransferIsRefusedBeforeTheAnswerAndOnIsdn) {
  ASSERT_TRUE(Line::at("dtiB1T1").policy("alert@100"));
  CRN crn = 0;
  ASSERT_EQ(gc_MakeCall(line, &crn, "5550100", nullptr, 0, EV_ASYNC), 0);
  // The clock has not moved since the call was placed, so it is neither alerting nor answered.
  EXPECT_EQ(gc_BlindTransfer(crn, "5550177", nullptr, 0, EV_ASYNC), -1);
  release(crn);

  const LINEDEV isdn = openLine(":N_dtiB2T1:P_ISDN");
  ASSERT_TRUE(Line::at("dtiB2T1").policy("answer@100"));
  ASSERT_EQ(gc_MakeCall(isdn, &crn, "5550100", nullptr, 0, EV_ASYNC), 0);
  advance(200);
  EXPECT_EQ(next().first, GCEV_CONNECTED);
  // The call is connected here, so the refusal is due to the ISDN line and not to the call's
  // state, which the error value confirms.
  EXPECT_EQ(gc_BlindTransfer(crn, "5550177", nullptr, 0, EV_ASYNC), -1);
  GC_INFO info{};
  ASSERT_EQ(gc_ErrorInfo(&info), 0);
  EXPECT_EQ(info.gcValue, EGC_UNSUPPORTED);
  release(crn);
  // The fixture closes just its own line; one opened inside a test is closed there, before the bus
  // is checked.
  EXPECT_EQ(gc_Close(isdn), 0);
}

TEST_P(CasLineTest, HoldAndRetrieveFollowTheFarEndsOption) {
  struct Case {
    const char* option;
    int holdResult;
    long holdEvent;
  };
  for (const Case& c : {Case{"hold=yes", 0, GCEV_HOLDACK}, Case{"hold=reject", 0, GCEV_HOLDREJ},
                        Case{"hold=unsupported", -1, 0}}) {
    SCOPED_TRACE(c.option);
    const CRN crn = connected(std::string("answer@100 ") + c.option);
    ASSERT_EQ(gc_HoldCall(crn, EV_ASYNC), c.holdResult);
    // An event of 0 means that the hold was refused at once and nothing is to come, so waiting for
    // one would fail.
    if (c.holdEvent != 0) EXPECT_EQ(next().first, c.holdEvent);
    const bool held = c.holdEvent == GCEV_HOLDACK;
    // A retrieve is accepted just for a call that is really on hold: after a rejected or
    // unsupported hold it has to fail.
    EXPECT_EQ(gc_RetrieveCall(crn, EV_ASYNC), held ? 0 : -1);
    if (held) EXPECT_EQ(next().first, GCEV_RETRIEVEACK);
    release(crn);
  }
}

TEST_P(CasLineTest, MediaDetectionFollowsTheConnectOnDm3Only) {
  const CRN crn = connected("answer@100 cpa=machine");
  char type = 0;
  ASSERT_EQ(gc_GetCallInfo(crn, CONNECT_TYPE, &type), 0);
  EXPECT_EQ(type, 4);
  // A timeout of 0 looks without waiting, and the type is read just when there was an event. Both
  // families know the connection type by now; what differs is whether a separate event follows.
  const bool detected = sr_waitevt(0) == 0 && sr_getevttype() == GCEV_MEDIADETECTED;
  EXPECT_EQ(detected, GetParam()) << "DM3 reports the analysis after the connection";
  release(crn);
  advance(7000);  // the far end's machine greeting ends: its slot is free again
}

INSTANTIATE_TEST_SUITE_P(Families, CasLineTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Dm3" : "Springware"; });

// A DM3 board with a CAS span (its time slots transmit on 0...) and voice
// channels dxxxB1C1... on 100...: the far end of dtiB1T1 sends on slot 0.
class HeardSignalTest : public DlgSimTest, public ::testing::WithParamInterface<qsim::SignalMode> {
protected:
  void SetUp() override {
    DlgSimTest::SetUp();
    Inventory inventory;
    std::string error;
    ASSERT_TRUE(parseInventory("board dm3 DM3 SIM-CAS\nspan cas t1 slot=0\nvoice slot=100\n", inventory, error))
        << error;
    ASSERT_TRUE(configure(inventory));
    // Comes after the inventory is set up, as the bus has to exist to tell whether it carries
    // signal records. Skipping in SetUp leaves out the test's body, while TearDown still runs.
    if (symbolicOnAnAudioBus(GetParam())) GTEST_SKIP() << kNoSignalRecords;
    setSignalDetection(GetParam());
  }
  void TearDown() override {
    DlgSimTest::TearDown();
    EXPECT_TRUE(qsim::Simulation::instance().bus().routes().empty()) << "a claim or a listen left on the bus";
  }

  static void listen(int channel, long slot) {
    long slots[] = {slot};
    SC_TSINFO info{.sc_numts = 1, .sc_tsarrayp = slots};
    ASSERT_EQ(dx_listen(channel, &info), 0);
  }

  // Moves the clock on until the event is queued; every event on the way is kept.
  std::optional<VoiceEvent> advanceUntil(long type, std::vector<VoiceEvent>& seen) {
    for (int64_t spent = 0; spent <= 60000; spent += 20) {
      while (std::optional<VoiceEvent> event = queuedEvent()) {
        seen.push_back(*event);
        if (event->type == type) return event;
      }
      advance(20);
    }
    // Running out of time is not a failure here, unlike in the analog fixture: the caller has to
    // check the result.
    return std::nullopt;
  }

  // The no-circuit SIT as sox makes it (A-law, the bus's encoding):
  // 985 Hz, 1429 Hz and 1777 Hz, 380 ms each.
  static std::string sitFile(const Quorvel::Testing::TempDir& dir) {
    // The parts are raw A-law without headers, so joining their bytes gives one continuous
    // recording. At 8000 samples a second and one byte a sample, 0.380 s is 3040 bytes, 9120 for
    // the three. It needs sox on the machine.
    std::vector<char> bytes;
    const std::pair<const char*, const char*> segments[] = {{"0.380", "985"}, {"0.380", "1429"}, {"0.380", "1777"}};
    for (const auto& [seconds, hz] : segments) {
      const std::string part = dir.file("part.al");
      const std::string command = "sox -n -r 8000 -c 1 -t al " + part + " synth " + seconds + " sine " + hz + " vol 0.5";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
      std::ifstream in(part, std::ios::binary);
      bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(dir.file("sit-no-circuit.al"), std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    // A bare name is enough because the test points the media directory variable at the same
    // directory.
    return "sit-no-circuit.al";
  }
};

TEST_P(HeardSignalTest, TheAnalysisMeasuresTheSitTheFarEndSends) {
  Quorvel::Testing::TempDir dir;
  ASSERT_EQ(setenv("QUORVEL_SIM_MEDIA_DIR", dir.path().c_str(), 1), 0);
  const bool audio = GetParam() == qsim::SignalMode::Audio;
  const int channel = dx_open("dxxxB1C1", 0);
  listen(channel, 0);
  // An empty string starts the analysis without dialling. It has to be running before the far end
  // plays, so that it hears the first segment from its start.
  ASSERT_EQ(dx_dial(channel, "", nullptr, EV_ASYNC | DX_CALLP), 0);
  std::string error;
  // Audio mode hears the file sox made; symbolic mode the preset's records.
  ASSERT_TRUE(audio ? Line::at("dtiB1T1").play(qsim::Timeline().file(sitFile(dir)), &error)
                    : Line::at("dtiB1T1").playPreset("sit-vacant", &error))
      << error;
  std::vector<VoiceEvent> seen;
  ASSERT_TRUE(advanceUntil(TDX_CALLP, seen));
  // Audio mode measures what it hears; symbolic mode reports the preset's SIT.
  const CpaResult expected = audio ? CpaResult{.term = CR_CEPT, .toneId = TID_SIT_NC, .freq1 = 985, .dur1 = 38, .freq2 = 1429, .dur2 = 38}
                                   : CpaResult{.term = CR_CEPT, .toneId = TID_SIT_VC, .freq1 = 985, .dur1 = 38, .freq2 = 1371, .dur2 = 27};
  EXPECT_EQ(ATDX_CPTERM(channel), expected.term);
  EXPECT_EQ(ATDX_CRTNID(channel), expected.toneId);
  // Audio is measured and may be slightly off, so 10 Hz and 3 units of 10 ms are allowed. A first
  // segment of 35 to 41 units would pass for the expected 38.
  EXPECT_NEAR(ATDX_FRQHZ(channel), expected.freq1, 10);
  EXPECT_NEAR(ATDX_FRQHZ2(channel), expected.freq2, 10);
  EXPECT_NEAR(ATDX_FRQDUR(channel), expected.dur1, 3);
  EXPECT_NEAR(ATDX_FRQDUR2(channel), expected.dur2, 3);
  advance(1000);  // the far end's SIT ends: its slot is free for the next test
  dx_close(channel);
  unsetenv("QUORVEL_SIM_MEDIA_DIR");
}

TEST_P(HeardSignalTest, DigitsDialledByOneChannelAreReadByTheChannelListening) {
  const int dialler = dx_open("dxxxB1C1", 0);
  const int listener = dx_open("dxxxB1C2", 0);
  // Slot 100 is where dxxxB1C1 transmits, so the second channel hears the first one directly.
  listen(listener, 100);
  ASSERT_EQ(dx_setevtmsk(listener, DM_DIGITS), 0);
  ASSERT_EQ(dx_dial(dialler, "1,5#", nullptr, EV_ASYNC), 0);
  std::vector<VoiceEvent> seen;
  ASSERT_TRUE(advanceUntil(TDX_DIAL, seen));
  advance(200);  // the last digit's audio reaches the listener's detector
  while (std::optional<VoiceEvent> event = queuedEvent()) seen.push_back(*event);
  std::string digits;
  for (const VoiceEvent& event : seen)
    if (event.type == TDX_CST && event.cst.cst_event == DE_DIGITS) {
      // The dialling channel hears nothing of its own digits, so the events must carry the
      // listener's handle. The comma is a pause and no digit, hence "15#".
      EXPECT_EQ(event.device, listener);
      digits += static_cast<char>(event.cst.cst_data);
    }
  EXPECT_EQ(digits, "15#");
  dx_close(dialler);
  dx_close(listener);
}

TEST_P(HeardSignalTest, DigitsReachTheFarEndOfTheTimeSlotListening) {
  const int dialler = dx_open("dxxxB1C1", 0);
  const int slot = dt_open("dtiB1T1", 0);
  long slots[] = {100};
  SC_TSINFO info{.sc_numts = 1, .sc_tsarrayp = slots};
  ASSERT_EQ(dt_listen(slot, &info), 0);
  // The flash between the digits is ignored on this path, so the far end sees "digit 4" and "digit
  // 2" with nothing in between.
  ASSERT_EQ(dx_dial(dialler, "4&2", nullptr, EV_ASYNC), 0);
  std::vector<VoiceEvent> seen;
  ASSERT_TRUE(advanceUntil(TDX_DIAL, seen));
  EXPECT_EQ(Line::at("B1-T1").view(), (std::vector<std::string>{"digit 4", "digit 2"}))
      << "a flash only reaches an analog line's own switch";
  EXPECT_TRUE(Line::at("B1-T2").view().empty());
  dt_close(slot);
  dx_close(dialler);
}

INSTANTIATE_TEST_SUITE_P(Modes, HeardSignalTest, ::testing::Values(qsim::SignalMode::Symbolic, qsim::SignalMode::Audio),
                         [](const auto& info) { return info.param == qsim::SignalMode::Audio ? "Audio" : "Symbolic"; });

TEST_F(AnalogLineTest, TheControlSocketDrivesTheFarEnd) {
  qsim::Commands& commands = qsim::Simulation::instance().commands();
  ASSERT_EQ(gc_WaitCall(line, nullptr, nullptr, -1, EV_ASYNC), 0);
  // A search from position 0 tests for a prefix, because the rest of the reply is not fixed here.
  EXPECT_EQ(commands.execute("dlg offer dxxxB3C1 ani=5550123 cid=blocked").render().rfind("ok ", 0), 0u);
  advanceUntil(GCEV_OFFERED);
  EXPECT_EQ(callerId(voice), "error 129");
  ASSERT_EQ(gc_ResetLineDev(line, EV_SYNC), 0);
  EXPECT_EQ(commands.execute("dlg policy dxxxB3C1 answer@100 cpa=machine hold=reject").render(), "ok line=dxxxB3C1\n");
  // One mistake each: an unknown caller ID word, an unknown analysis setting, an unknown preset,
  // no timeline, a frequency that is not a number and no line.
  const std::string refused[] = {"dlg offer dxxxB3C1 cid=secret", "dlg policy dxxxB3C1 cpa=robot",
                                 "dlg play line=B1-T1 timeline=nonsense",
                                 "dlg play line=B1-T1", "dlg tone line=B1-T1 f1=abc", "dlg dtmf digits=12"};
  for (const std::string& command : refused)
    EXPECT_EQ(commands.execute(command).render().rfind("err ", 0), 0u) << command;
}

}  // namespace
