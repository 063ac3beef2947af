// The CAS call states: what the line's answers mean while a call is placed
// (with and without call progress analysis, on both board families), glare,
// the pre-connect reorder tone, the connected call, and the transfers of a
// connected call by hook flash.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <dlgsim/control.h>
#include <dlgsim/farend.h>

#include "DialogicBuild.h"
#include "DialogicCASChannelFixture.h"
#include "DialogicEvent.h"
#include "PSTNTransfer.h"

namespace Quorvel {
namespace {

using Testing::DialogicCASChannelTest;
using Testing::PooledCASChannel;
using Reports = std::vector<std::pair<int, int>>;
using Testing::kAnyDetail;
using Testing::sameReports;

// Held as int so that the brace lists of Reports, which are pairs of int, take them as they are.
constexpr int kCasAlerting = PSTNEvent::eBOARD_ALERTING;
constexpr int kCasAlertingRemote = PSTNEvent::eBOARD_ALERTING_REMOTE;
constexpr int kCasConnected = PSTNEvent::eBOARD_CONNECTED;
constexpr int kCasFailed = PSTNEvent::eBOARD_CMD_FAILURE;
constexpr int kCasDisconnected = PSTNEvent::eBOARD_CALL_DISCONNECTED;
constexpr int kCasXferSuccess = PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS;
constexpr int kCasXferFailure = PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_FAILURE;

// One event of the line's, injected: its type, and the result GlobalCall
// gives for it when one matters.
struct LineEvent {
  long type;
  // Left empty, inject() passes no GcResult at all, which is not the same as passing a zero one.
  std::optional<int> result = std::nullopt;
};

// Adds the steps these tests share. Each test opens its own line first; the helpers work on m_cas
// and expect it to exist.
class DialogicCASCallStatesTest : public DialogicCASChannelTest {
protected:
  // Reads the CRN afresh each time, so the event belongs to the call the channel has now; a call
  // must have been placed. A failed ASSERT here leaves only this helper, and the test goes on.
  void inject(const LineEvent& event) {
    const long crn = m_cas->getCRN().getValue();
    if (event.result) {
      ASSERT_TRUE(qsim::dlg::injectGcEvent(m_cas->getLineDev(), event.type, crn,
                                           qsim::dlg::GcResult{.gcValue = *event.result}));
    } else {
      ASSERT_TRUE(qsim::dlg::injectGcEvent(m_cas->getLineDev(), event.type, crn));
    }
    ASSERT_TRUE(runOne());
  }

  // Ends whatever call the line has and waits for IDLE.
  void clearCall() {
    if (state() == "IDLE") return;
    // A drop is requested only when none is under way. A call that failed into DISCONNECTED still
    // needs one, while a line left in RELEASING_CALL by a successful transfer only has to run out
    // its events.
    if (state() != "DROPPING_CALL" && state() != "RELEASING_CALL") ASSERT_TRUE(m_cas->dropCall());
    // Also stops when there is no event left to run; the check below then reports a line that got
    // stuck.
    while (state() != "IDLE" && runOne()) {
    }
    ASSERT_EQ(state(), "IDLE");
  }

  // A call placed on the line and answered by the far end.
  void connect() {
    // The final heard() throws away the reports of placing and answering, so a test that follows
    // sees only what came after the connection.
    ASSERT_EQ(place(), "CALLING");
    ASSERT_EQ(answerPlaced(), "CONNECTED");
    heard();
  }

