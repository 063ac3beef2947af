// The analog call states through the simulated line and the switch behind
// it: what the line's answers mean while a call is placed, cancelling it by
// stopping the dialling, and the transfer of a connected call by hook
// flash, blind or supervised, with the flash back to the first party when a
// supervised transfer fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dlgsim/control.h>
#include <dlgsim/farend.h>

#include "AnalogChannelFixture.h"
#include "DialogicBuild.h"
#include "DialogicEvent.h"
#include "PSTNTransfer.h"

namespace Quorvel {
namespace {

using Testing::AnalogChannelTest;
using AnalogReports = std::vector<std::pair<int, int>>;
using Testing::kAnyDetail;
using Testing::sameReports;

// Held as plain ints so that they fit the pairs in AnalogReports, where each report is an event
// code followed by its detail.
constexpr int kAnalogXferSuccess = PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS;
constexpr int kAnalogXferFailure = PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_FAILURE;
constexpr int kAnalogConnected = PSTNEvent::eBOARD_CONNECTED;
constexpr int kAnalogFailed = PSTNEvent::eBOARD_CMD_FAILURE;
constexpr int kAnalogDisconnected = PSTNEvent::eBOARD_CALL_DISCONNECTED;

// The transfer target's number and the time-out that means none.
constexpr const char* kTarget = "200";
// Used as the default of transfer(): with it a supervised dial keeps the channel's own ca_cnosig
// and ca_noanswer values, as the alert transfer test checks.
const ACE_Time_Value kNoTimeout = ACE_Time_Value::max_time;

// Drives one analog channel and the simulated line behind it. A test opens the line, connects or
// places a call, acts, and then compares the channel's state, its reports, the logged messages and
// the dx_ calls made since the last mark. Most helpers use ASSERT macros, which leave only the
// helper itself, so a test wraps them in ASSERT_NO_FATAL_FAILURE where it must not go on after a
// failure.
class DialogicAnalogCallStatesTest : public AnalogChannelTest {
protected:
  // Must name the same device that openLine() builds with makeAnalog(5, 1), because the simulated
  // line, the injected faults and the checks on recorded calls are all addressed by this name.
  static constexpr const char* kAnalogLine = "dxxxB5C1";

  // The analog line, open and idle.
  void openLine() {
    ASSERT_TRUE(makeAnalog(5, 1));
    ASSERT_TRUE(openAnalog());
  }

  // Drops old reports, clears the log and sets the mark before dialling, so that later checks see
  // only what this call caused. The returned state is read before any event is run, which is why
  // callers expect "CALLING". The check inside is an EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  std::string placeAnalog(const Keys& legKeys = {}) {
    heard();
    m_log->clear();
    mark();
    EXPECT_TRUE(m_analog->makeCall(leg(legKeys)));
    return state();
  }

  // Forges a GlobalCall event for the channel's present call and lets the channel handle it before
  // returning. The CRN is read at each injection, so a call must exist at that point. The result
  // value is passed on only when the caller gives one.
  void inject(long type, std::optional<int> result = std::nullopt) {
    const long crn = m_analog->getCRN().getValue();
    if (result) {
      ASSERT_TRUE(qsim::dlg::injectGcEvent(m_analog->getLineDev(), type, crn, qsim::dlg::GcResult{.gcValue = *result}));
    } else {
      ASSERT_TRUE(qsim::dlg::injectGcEvent(m_analog->getLineDev(), type, crn));
    }
    ASSERT_TRUE(runOne());
  }

  // A call placed without analysis and answered by the far end.
  void connectAnalog() {
    // Waits for the state to leave CALLING rather than for CONNECTED, so a call that ends
    // elsewhere fails at the next line with the state's name. The closing heard() throws away the
    // connection's own reports, which would otherwise mix with those of the transfer under test.
    ASSERT_EQ(placeAnalog(), "CALLING");
    ASSERT_TRUE(qsim::dlg::Line::at(kAnalogLine).answer());
    ASSERT_TRUE(runUntil([&] { return state() != "CALLING"; }));
    ASSERT_EQ(state(), "CONNECTED");
    heard();
  }