  // Clears reports, log and call mark before the request, so the checks that follow count this
  // transfer alone. The request is expected to be accepted even where the transfer then fails:
  // failure arrives as a report, not as the return value.
  void transfer(PSTN::TransferType type, const char* number,
                PSTN::TransferSupervision supervision = PSTN::BLIND_SUPERVISION) {
    heard();
    m_log->clear();
    mark();
    EXPECT_TRUE(m_cas->oneChannelTransfer(type, number, "", supervision, ACE_Time_Value(30)));
  }
};

// Each row places a fresh call with its own leg, injects its events in order, then compares the
// reports, the state and the glare warning before clearing the line for the next row.
TEST_F(DialogicCASCallStatesTest, TheLinesAnswersWhilePlacingACall) {
  const Keys cpa = {{"pstn.out.cpa.enable", "true"}};
  const Keys always = {{"pstn.out.earlyMediaMode", "always"}};
  const struct {
    const char* what;
    int board;  // 1: DM3, 3: Springware
    Keys leg;
    std::vector<LineEvent> events;
    // In order of arrival. The same hang-up reads differently with analysis on: it gives a
    // connection marked DISCARDED_CONNECT and then a disconnection, where without analysis it
    // gives a single command failure. An empty list means that the event must stay silent.
    Reports reports;
    const char* state;
  } cases[] = {
      {"alerting with early media always, twice", 1, always, {{GCEV_ALERTING}, {GCEV_ALERTING}},
       {{kCasAlertingRemote, -1}, {kCasAlerting, -1}}, "CALLING"},
      {"alerting", 1, {}, {{GCEV_ALERTING}}, {{kCasAlerting, -1}}, "CALLING"},
      {"connected without analysis", 1, {}, {{GCEV_CONNECTED}}, {{kCasConnected, Call::NOTENABLED_CONNECT}},
       "CONNECTED"},
      {"DM3 analysis: the connection waits for its result", 1, cpa, {{GCEV_CONNECTED}}, {}, "CALLING"},
      {"DM3 analysis result", 1, cpa, {{GCEV_CONNECTED}, {GCEV_MEDIADETECTED}}, {{kCasConnected, kAnyDetail}},
       "CONNECTED"},
      {"Springware analysis: the result comes with the connection", 3, cpa, {{GCEV_CONNECTED}},
       {{kCasConnected, kAnyDetail}}, "CONNECTED"},
      {"hang-up during the analysis", 1, cpa, {{GCEV_DISCONNECTED, GCRV_NORMAL}},
       {{kCasConnected, Call::DISCARDED_CONNECT}, {kCasDisconnected, -1}}, "DISCONNECTED"},
      {"disconnected without analysis", 1, {}, {{GCEV_DISCONNECTED, GCRV_NORMAL}}, {{kCasFailed, kAnyDetail}},
       "DISCONNECTED"},
      {"task failure", 1, {}, {{GCEV_TASKFAIL}}, {{kCasFailed, kAnyDetail}}, "DISCONNECTED"},
      {"call status", 1, {}, {{GCEV_CALLSTATUS}}, {{kCasFailed, kAnyDetail}}, "DISCONNECTED"},
      {"glare: an offer of the same call", 1, {}, {{GCEV_OFFERED}}, {}, "CALLING"},
      {"glare: a detection of the same call", 1, {}, {{GCEV_DETECTED}}, {}, "CALLING"},
  };
  ASSERT_TRUE(openPooled(3, 6));
  // Moved out before the second open, because makeCas closes and destroys whatever m_cas still
  // holds. Both lines stay open through the whole table.
  std::unique_ptr<Dialogic::CASChannel> springware = std::move(m_cas);
  ASSERT_TRUE(openPooled(1, 6));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture drives m_cas: the Springware line takes its place for its rows.
    if (c.board == 3) std::swap(m_cas, springware);
    // The base's state() and runOne() follow m_line, not m_cas, so it has to be set again after
    // every swap.
    m_line = m_cas.get();
    ASSERT_EQ(place(c.leg), "CALLING");
    for (const LineEvent& event : c.events) inject(event);
    // Taken before clearCall(), whose own events could add reports to the row's.
    const Reports reports = heard();
    EXPECT_TRUE(sameReports(reports, c.reports)) << ::testing::PrintToString(reports);
    EXPECT_EQ(state(), c.state);
    const bool glare = c.events.front().type == GCEV_OFFERED || c.events.front().type == GCEV_DETECTED;
    // place() cleared the log, so the count is this row's own: one warning for an offer or
    // detection carrying the CRN of the outbound call, none for the other rows.
    EXPECT_EQ(logged(WARN, "Same crn as current out call. Ignoring"), glare ? 1u : 0u);
    clearCall();
    if (c.board == 3) std::swap(m_cas, springware);
  }
  // A Springware row leaves m_line on the line that was swapped back out. That line is closed by
  // hand because TearDown closes only m_cas.
  m_line = m_cas.get();
  EXPECT_TRUE(springware->close());
}

// With analysis on, the first GCEV_CONNECTED leaves the call in CALLING and GCEV_MEDIADETECTED
// connects it. A further GCEV_CONNECTED must then change no state and send no second report.
TEST_F(DialogicCASCallStatesTest, ALateConnectAfterTheAnalysisIsOnlyLogged) {
  ASSERT_TRUE(openPooled(1, 6));
  ASSERT_EQ(place({{"pstn.out.cpa.enable", "true"}}), "CALLING");
  inject({GCEV_CONNECTED});
  inject({GCEV_MEDIADETECTED});
  ASSERT_EQ(state(), "CONNECTED");
  heard();
  inject({GCEV_CONNECTED});
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_TRUE(heard().empty());
  EXPECT_EQ(logged(DEBUG, "Got a GCEV_CONNECTED event in state CONNECTED on a CAS channel : normal on DM3 with call "
                          "progress enabled"),
            1u);
  clearCall();
}

TEST_F(DialogicCASCallStatesTest, AnOfferOfAnotherCallWaitsForTheCallingOneToEnd) {
  ASSERT_TRUE(openPooled(1, 6));
  ASSERT_EQ(place(), "CALLING");
  // Injected directly, because inject() would use the call's own CRN. Adding 100 makes it a
  // different call, which separates this case from the glare rows of the table above.
  ASSERT_TRUE(qsim::dlg::injectGcEvent(m_cas->getLineDev(), GCEV_OFFERED, m_cas->getCRN().getValue() + 100));
  ASSERT_TRUE(runOne());
  EXPECT_EQ(state(), "CALLING");
  // The offer is neither handled nor dropped: it stays as the single entry of the channel's queue
  // while the state is CALLING.
  EXPECT_EQ(m_cas->getEventQueueSize(), 1u);
  EXPECT_EQ(logged(WARN, "glare : GCEV_OFFERED"), 0u);
}

TEST_F(DialogicCASCallStatesTest, TheReorderToneBeforeTheConnectionFailsTheCallInTheHmpBuild) {
  ASSERT_TRUE(openPooled(1, 6));
  // DISCONNECT_TONE is the counter-example: it takes the same path and must not fail the call in
  // either build.
  for (const auto tone : {ToneDetector::HMP_PRE_CONNECT_REORDER_TONE, ToneDetector::DISCONNECT_TONE}) {
    SCOPED_TRACE(tone);
    ASSERT_EQ(place(), "CALLING");
    METAEVENT meta{};
    meta.evttype = TDX_CST;
    // Built by hand and given straight to the channel, so no board event is run. Apart from the
    // event type, the METAEVENT is all zero.
    EXPECT_TRUE(m_cas->processEvent(DialogicBoardSpecificToneEvent(m_cas->getName(), meta, tone, 1, true)));
    // Only one of the four combinations fails the call: the HMP build with the reorder tone. HMP
    // with the disconnect tone stays in CALLING with a warning, and the other build logs one DEBUG
    // line for either tone.
    const bool fails = Dialogic::kHmp200Build && tone == ToneDetector::HMP_PRE_CONNECT_REORDER_TONE;
    EXPECT_TRUE(sameReports(heard(), fails ? Reports{{kCasFailed, NO_RESOURCE_CONN_FAILURE}} : Reports{}));
    EXPECT_EQ(state(), fails ? "DISCONNECTED" : "CALLING");
    // In the HMP build this line is expected for both tones, so it does not tell whether the call
    // failed; the state and the report do.
    EXPECT_EQ(logged(INFO, "Detected HMP Pre-Connect REORDER tone while placing outbound call: "),
              Dialogic::kHmp200Build ? 1u : 0u);
    EXPECT_EQ(logged(DEBUG, "Received TDX_CST event while making call using gc_MakeCall()"),
              Dialogic::kHmp200Build ? 0u : 1u);
    EXPECT_EQ(logged(WARN, "in state CALLING"), Dialogic::kHmp200Build && !fails ? 1u : 0u);
    // The first pass may end in DISCONNECTED or in CALLING; either way the next place() needs an
    // idle line.
    clearCall();
  }
}

TEST_F(DialogicCASCallStatesTest, AStaticDeviceStopsListeningForTheReorderToneOnceConnected) {
  ASSERT_TRUE(makeStatic(1, 5, "dxxxB1C3"));
  ASSERT_TRUE(openCas());
  connect();
  // A static device stays with the line after the connection, whereas a pooled one goes back. That
  // is why the tone has to be switched off here: the trace line must appear once.
  EXPECT_TRUE(m_cas->holdsSignalingDevice());
  EXPECT_EQ(logged(TRACE, "entering Dialogic::GTDData::disableHMPPreConnectTone"), 1u);
  clearCall();
}

TEST_F(DialogicCASCallStatesTest, ADigitalHookFlashIsABlindTransferTheFarEndCarriesOut) {
  ASSERT_TRUE(openPooled(1, 6));
  connect();
  // Asks for ALERT_SUPERVISION on purpose: the transfer still goes ahead, but as a blind one and
  // with a warning.
  transfer(PSTN::DIGITAL_HOOK_FLASH_TRANSFER, "5559999", PSTN::ALERT_SUPERVISION);
  EXPECT_EQ(state(), "HOOK_FLASH_TRANSFER");
  EXPECT_EQ(logged(WARN, "Only \"blind\" supervision is available for digital hook flash transfers "
                         "(pstn.out.transfer.supervision call-info parameter)"),
            1u);
  const auto transfers = calledSinceMark("gc_BlindTransfer");
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].field("number"), "5559999");
  // The call is asynchronous (EV_ASYNC), so the line waits in HOOK_FLASH_TRANSFER until the next
  // event brings the outcome.
  EXPECT_EQ(apiCalls("gc_BlindTransfer(" + std::to_string(m_cas->getCRN().getValue()) + ", 5559999, 0, 0, EV_ASYNC)"),
            1u);
  ASSERT_TRUE(runOne());
  EXPECT_TRUE(sameReports(heard(), Reports{{kCasXferSuccess, -1}}));
  // Success releases the call by itself, so clearCall() requests no drop here.
  EXPECT_EQ(state(), "RELEASING_CALL");
  const std::vector<std::string> view = qsim::dlg::Line::at(m_cas->getDisplayName()).view();
  EXPECT_NE(std::find(view.begin(), view.end(), "transferred to 5559999"), view.end());
  clearCall();
}