  // Ends whatever call the line has and waits for IDLE.
  void clearAnalogCall() {
    if (state() == "IDLE") return;
    // A call already being dropped or released needs no second request; it only has to run to its
    // end.
    if (state() != "DROPPING_CALL" && state() != "RELEASING_CALL") ASSERT_TRUE(m_analog->dropCall());
    ASSERT_TRUE(runUntil([&] { return state() == "IDLE" || state() == "BLOCKED"; })) << state();
    // A line blocked during the call waits for its unblocking.
    if (state() == "BLOCKED") ASSERT_TRUE(qsim::dlg::injectGcEvent(m_analog->getLineDev(), GCEV_UNBLOCKED, 0));
    ASSERT_TRUE(runUntil([&] { return state() == "IDLE"; })) << state();
  }

  // Starts a transfer with reports, log and mark reset, so that the dx_dial calls counted
  // afterwards belong to this request alone. The request returns true even when the transfer is
  // refused: a refusal reaches the tests as a failure report, not as the return value.
  void transfer(PSTN::TransferType type, const char* number, PSTN::TransferSupervision supervision,
                const ACE_Time_Value& timeout = kNoTimeout) {
    heard();
    m_log->clear();
    mark();
    EXPECT_TRUE(m_analog->oneChannelTransfer(type, number, "", supervision, timeout));
  }

  // The switch's own record of what happened on the line, oldest entry first. Unlike the log and
  // the mark, it is not reset by transfer(), so a test that runs several transfers on one call has
  // to look at the last entry.
  static std::vector<std::string> switchView() { return qsim::dlg::Line::at(kAnalogLine).view(); }
  static bool switchSaw(const std::string& what) {
    const std::vector<std::string> view = switchView();
    return std::find(view.begin(), view.end(), what) != view.end();
  }

};

// Each row places a new call, injects its events in order and compares the reports and the final
// state, then brings the line back to IDLE for the next row. Rows with the cpa keys show how the
// same event is read differently while an analysis is running: a hang-up then counts as a
// discarded connection followed by a disconnect, whereas without analysis it is a failed command.
TEST_F(DialogicAnalogCallStatesTest, TheLinesAnswersWhilePlacingACall) {
  const Keys cpa = {{"pstn.out.cpa.enable", "true"}};
  const Keys always = {{"pstn.out.earlyMediaMode", "always"}};
  // Decides which event carries the analysis result. When true, GCEV_CONNECTED changes the state
  // but reports nothing, and GCEV_MEDIADETECTED brings the report and, from CALLING, the CONNECTED
  // state. When false, the report comes with GCEV_CONNECTED, and GCEV_MEDIADETECTED changes
  // nothing.
  const bool separateResult = !Dialogic::kHmp200Build;
  struct Event {
    long type;
    std::optional<int> result = std::nullopt;
  };
  const struct {
    const char* what;
    Keys leg;
    std::vector<Event> events;
    AnalogReports reports;
    const char* state;
  } cases[] = {
      {"alerting with early media always, twice", always, {{GCEV_ALERTING}, {GCEV_ALERTING}},
       {{PSTNEvent::eBOARD_ALERTING_REMOTE, -1}, {PSTNEvent::eBOARD_ALERTING, -1}}, "CALLING"},
      {"connected without analysis", {}, {{GCEV_CONNECTED}}, {{kAnalogConnected, Call::NOTENABLED_CONNECT}},
       "CONNECTED"},
      // HMP has no separate analysis event: its result comes with the connection.
      {"connected with analysis", cpa, {{GCEV_CONNECTED}},
       separateResult ? AnalogReports{} : AnalogReports{{kAnalogConnected, kAnyDetail}}, "CONNECTED"},
      {"hang-up during the analysis", cpa, {{GCEV_DISCONNECTED, GCRV_NORMAL}},
       {{kAnalogConnected, Call::DISCARDED_CONNECT}, {kAnalogDisconnected, -1}}, "DISCONNECTED"},
      {"hang-up without analysis", {}, {{GCEV_DISCONNECTED, GCRV_NORMAL}}, {{kAnalogFailed, kAnyDetail}},
       "DISCONNECTED"},
      {"task failure", {}, {{GCEV_TASKFAIL}}, {{kAnalogFailed, kAnyDetail}}, "DISCONNECTED"},
      {"blocked", {}, {{GCEV_BLOCKED}}, {{kAnalogFailed, PSTN_PROTOCOL_CONN_FAILURE}}, "DISCONNECTED"},
      {"call status", {}, {{GCEV_CALLSTATUS}}, {{kAnalogFailed, kAnyDetail}}, "DISCONNECTED"},
      {"glare: an offer", {}, {{GCEV_OFFERED}}, {}, "CALLING"},
      {"glare: a detection", {}, {{GCEV_DETECTED}}, {}, "CALLING"},
      {"the analysis result", cpa, {{GCEV_MEDIADETECTED}},
       separateResult ? AnalogReports{{kAnalogConnected, kAnyDetail}} : AnalogReports{},
       separateResult ? "CONNECTED" : "CALLING"},
  };
  ASSERT_NO_FATAL_FAILURE(openLine());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(placeAnalog(c.leg), "CALLING");
    for (const Event& event : c.events) inject(event.type, event.result);
    // Taken once and kept, because heard() also empties the list; a second call for the failure
    // message would print nothing.
    const AnalogReports reports = heard();
    EXPECT_TRUE(sameReports(reports, c.reports)) << ::testing::PrintToString(reports);
    EXPECT_EQ(state(), c.state);
    const long first = c.events.front().type;
    // An incoming call that collides with the one being placed is neither reported nor handled in
    // CALLING. It stays in the channel's event queue, so the size must be exactly 1 here, before
    // the call is cleared.
    if (first == GCEV_OFFERED || first == GCEV_DETECTED) {
      EXPECT_EQ(m_analog->getEventQueueSize(), 1u) << "the colliding event waits for the next state";
      EXPECT_EQ(logged(DEBUG, "glare : "), 1u);
    }
    ASSERT_NO_FATAL_FAILURE(clearAnalogCall());
  }
}