// Three failures in turn on one call, each of which must leave it in CONNECTED and usable for the
// next: a refusal by the far end, a transfer type the line does not take, and no free voice
// device.
TEST_F(DialogicCASCallStatesTest, EveryFailedTransferLeavesTheCallConnected) {
  ASSERT_TRUE(openPooled(1, 6));
  // The far end refuses the transfer.
  ASSERT_TRUE(qsim::dlg::Line::at(m_cas->getDisplayName()).policy("manual transfer=fail"));
  connect();
  transfer(PSTN::DIGITAL_HOOK_FLASH_TRANSFER, "5559999");
  ASSERT_TRUE(runOne());
  EXPECT_TRUE(sameReports(heard(), Reports{{kCasXferFailure, PSTN_PROTOCOL_CONN_FAILURE}}));
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_EQ(logged(WARN, "Could not perform blind digital hook-flash transfer. Event: "), 1u);
  // Not a transfer of this line.
  transfer(PSTN::ANALOG_HOOK_FLASH_TRANSFER, "5559999");
  // No event is run in between: the wrong type is turned down within the request, while the far
  // end's refusal above needed one event.
  EXPECT_TRUE(sameReports(heard(), Reports{{kCasXferFailure, NO_MATCHING_RULE_CONN_FAILURE}}));
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_EQ(logged(ERROR, PSTN::getTransferTypeString(PSTN::ANALOG_HOOK_FLASH_TRANSFER)), 1u);
  // No CAS device for the transfer: another line holds it.
  PooledCASChannel other(*m_netIf, DynLibObjPtr<MediaEngine>(), m_manager);
  other.setDirection(PSTNChannel::BIDIR);
  ASSERT_TRUE(other.configure(1, 7, kProtocol, channelKeys()));
  ASSERT_TRUE(open(other));
  // This call takes dxxxB1C2, the one pooled device that serves CAS lines on this board; m_cas
  // gave it back when it connected.
  ASSERT_TRUE(other.makeCall(leg()));
  transfer(PSTN::DIGITAL_HOOK_FLASH_TRANSFER, "5559999");
  // The request stops before GlobalCall, yet the report has the same detail as a refusal by the
  // far end.
  EXPECT_TRUE(calledSinceMark("gc_BlindTransfer").empty());
  const Reports refused = heard();
  EXPECT_TRUE(sameReports(refused, Reports{{kCasXferFailure, PSTN_PROTOCOL_CONN_FAILURE}}))
      << ::testing::PrintToString(refused);
  EXPECT_EQ(state(), "CONNECTED");
  clearCall();
  EXPECT_TRUE(other.close());
}