// Dropping a call that is still dialling takes two steps: dropCall() only stops the dialling and
// enters CANCELLING_OUTBOUND_CALL, and the drop itself follows on the next call event. The cause
// must survive between the two, so it is checked while the channel is still waiting.
TEST_F(DialogicAnalogCallStatesTest, CancellingStopsTheDiallingAndDropsOnTheNextCallEvent) {
  ASSERT_NO_FATAL_FAILURE(openLine());
  ASSERT_EQ(placeAnalog(), "CALLING");
  ASSERT_TRUE(m_analog->dropCall(ConnectionFailureType(BUSY_CONN_FAILURE)));
  EXPECT_EQ(state(), "CANCELLING_OUTBOUND_CALL");
  ASSERT_TRUE(m_analog->getDropFailure().valid()) << "the later drop keeps the request's cause";
  EXPECT_EQ(m_analog->getDropFailure().getValue().getValue(), BUSY_CONN_FAILURE);
  const auto stops = calledSinceMark("dx_stopch");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].field("device"), kAnalogLine);
  // Differs from the 0x0 of the synchronous stop checked in the hang-up and drop test: here the
  // end of the dialling arrives later as an event, which runOne() below delivers.
  EXPECT_EQ(stops[0].field("mode"), "0x8000");
  // The stopped dialling ends the attempt: GlobalCall says so, then the drop.
  ASSERT_TRUE(runOne());
  EXPECT_EQ(state(), "DROPPING_CALL");
  ASSERT_NO_FATAL_FAILURE(clearAnalogCall());

  // A refused stop drops at once.
  ASSERT_EQ(placeAnalog(), "CALLING");
  // Set only after the call is placed, so that the refused call is the stop made by dropCall(). No
  // stopped-dialling event can then be waited for, so the channel must skip the cancelling state;
  // dropCall() still returns true.
  qsim::dlg::fail("dx_stopch", qsim::dlg::Fault{.error = EDX_BADPARM, .device = kAnalogLine});
  ASSERT_TRUE(m_analog->dropCall());
  EXPECT_EQ(state(), "DROPPING_CALL");
  EXPECT_EQ(logged(ERROR, "Cannot cancel outbound analog call"), 1u);
  ASSERT_NO_FATAL_FAILURE(clearAnalogCall());
}

// A blind transfer counts as done when the dialling ends, whatever the target does. The target's
// rule answers late, and success is reported while the switch is still to call it.
TEST_F(DialogicAnalogCallStatesTest, ABlindHookFlashHoldsThePartyAndDialsTheTarget) {
  ASSERT_TRUE(qsim::dlg::addNumberRule(kTarget, "answer@20000"));
  ASSERT_NO_FATAL_FAILURE(openLine());
  ASSERT_NO_FATAL_FAILURE(connectAnalog());
  transfer(PSTN::ANALOG_HOOK_FLASH_TRANSFER, kTarget, PSTN::BLIND_SUPERVISION);
  EXPECT_EQ(state(), "HOOK_FLASH_TRANSFER");
  const auto dials = calledSinceMark("dx_dial");
  ASSERT_EQ(dials.size(), 1u);
  // In a Dialogic dial string the ampersand is a hook flash and the comma a pause, so the party is
  // put on hold before the digits 200 are sent.
  EXPECT_EQ(dials[0].field("text"), "&,200");
  EXPECT_EQ(dials[0].field("async"), "1");
  EXPECT_EQ(dials[0].field("analysis"), "0");
  EXPECT_EQ(dials[0].field("parameters"), "0") << "no call progress parameters";
  ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
  EXPECT_TRUE(sameReports(heard(), AnalogReports{{kAnalogXferSuccess, -1}}));
  // The switch held the party and calls the digits it received.
  ASSERT_TRUE(runUntil([&] { return switchSaw("calling 200"); }));
  EXPECT_TRUE(switchSaw("held"));
  EXPECT_FALSE(switchSaw("retrieved"));
  ASSERT_NO_FATAL_FAILURE(clearAnalogCall());
}

// Here the dial runs with call analysis, but the transfer need not wait for its verdict: the
// ringback tone makes the channel stop the dialling, and the end of that dialling completes the
// transfer. The party stays held, since only a failure flashes back.
TEST_F(DialogicAnalogCallStatesTest, AnAlertTransferEndsWhenTheTargetsRingbackIsHeard) {
  ASSERT_TRUE(qsim::dlg::addNumberRule(kTarget, "answer@20000"));
  ASSERT_NO_FATAL_FAILURE(openLine());
  ASSERT_NO_FATAL_FAILURE(connectAnalog());
  transfer(PSTN::ANALOG_HOOK_FLASH_TRANSFER, kTarget, PSTN::ALERT_SUPERVISION);
  ASSERT_EQ(state(), "HOOK_FLASH_TRANSFER");
  const auto dials = calledSinceMark("dx_dial");
  ASSERT_EQ(dials.size(), 1u);
  EXPECT_EQ(dials[0].field("async"), "1");
  EXPECT_EQ(dials[0].field("analysis"), "1");
  // No time-out was given, so both limits must equal those of the channel's DX_CAP; the next test
  // but one covers the values derived from a time-out.
  EXPECT_EQ(dials[0].field("cnosig"), std::to_string(m_analog->getDxCap().ca_cnosig)) << "the file's values";
  EXPECT_EQ(dials[0].field("noanswer"), std::to_string(m_analog->getDxCap().ca_noanswer));
  ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
  EXPECT_TRUE(sameReports(heard(), AnalogReports{{kAnalogXferSuccess, -1}}));
  EXPECT_TRUE(switchSaw("ringback"));
  EXPECT_EQ(calledSinceMark("dx_stopch").size(), 1u) << "the ringback stops the dialling";
  EXPECT_EQ(logged(DEBUG, "TONEON event received for Ringback while doing hook-flash transfer"), 1u);
  EXPECT_FALSE(switchSaw("retrieved"));
  ASSERT_NO_FATAL_FAILURE(clearAnalogCall());
}

TEST_F(DialogicAnalogCallStatesTest, AConnectTransferSucceedsWhenTheTargetAnswers) {
  ASSERT_TRUE(qsim::dlg::addNumberRule(kTarget, "answer@3000"));
  ASSERT_NO_FATAL_FAILURE(openLine());
  ASSERT_NO_FATAL_FAILURE(connectAnalog());
  transfer(PSTN::ANALOG_HOOK_FLASH_TRANSFER, kTarget, PSTN::CONNECT_SUPERVISION);
  ASSERT_EQ(state(), "HOOK_FLASH_TRANSFER");
  // A tone event is not what a "connect" transfer waits for.
  DX_CST cst{DE_TONEON, Dialogic::QUORVEL_TID_RINGBACK};
  METAEVENT meta{};
  meta.evttype = TDX_CST;
  meta.evtdatap = &cst;
  meta.evtlen = sizeof(cst);
  EXPECT_TRUE(m_analog->processEvent(DialogicBoardSpecificEvent(m_analog->getName(), meta)));
  EXPECT_EQ(state(), "HOOK_FLASH_TRANSFER");
  EXPECT_TRUE(heard().empty());
  ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
  EXPECT_TRUE(sameReports(heard(), AnalogReports{{kAnalogXferSuccess, -1}}));
  // Shows that success came from the analysis ending in a connect, and not from the tone event
  // above.
  EXPECT_EQ(logged(DEBUG, "ATDX_CPTERM = " + std::to_string(CR_CNCT)), 1u);
  ASSERT_NO_FATAL_FAILURE(clearAnalogCall());
}