TEST_F(DialogicCASCallStatesTest, AHangUpOrADropDuringTheTransferEndsTheCall) {
  for (const bool farEnd : {true, false}) {
    SCOPED_TRACE(farEnd ? "far end hangs up" : "drop requested");
    // The second pass uses another slot; openPooled closes the line of the first one.
    ASSERT_TRUE(openPooled(1, farEnd ? 6 : 7));
    // The far end never answers the transfer.
    ASSERT_TRUE(qsim::dlg::Line::at(m_cas->getDisplayName()).policy("manual transfer=pending"));
    connect();
    transfer(PSTN::DIGITAL_HOOK_FLASH_TRANSFER, "5559999");
    ASSERT_EQ(state(), "HOOK_FLASH_TRANSFER");
    if (farEnd) {
      ASSERT_TRUE(qsim::dlg::Line::at(m_cas->getDisplayName()).hangup(16));
      ASSERT_TRUE(runOne());
      // The order matters: the pending transfer is reported as failed before the call is reported
      // as disconnected.
      EXPECT_TRUE(sameReports(heard(), Reports{{kCasXferFailure, PSTN_PROTOCOL_CONN_FAILURE}, {kCasDisconnected, -1}}));
      EXPECT_EQ(state(), "DISCONNECTED");
    } else {
      EXPECT_TRUE(m_cas->dropCall());
      // Here the failure is reported within dropCall(), before any event is run, and no
      // disconnection comes with it.
      EXPECT_TRUE(sameReports(heard(), Reports{{kCasXferFailure, PSTN_PROTOCOL_CONN_FAILURE}}));
      EXPECT_EQ(state(), "DROPPING_CALL");
    }
    clearCall();
  }
}

TEST_F(DialogicCASCallStatesTest, ATransferProgramRunsInItsOwnStateAndEndsBackInConnected) {
  ASSERT_TRUE(openPooled(1, 6));
  connect();
  // A program the interpreter refuses: the call stays as it was.
  transfer(PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER, "12E4");
  EXPECT_TRUE(sameReports(heard(), Reports{{kCasXferFailure, NO_MATCHING_RULE_CONN_FAILURE}}));
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_EQ(logged(ERROR, "Error parsing transfer string 12E4"), 1u);
  // A program that does not parse leaves no voice device borrowed.
  EXPECT_FALSE(m_cas->holdsSignalingDevice());
  // An accepted one runs its steps, then its end state names CONNECTED at once.
  transfer(PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER, "{WAIT500}");
  EXPECT_EQ(state(), "PROGRAMMABLE_TRANSFER");
  EXPECT_TRUE(m_cas->holdsSignalingDevice());
  // WAIT500 is a wait of 500 ms, hence a timer of 0 s and 500000 µs. Firing it ends the program,
  // which reports success and gives back the device borrowed for its run.
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(0, 500000)));
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_TRUE(sameReports(heard(), Reports{{kCasXferSuccess, -1}}));
  EXPECT_FALSE(m_cas->holdsSignalingDevice());
  clearCall();
}

}  // namespace
}  // namespace Quorvel