// The time-out is divided by 10 ms and must not exceed 65535 units. 655 s and 350000 us are 655350
// ms, which gives 65535 and is still dialled; 655360 ms gives 65536 and is refused; 5 s gives 500.
// All rows share one connected call, which works because the busy target and the refusal both end
// in CONNECTED.
TEST_F(DialogicAnalogCallStatesTest, TheTimeOutBoundsTheAnalysisInUnitsOfTenMilliseconds) {
  ASSERT_TRUE(qsim::dlg::addNumberRule(kTarget, "cpa=busy"));
  ASSERT_NO_FATAL_FAILURE(openLine());
  ASSERT_NO_FATAL_FAILURE(connectAnalog());
  const struct {
    ACE_Time_Value timeout;
    const char* units;  // in the dial's parameters; null: refused
  } cases[] = {
      {ACE_Time_Value(655, 350000), "65535"},
      {ACE_Time_Value(655, 360000), nullptr},
      {ACE_Time_Value(5), "500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout.msec());
    transfer(PSTN::ANALOG_HOOK_FLASH_TRANSFER, kTarget, PSTN::CONNECT_SUPERVISION, c.timeout);
    // Read before any event is run, so the first entry is the dial to the target and not the later
    // flash back.
    const auto dials = calledSinceMark("dx_dial");
    if (c.units == nullptr) {
      EXPECT_TRUE(dials.empty());
      // The message is written out for 655360 ms, so another refused row would need its own text
      // here.
      EXPECT_EQ(logged(ERROR, "pstn.out.transfer.timeoutMs value of 655360 ms is larger than the maximum value of "
                              "65535"),
                1u);
      EXPECT_TRUE(sameReports(heard(), AnalogReports{{kAnalogXferFailure, UNKNOWN_CONN_FAILURE}}));
      EXPECT_EQ(state(), "CONNECTED");
      continue;
    }
    ASSERT_FALSE(dials.empty());
    EXPECT_EQ(dials[0].field("cnosig"), c.units);
    EXPECT_EQ(dials[0].field("noanswer"), c.units);
    ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
    EXPECT_TRUE(sameReports(heard(), AnalogReports{{kAnalogXferFailure, BUSY_CONN_FAILURE}}));
  }
  ASSERT_NO_FATAL_FAILURE(clearAnalogCall());
}

// Covers an undefined supervision level, a transfer type that analog boards lack and a transfer
// program that does not parse. Each must fail before dx_dial is called: with no flash sent, the
// party was never put on hold and the same call can serve the next row.
TEST_F(DialogicAnalogCallStatesTest, RequestsRefusedBeforeDiallingLeaveTheCallConnected) {
  ASSERT_NO_FATAL_FAILURE(openLine());
  ASSERT_NO_FATAL_FAILURE(connectAnalog());
  const struct {
    PSTN::TransferType type;
    const char* number;
    PSTN::TransferSupervision supervision;
    const char* error;
  } cases[] = {
      {PSTN::ANALOG_HOOK_FLASH_TRANSFER, kTarget, PSTN::UNDEF_SUPERVISION,
       "for analog hook-flash transfers. Supported levels are \"blind\", \"alert\" and \"connect\""},
      {PSTN::TBCT_TRANSFER, kTarget, PSTN::BLIND_SUPERVISION, "is not supported on analog Intel/Dialogic boards"},
      {PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER, "12E4", PSTN::BLIND_SUPERVISION, "Error parsing transfer string "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    transfer(c.type, c.number, c.supervision);
    EXPECT_TRUE(sameReports(heard(), AnalogReports{{kAnalogXferFailure, UNKNOWN_CONN_FAILURE}}));
    EXPECT_EQ(state(), "CONNECTED");
    EXPECT_EQ(logged(ERROR, c.error), 1u);
    EXPECT_TRUE(calledSinceMark("dx_dial").empty());
  }
  ASSERT_NO_FATAL_FAILURE(clearAnalogCall());
}

// After a failed analysis the party is still on hold, so the channel dials a second flash to get
// it back and reports the failure only when that is done. The cause found by the analysis has to
// be kept across the second dial. Each row sets either a number rule or a forced analysis result,
// never both.
TEST_F(DialogicAnalogCallStatesTest, AFailedSupervisedTransferFlashesBackToTheFirstPartyBeforeItIsReported) {
  const struct {
    const char* what;
    const char* rule;                         // the target's, when it decides
    std::optional<qsim::dlg::CpaResult> cpa;  // else the analysis' result
    ConnectionFailureEnum failure;
    std::pair<LogLevel, const char*> log;
  } cases[] = {
      {"fast busy", "cpa=reorder", {}, NO_RESOURCE_CONN_FAILURE, {DEBUG, "Supervised hook flash: Reorder(Fast Busy)"}},
      {"busy", "cpa=busy", {}, BUSY_CONN_FAILURE, {DEBUG, "Supervised hook flash: Busy"}},
      {"no answer", "cpa=noanswer", {}, NO_ANSWER_CONN_FAILURE, {DEBUG, "Supervised hook flash: No answer"}},
      {"no ringback", nullptr, qsim::dlg::CpaResult{.term = CR_NORB}, PHYSICAL_LINK_CONN_FAILURE,
       {DEBUG, "Supervised hook flash: No ringback"}},
      {"no dial tone", nullptr, qsim::dlg::CpaResult{.term = CR_NODIALTONE}, PHYSICAL_LINK_CONN_FAILURE,
       {DEBUG, "Supervised hook flash: No dialtone detected"}},
      {"fax", "answer@500 cpa=fax", {}, NO_MATCHING_RULE_CONN_FAILURE, {DEBUG, "Supervised hook flash: Fax tone"}},
      {"vacant code", "cpa=sit:262", {}, INVALID_NUMBER_CONN_FAILURE,
       {INFO, "Failed to transfer call : Operator Intercept or Vacant Code Special Information Tones (SIT) detected"}},
      {"reorder SIT", "cpa=sit:263", {}, NO_RESOURCE_CONN_FAILURE,
       {WARN, " : Special Information Tones (SIT) other than Operator intercept and Vacant Code detected"}},
      {"anything else", nullptr, qsim::dlg::CpaResult{.term = CR_ERROR}, UNKNOWN_CONN_FAILURE,
       {DEBUG, "Supervised hook flash: Unknown failure"}},
  };
  ASSERT_NO_FATAL_FAILURE(openLine());
  ASSERT_NO_FATAL_FAILURE(connectAnalog());
  // Every row dials a number of its own, from 300 upwards, so a rule added for one row cannot
  // decide the outcome of another.
  int number = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = std::to_string(number++);
    if (c.rule != nullptr) ASSERT_TRUE(qsim::dlg::addNumberRule(target, c.rule));
    // Has to come before the transfer, since it sets the result of the next analysis.
    if (c.cpa) qsim::dlg::DeviceControl(kAnalogLine).setNextCpa(*c.cpa);
    transfer(PSTN::ANALOG_HOOK_FLASH_TRANSFER, target.c_str(), PSTN::CONNECT_SUPERVISION, ACE_Time_Value(5));
    ASSERT_EQ(state(), "HOOK_FLASH_TRANSFER");
    // The analysis' end flashes back first: nothing is reported yet.
    ASSERT_TRUE(runUntil([&] { return calledSinceMark("dx_dial").size() == 2; }));
    EXPECT_EQ(calledSinceMark("dx_dial")[1].field("text"), "&");
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(state(), "HOOK_FLASH_TRANSFER");
    ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
    EXPECT_TRUE(sameReports(heard(), AnalogReports{{kAnalogXferFailure, c.failure}}));
    // The last entry is checked rather than any entry, because all rows use the same call and an
    // earlier row's "retrieved" would satisfy switchSaw().
    EXPECT_EQ(switchView().back(), "retrieved");
    EXPECT_EQ(logged(c.log.first, c.log.second), 1u);
  }
  ASSERT_NO_FATAL_FAILURE(clearAnalogCall());
}

TEST_F(DialogicAnalogCallStatesTest, AFlashBackThatCannotBeDialledIsReportedAtOnce) {
  ASSERT_TRUE(qsim::dlg::addNumberRule(kTarget, "cpa=busy"));
  ASSERT_NO_FATAL_FAILURE(openLine());
  ASSERT_NO_FATAL_FAILURE(connectAnalog());
  transfer(PSTN::ANALOG_HOOK_FLASH_TRANSFER, kTarget, PSTN::CONNECT_SUPERVISION);
  ASSERT_EQ(state(), "HOOK_FLASH_TRANSFER");
  // Set after the transfer has started, so the dial to the target goes through and the refused one
  // is the flash back. The report must still carry the busy cause of the analysis, not one taken
  // from the dial error.
  qsim::dlg::fail("dx_dial", qsim::dlg::Fault{.error = EDX_BADPARM, .device = kAnalogLine});
  ASSERT_TRUE(runUntil([&] { return state() != "HOOK_FLASH_TRANSFER"; }));
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_TRUE(sameReports(heard(), AnalogReports{{kAnalogXferFailure, BUSY_CONN_FAILURE}}));
  EXPECT_EQ(logged(ERROR, "Error calling dx_dial on line device "), 1u);
  EXPECT_FALSE(switchSaw("retrieved"));
  ASSERT_NO_FATAL_FAILURE(clearAnalogCall());
}

// Both ways out of a running transfer must report its failure, with an unknown cause. A far-end
// hang-up adds a disconnect report after it, in that order; a requested drop reports the transfer
// only, and does so before dropCall() returns, as no event is run in between.
TEST_F(DialogicAnalogCallStatesTest, AHangUpOrADropDuringTheTransferEndsTheCall) {
  ASSERT_TRUE(qsim::dlg::addNumberRule(kTarget, "answer@20000"));
  ASSERT_NO_FATAL_FAILURE(openLine());
  // The drop first: the next call's transfer must find the voice device free.
  for (const bool farEnd : {false, true}) {
    SCOPED_TRACE(farEnd ? "far end hangs up" : "drop requested");
    ASSERT_NO_FATAL_FAILURE(connectAnalog());
    transfer(PSTN::ANALOG_HOOK_FLASH_TRANSFER, kTarget, PSTN::CONNECT_SUPERVISION);
    ASSERT_EQ(state(), "HOOK_FLASH_TRANSFER");
    if (farEnd) {
      ASSERT_TRUE(qsim::dlg::Line::at(kAnalogLine).hangup(16));
      ASSERT_TRUE(runUntil([&] { return state() != "HOOK_FLASH_TRANSFER"; }));
      EXPECT_EQ(state(), "DISCONNECTED");
      EXPECT_TRUE(sameReports(heard(), AnalogReports{{kAnalogXferFailure, UNKNOWN_CONN_FAILURE},
                                                           {kAnalogDisconnected, -1}}));
    } else {
      EXPECT_TRUE(m_analog->dropCall());
      EXPECT_TRUE(sameReports(heard(), AnalogReports{{kAnalogXferFailure, UNKNOWN_CONN_FAILURE}}));
      EXPECT_EQ(state(), "DROPPING_CALL");
    }
    // Either way the dialling is stopped before the call goes.
    const auto stops = calledSinceMark("dx_stopch");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].field("mode"), "0x0") << "stopped synchronously";
    ASSERT_NO_FATAL_FAILURE(clearAnalogCall());
  }
}

// The program only waits, so nothing is dialled and its end is the expiry of a timer. WAIT500 must
// become a 500 ms timer, written below as 0 s and 500000 us; firing it finishes the program,
// reports success and returns the call to CONNECTED.
TEST_F(DialogicAnalogCallStatesTest, AnAcceptedTransferProgramRunsInItsOwnState) {
  ASSERT_NO_FATAL_FAILURE(openLine());
  ASSERT_NO_FATAL_FAILURE(connectAnalog());
  transfer(PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER, "{WAIT500}", PSTN::BLIND_SUPERVISION);
  EXPECT_EQ(state(), "PROGRAMMABLE_TRANSFER");
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(0, 500000)));
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_TRUE(sameReports(heard(), AnalogReports{{kAnalogXferSuccess, -1}}));
  ASSERT_NO_FATAL_FAILURE(clearAnalogCall());
}

}  // namespace
}  // namespace Quorvel
