// Programmable transfers on a simulated line: the test kind of channel,
// answered on its span, is told it is a CAS or analog line; a stand-in for
// the kind's HOOK_FLASH_TRANSFER interprets the transfer string, and the
// steps dial on the pooled voice device, whose events come back through
// the board loop while the simulated clock moves. The last cases run
// programs on a real analog line against the simulated switch.
#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/farend.h>
#include <dlgsim/srl.h>
#include <simmedia/Simulation.h>

#include <registry/RegistryStore.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <quorvel/CallEngineSimulator>
#include <quorvel/CallInfoImpl>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/RWGlobalConfig>
#include <quorvel/TrieConfiguration>
#include <quorvel-testing/TempDir.h>

#include "AnalogChannelFixture.h"
#include "DialogicBoardRunnable.h"
#include "DialogicGatewayNetIf.h"
#include "PSTNCallFixture.h"
#include "TestBoard.h"
#include "TaskTestSupport.h"
#include "DialogicChannelLineFixture.h"
#include "DialogicConnectedState.h"
#include "DialogicEvent.h"
#include "DialogicInboundCallState.h"
#include "PSTNBoardChannel.h"
#include "ProgrammableTransferChannelState.h"
#include "ProgrammableTransferFailureChannelState.h"
#include "ProgrammableTransferInterpreter.h"
#include "ProgrammableTransferSuccessChannelState.h"

namespace Quorvel {
namespace {

using Dialogic::ChannelImplBase;
using Dialogic::ProgrammableTransferChannelState;
using Impl = PSTNBoardChannelImpl;

constexpr char kPtHookFlashStateName[] = "HOOK_FLASH_TRANSFER";
constexpr int kPtSuccess = PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS;
constexpr int kPtFailure = PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_FAILURE;
constexpr int kPtDisconnected = PSTNEvent::eBOARD_CALL_DISCONNECTED;

// CONNECTED of the analog and CAS kinds as far as a transfer goes.
class PtConnectedState : public Dialogic::DialogicConnectedState {
public:
  using DialogicConnectedState::DialogicConnectedState;
  bool processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) override {
    if (in_event.getImplEvtType() != Impl::eBOARD_CHANNEL_1CH_XFER)
      return DialogicConnectedState::processBoardImplEvent_i(in_event, nextStateName);
    nextStateName = kPtHookFlashStateName;
    return true;
  }
};

// The kinds' transfer entry: interpret, then the transfer or CONNECTED.
class PtHookFlashState : public Dialogic::ChannelState, public NoTimeoutState<PSTNEvent> {
public:
  PtHookFlashState(ChannelImplBase& channel, ProgrammableTransferChannelState& transfer)
      : ChannelState(channel), m_transfer(transfer) {}
  const char* getName() const override { return kPtHookFlashStateName; }
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override {
    const auto& request = dynamic_cast<const Impl::OneChannelTransferEvent&>(in_event);
    Dialogic::ProgrammableTransferInterpreter interpreter;
    if (interpreter.interpret(request.getNumber(), m_transfer, "call-7")) {
      nextStateName = Dialogic::kProgrammableTransferStateName;
      return;
    }
    m_boardChannel.getNetIf().processBoardEvent(PSTNBoardChannel::PSTN1ChannelXferFailureEvent(
        m_boardChannel.getName(), ConnectionFailureType(NO_MATCHING_RULE_CONN_FAILURE)));
    nextStateName = Dialogic::kConnectedStateName;
  }

private:
  ProgrammableTransferChannelState& m_transfer;
};

class ProgrammableTransferStateTest : public Testing::DialogicChannelLineTest {
protected:
  void SetUp() override {
    DialogicChannelLineTest::SetUp();
    m_transfer = new ProgrammableTransferChannelState(*m_channel, Dialogic::kProgrammableTransferSuccessStateName,
                                                      Dialogic::kProgrammableTransferFailureStateName);
    ASSERT_TRUE(m_channel->removeState(Dialogic::kConnectedStateName));
    add(new PtConnectedState(*m_channel));
    add(new PtHookFlashState(*m_channel, *m_transfer));
    add(m_transfer);
    add(new Dialogic::ProgrammableTransferSuccessChannelState(*m_channel));
    add(new Dialogic::ProgrammableTransferFailureChannelState(*m_channel));
    m_loop.routeVoiceDeviceNamed(kVoiceName, m_channel->getName());
  }
  void add(Dialogic::ChannelState* state) {
    ChannelImplBase::StatePtr held(state);
    if (auto* timed = dynamic_cast<TimeoutStateNoT*>(state))
      timed->initialize(&m_netIf->timers, static_cast<TimeoutProcessor*>(m_channel.get()));
    ASSERT_TRUE(m_channel->addState(state->getName(), held));
  }

  // An answered inbound call on a line of the kind.
  void connected(PSTN::SignalingType signaling) {
    ASSERT_TRUE(openToIdle());
    ASSERT_TRUE(m_channel->waitForCall());
    std::string why;
    ASSERT_NE(farEnd().offer(qsim::dlg::Offer{.detected = false}, &why), 0) << why;
    ASSERT_TRUE(runUntil([&] { return state() == "CALL_OFFERED"; }));
    ASSERT_TRUE(m_channel->answerCall());
    ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
    m_channel->setSignalingType(signaling);
    takeReports();
    m_log->clear();
    mark();
    m_dialsEnded = 0;
  }
  bool transfer(const char* transferString) {
    return m_channel->oneChannelTransfer(PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER, transferString, "",
                                         PSTN::BLIND_SUPERVISION, ACE_Time_Value(30));
  }
  bool dialEnded() {
    const std::size_t before = m_dialsEnded;
    return runUntil([&] { return (m_dialsEnded = calledSinceMark("end").size()) > before; });
  }
  std::vector<std::string> dialled() const {
    std::vector<std::string> texts;
    for (const qsim::JournalEntry& entry : calledSinceMark("dx_dial"))
      if (entry.field("result") != "-1") texts.push_back(entry.field("text"));
    return texts;
  }
  // The latest transfer failure reported, or -1.
  int reportedFailure() const {
    for (auto event = m_netIf->events.rbegin(); event != m_netIf->events.rend(); ++event) {
      if (const auto* failure = dynamic_cast<const PSTNBoardChannel::PSTN1ChannelXferFailureEvent*>(event->get()))
        return failure->getFailure().getValue();
    }
    return -1;
  }
  DialogicBoardSpecificEvent hangUpEvent() const {
    METAEVENT meta{};
    meta.flags = GCME_GC_EVENT;
    meta.evttype = GCEV_DISCONNECTED;
    meta.linedev = m_channel->getLineDev();
    meta.crn = m_channel->getCRN().getValue();
    return DialogicBoardSpecificEvent(m_channel->getName(), meta);
  }
  std::string subState() const { return m_transfer->getSubStateName(); }
  // A call-status event of the voice device, as the board reports a tone.
  bool toneEvent(int cstEvent, int toneId) {
    DX_CST cst{};
    cst.cst_event = static_cast<unsigned short>(cstEvent);
    cst.cst_data = static_cast<unsigned short>(toneId);
    METAEVENT meta{};
    meta.evttype = TDX_CST;
    meta.evtdatap = &cst;
    meta.evtlen = sizeof cst;
    return m_channel->processEvent(DialogicBoardSpecificEvent(m_channel->getName(), meta));
  }
  // The channels of the kinds define the ringback of their protocol on the
  // voice device they hold; the pooled one here gets it from the test.
  void defineRingback() {
    ASSERT_TRUE(m_channel->acquireSignalingVoiceDevice(false));
    EXPECT_TRUE(m_channel->getVoiceDevice()->buildTone(
        Dialogic::QUORVEL_TID_RINGBACK, "[tones]\nall tone_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,1,0\n"));
    EXPECT_TRUE(m_channel->releaseSignalingDevice());
  }
  // The next analysis of the pooled voice device ends so.
  static void nextAnalysis(long term, long toneId = 0) {
    qsim::dlg::device(kVoiceName).setNextCpa(qsim::dlg::CpaResult{.term = term, .toneId = toneId});
  }
  // A transfer on the connected call, marked afresh.
  bool transferAgain(const char* transferString) {
    m_log->clear();
    mark();
    m_dialsEnded = 0;
    return transfer(transferString);
  }
  void hangUpAndRelease() {
    ASSERT_TRUE(farEnd().hangup(16));
    ASSERT_TRUE(runUntil([&] { return state() == "DISCONNECTED"; }));
    ASSERT_TRUE(m_channel->dropCall());
    ASSERT_TRUE(runUntil([&] { return state() == "IDLE"; }));
  }
  // Ends the call, whose far end may already have hung up.
  void endCall(bool hungUp) {
    if (!hungUp) return hangUpAndRelease();
    ASSERT_TRUE(m_channel->dropCall());
    ASSERT_TRUE(runUntil([&] { return state() == "IDLE"; }));
  }

  ProgrammableTransferChannelState* m_transfer = nullptr;
  std::size_t m_dialsEnded = 0;
};

TEST_F(ProgrammableTransferStateTest, DialsAndWaitsInOrderThenGoesBackToConnected) {
  connected(PSTN::T1_CAS_SIGNALING);
  ASSERT_TRUE(transfer("12{WAIT500}3-4"));
  EXPECT_EQ(state(), "PROGRAMMABLE_TRANSFER");
  EXPECT_EQ(subState().rfind("PROGRAMMABLE_TRANSFER_DIALING_", 0), 0u);
  EXPECT_TRUE(m_channel->holdsSignalingDevice());
  // The dial's own timer runs: five minutes by default.
  ASSERT_EQ(m_netIf->timers.m_timers.size(), 1u);
  EXPECT_EQ(m_netIf->timers.m_delays[m_netIf->timers.m_timers.begin()->first], ACE_Time_Value(300));

  ASSERT_TRUE(dialEnded());
  EXPECT_EQ(subState().rfind("PROGRAMMABLE_TRANSFER_WAIT_", 0), 0u);
  EXPECT_EQ(logged(DEBUG, "Performing a 500 msec wait"), 1u);
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(0, 500000)));
  ASSERT_TRUE(dialEnded());

  EXPECT_EQ(dialled(), (std::vector<std::string>{"12", "3 4"}));
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_EQ(takeReports(), std::vector<int>{kPtSuccess});
  EXPECT_EQ(logged(INFO, "Programmable transfer success"), 1u);
  EXPECT_FALSE(m_channel->holdsSignalingDevice());
  EXPECT_TRUE(m_netIf->timers.m_timers.empty());
  EXPECT_TRUE(m_log->failedAssertions().empty());
  hangUpAndRelease();
}

// How a step fails and what the PSTN layer hears; the channel is always
// back in CONNECTED, with a hang-up kept for it when the far end went.
TEST_F(ProgrammableTransferStateTest, FailuresEndInConnectedWithTheirCause) {
  enum Trigger { DIAL_REFUSED, DIAL_TIMEOUT, HANGUP_WHILE_DIALING, HANGUP_WHILE_WAITING, TIMEOUT_THEN_HANGUP };
  const struct {
    const char* name;
    const char* transferString;
    Trigger trigger;
    int failure;
    bool hungUp;
  } cases[] = {
      {"dial refused", "55", DIAL_REFUSED, UNKNOWN_CONN_FAILURE, false},
      {"dial timeout", "55", DIAL_TIMEOUT, UNKNOWN_CONN_FAILURE, false},
      {"hang-up while dialling", "55", HANGUP_WHILE_DIALING, REJECT_CONN_FAILURE, true},
      {"hang-up while waiting", "{WAIT2000}55", HANGUP_WHILE_WAITING, REJECT_CONN_FAILURE, true},
      {"timeout then hang-up", "55", TIMEOUT_THEN_HANGUP, UNKNOWN_CONN_FAILURE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    connected(PSTN::E1_CAS_SIGNALING);
    if (c.trigger == DIAL_REFUSED) qsim::dlg::fail("dx_dial", qsim::dlg::Fault{.error = EDX_BADPARM});
    ASSERT_TRUE(transfer(c.transferString));
    switch (c.trigger) {
      case DIAL_REFUSED:
        EXPECT_EQ(logged(ERROR, "Programmable transfer failure. Unexpected error calling dx_dial on line device "), 1u);
        break;
      case DIAL_TIMEOUT:
        ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(300)));
        EXPECT_EQ(logged(ERROR, "Programmable transfer failure: unexpected timeout while dialing"), 1u);
        EXPECT_EQ(state(), "PROGRAMMABLE_TRANSFER");   // until the stopped dial ends
        ASSERT_TRUE(dialEnded());
        break;
      case HANGUP_WHILE_DIALING:
        // The stopped dial's end takes the transfer back to CONNECTED,
        // which then takes the hang-up kept for it.
        ASSERT_TRUE(farEnd().hangup(16));
        ASSERT_TRUE(runUntil([&] { return state() == "DISCONNECTED"; }));
        EXPECT_EQ(logged(INFO, "Programmable transfer failure: disconnect detected."), 1u);
        EXPECT_EQ(logged(DEBUG, "PROGRAMMABLE_TRANSFER --> PROGRAMMABLE_TRANSFER_FAILURE"), 1u);
        break;
      case HANGUP_WHILE_WAITING:
        ASSERT_TRUE(farEnd().hangup(16));
        ASSERT_TRUE(runUntil([&] { return logged(INFO, "disconnect detected.") == 1; }));
        // The wait ends on a timer of no length, after which the hang-up
        // is offered to CONNECTED again.
        ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value::zero));
        break;
      case TIMEOUT_THEN_HANGUP:
        ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(300)));
        // Before the stopped dial's end, which the board already queued.
        EXPECT_TRUE(m_channel->processEvent(hangUpEvent()));
        EXPECT_EQ(logged(INFO, "disconnect detected."), 1u);
        EXPECT_EQ(logged(DEBUG, "dx_stopch already called."), 1u);
        ASSERT_TRUE(dialEnded());
        break;
    }
    EXPECT_EQ(reportedFailure(), c.failure);
    const std::vector<int> reports = takeReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0], kPtFailure);
    EXPECT_EQ(reports.size(), c.hungUp ? 2u : 1u);
    if (c.hungUp) {
      EXPECT_EQ(reports.back(), kPtDisconnected);
      EXPECT_EQ(state(), "DISCONNECTED");
    } else {
      EXPECT_EQ(state(), "CONNECTED");
    }
    EXPECT_FALSE(m_channel->holdsSignalingDevice());
    EXPECT_TRUE(m_netIf->timers.m_timers.empty());
    EXPECT_EQ(calledSinceMark("dx_stopch").size(), c.trigger == DIAL_TIMEOUT || c.trigger == HANGUP_WHILE_DIALING ||
                                                               c.trigger == TIMEOUT_THEN_HANGUP
                                                           ? 1u
                                                           : 0u);
    EXPECT_TRUE(m_log->failedAssertions().empty());
    ASSERT_NO_FATAL_FAILURE(endCall(c.hungUp));
  }
}

// Strings the channel cannot play are refused before anything is dialled.
TEST_F(ProgrammableTransferStateTest, RefusedStringsLeaveTheCallConnected) {
  const struct {
    const char* text;
    PSTN::SignalingType signaling;
    const char* error;
  } cases[] = {
      {"12E4", PSTN::T1_CAS_SIGNALING, "contains some invalid keywords or dial string"},
      {"9lo1", PSTN::ANALOG_SIGNALING, "contains some invalid keywords or dial string"},
      {"{WAIT300000}", PSTN::ANALOG_SIGNALING, "(uiTimeout <300000)"},
      {"123", PSTN::ISDN_SIGNALING, "Assertion failed (false)"},
  };
  connected(PSTN::T1_CAS_SIGNALING);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    m_channel->setSignalingType(c.signaling);
    m_log->clear();
    ASSERT_TRUE(transfer(c.text));
    EXPECT_EQ(state(), "CONNECTED");
    EXPECT_EQ(takeReports(), std::vector<int>{kPtFailure});
    EXPECT_EQ(logged(ERROR, c.error), 1u);
    EXPECT_TRUE(dialled().empty());
    EXPECT_FALSE(m_channel->holdsSignalingDevice());
  }
  m_channel->setSignalingType(PSTN::T1_CAS_SIGNALING);
  hangUpAndRelease();
}

// Each transfer starts from an empty machine: the steps of the last one,
// its failure and its hook-flash count are gone.
TEST_F(ProgrammableTransferStateTest, ASecondTransferStartsAfresh) {
  connected(PSTN::ANALOG_SIGNALING);
  ASSERT_TRUE(transfer("7"));
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(300)));
  ASSERT_TRUE(dialEnded());
  EXPECT_EQ(reportedFailure(), UNKNOWN_CONN_FAILURE);
  takeReports();

  m_log->clear();
  ASSERT_TRUE(transfer("8{WAIT0}9"));
  EXPECT_FALSE(m_transfer->m_failure.valid());
  EXPECT_EQ(m_transfer->m_uiSuccessfulHookFlashesCount, 0u);
  EXPECT_EQ(logged(DEBUG, "Setting timeout for state PROGRAMMABLE_TRANSFER_DIALING_"), 2u);
  ASSERT_TRUE(dialEnded());
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value::zero));
  ASSERT_TRUE(dialEnded());
  EXPECT_EQ(dialled(), (std::vector<std::string>{"7", "8", "9"}));
  EXPECT_EQ(takeReports(), std::vector<int>{kPtSuccess});
  EXPECT_EQ(state(), "CONNECTED");
  hangUpAndRelease();
}

// A disconnect tone or another board event during a step changes nothing.
TEST_F(ProgrammableTransferStateTest, TonesAndStrayEventsDoNotEndAStep) {
  connected(PSTN::T1_CAS_SIGNALING);
  ASSERT_TRUE(transfer("{WAIT1000}"));
  METAEVENT meta{};
  meta.evttype = TDX_CST;
  static std::uint16_t toneOn = DE_TONEON;
  meta.evtdatap = &toneOn;
  meta.evtlen = sizeof(toneOn);
  EXPECT_TRUE(m_channel->processEvent(
      DialogicBoardSpecificToneEvent(m_channel->getName(), meta, ToneDetector::DISCONNECT_TONE, 1, true)));
  EXPECT_EQ(logged(INFO, "Disconnect tone detected but ignored since we are in a transfer"), 1u);
  METAEVENT stray{};
  stray.evttype = TDX_PLAY;
  m_channel->setInBandPlaybackActive(true);
  EXPECT_TRUE(m_channel->processEvent(DialogicBoardSpecificEvent(m_channel->getName(), stray)));
  m_channel->setInBandPlaybackActive(false);
  EXPECT_EQ(logged(WARN, "unexpected event ("), 1u);
  // A hang-up request waits for the transfer to end, then ends the call.
  EXPECT_TRUE(m_channel->dropCall());
  EXPECT_EQ(state(), "PROGRAMMABLE_TRANSFER");
  EXPECT_TRUE(takeReports().empty());
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(1)));
  EXPECT_EQ(takeReports(), std::vector<int>{kPtSuccess});
  EXPECT_EQ(state(), "DROPPING_CALL");
  ASSERT_TRUE(runUntil([&] { return state() == "IDLE"; }));
}

// A failure after an odd number of hook flashes on an analog line: a flash
// takes the first call back before the failure is reported; when that
// flash is refused, the failure is still reported, once.
TEST_F(ProgrammableTransferStateTest, AnalogFailureWithTheFirstCallOnHoldFlashesFirst) {
  connected(PSTN::ANALOG_SIGNALING);
  ASSERT_TRUE(transfer("7"));
  m_transfer->m_uiSuccessfulHookFlashesCount = 1;
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(300)));
  qsim::dlg::fail("dx_dial", qsim::dlg::Fault{.error = EDX_BADPARM});
  ASSERT_TRUE(dialEnded());
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_EQ(takeReports(), std::vector<int>{kPtFailure});
  EXPECT_EQ(reportedFailure(), UNKNOWN_CONN_FAILURE);
  EXPECT_EQ(logged(DEBUG, "Initial call leg is still on hold"), 1u);
  EXPECT_EQ(logged(ERROR, "AnalogProgrammableTransferFailureFinalSubState::entryAction: Error calling dx_dial on line "
                          "device "),
            1u);
  hangUpAndRelease();
}

// The flash back is dialled synchronously: on the manual clock the call
// moves the simulated time on by the flash itself, and the failure is
// reported once the first call is back.
TEST_F(ProgrammableTransferStateTest, AnalogFailureWithTheFirstCallOnHoldFlashesBackAndReports) {
  connected(PSTN::ANALOG_SIGNALING);
  ASSERT_TRUE(transfer("7"));
  m_transfer->m_uiSuccessfulHookFlashesCount = 1;
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(300)));
  ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
  EXPECT_EQ(takeReports(), std::vector<int>{kPtFailure});
  EXPECT_EQ(logged(DEBUG, "Initial call leg is still on hold"), 1u);
  const std::vector<qsim::JournalEntry> dials = calledSinceMark("dx_dial");
  ASSERT_FALSE(dials.empty());
  EXPECT_EQ(dials.back().field("text"), "&");
  EXPECT_EQ(dials.back().field("async"), "0");
  const std::vector<qsim::JournalEntry> ends = calledSinceMark("end");
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.back().field("event"), "TDX_DIAL");
  EXPECT_EQ(ends.back().time - dials.back().time, 500) << "the flash's length in simulated time";
  hangUpAndRelease();
}

// Hook flashes on an analog line: the voice device flashes, and a flash
// that does not end in time is stopped at once.
TEST_F(ProgrammableTransferStateTest, AnalogHookFlashes) {
  connected(PSTN::ANALOG_SIGNALING);
  ASSERT_TRUE(transfer("!5"));
  ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
  EXPECT_EQ(dialled(), (std::vector<std::string>{"&", "5"}));
  EXPECT_EQ(m_transfer->m_uiSuccessfulHookFlashesCount, 1u);
  EXPECT_EQ(takeReports(), std::vector<int>{kPtSuccess});

  mark();
  m_dialsEnded = 0;
  ASSERT_TRUE(transfer("!"));
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(300)));
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_EQ(calledSinceMark("dx_stopch").size(), 1u);
  EXPECT_EQ(reportedFailure(), NO_ANSWER_CONN_FAILURE);
  EXPECT_EQ(takeReports(), std::vector<int>{kPtFailure});
  EXPECT_EQ(logged(DEBUG, "Initial call leg is still on hold"), 0u);
  runQueued();
  EXPECT_EQ(state(), "CONNECTED");
  hangUpAndRelease();
}

// Hook flashes on a CAS time slot: GlobalCall holds the call, then
// retrieves it; a transfer that fails with the call on hold retrieves it
// before the failure is reported.
TEST_F(ProgrammableTransferStateTest, CASHookFlashesHoldAndRetrieveTheCall) {
  const struct {
    const char* name;
    const char* policy;
    const char* transferString;
    bool dialRefused;
    std::size_t holds;
    std::size_t retrieves;
    int report;
    int failure;
    std::size_t retrievedOnFailure;
    std::size_t featureWarnings;
  } cases[] = {
      {"hold then dial", "manual", "!5", false, 1, 0, kPtSuccess, -1, 0, 0},
      {"hold then retrieve", "manual", "!!", false, 1, 1, kPtSuccess, -1, 0, 0},
      {"dial fails while held", "manual", "!55", true, 1, 1, kPtFailure, UNKNOWN_CONN_FAILURE, 1, 0},
      {"hold refused", "manual hold=reject", "!5", false, 1, 0, kPtFailure, UNKNOWN_CONN_FAILURE, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(farEnd().policy(c.policy));
    connected(PSTN::T1_CAS_SIGNALING);
    if (c.dialRefused) qsim::dlg::fail("dx_dial", qsim::dlg::Fault{.error = EDX_BADPARM});
    ASSERT_TRUE(transfer(c.transferString));
    ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
    EXPECT_EQ(calledSinceMark("gc_HoldCall").size(), c.holds);
    EXPECT_EQ(calledSinceMark("gc_RetrieveCall").size(), c.retrieves);
    EXPECT_EQ(takeReports(), std::vector<int>{c.report});
    EXPECT_EQ(reportedFailure(), c.failure);
    EXPECT_EQ(logged(DEBUG, "gc_RetrieveCall done on failure terminated successfully"), c.retrievedOnFailure);
    EXPECT_EQ(logged(WARN, "Digital hook-flash failure: check if \"feature_hold\" is present"), c.featureWarnings);
    EXPECT_TRUE(m_log->failedAssertions().empty());
    hangUpAndRelease();
  }
}

// The far end gone while the call is held: the failure is a rejection, so
// nothing is retrieved, and CONNECTED then takes the hang-up.
TEST_F(ProgrammableTransferStateTest, CASHangUpWhileHeldRetrievesNothing) {
  connected(PSTN::E1_CAS_SIGNALING);
  ASSERT_TRUE(transfer("!{WAIT1000}5"));
  ASSERT_TRUE(runUntil([&] { return m_transfer->m_uiSuccessfulHookFlashesCount == 1; }));
  EXPECT_EQ(subState().rfind("PROGRAMMABLE_TRANSFER_WAIT_", 0), 0u);
  EXPECT_TRUE(m_channel->processEvent(hangUpEvent()));
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value::zero));
  EXPECT_EQ(reportedFailure(), REJECT_CONN_FAILURE);
  EXPECT_EQ(takeReports(), (std::vector<int>{kPtFailure, kPtDisconnected}));
  EXPECT_EQ(state(), "DISCONNECTED");
  EXPECT_TRUE(calledSinceMark("gc_RetrieveCall").empty());
  EXPECT_TRUE(dialled().empty());
  EXPECT_TRUE(m_log->failedAssertions().empty());
  ASSERT_TRUE(m_channel->dropCall());
  ASSERT_TRUE(runUntil([&] { return state() == "IDLE"; }));
}

// A CAS transfer that fails with the call held after the far end went:
// the retrieve is refused as too late (INFO, not ERROR), the hang-up ends
// the retrieval and is kept for CONNECTED, and the failure is reported.
TEST_F(ProgrammableTransferStateTest, CASRetrievalAfterTheFarEndWent) {
  connected(PSTN::T1_CAS_SIGNALING);
  ASSERT_TRUE(transfer("!5"));
  ASSERT_TRUE(farEnd().hangup(16));
  qsim::dlg::fail("dx_dial", qsim::dlg::Fault{.error = EDX_BADPARM});
  ASSERT_TRUE(runUntil([&] { return logged(INFO, "Remote call leg hung up while doing xfer crn: ") == 1; }));
  runQueued();
  EXPECT_EQ(subState(), "PROGRAMMABLE_TRANSFER_RETRIEVE_CALL_ON_FAILURE");
  EXPECT_EQ(logged(ERROR, "Error invoking gc_RetrieveCall"), 0u);
  EXPECT_TRUE(takeReports().empty());
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value::zero));
  EXPECT_EQ(reportedFailure(), UNKNOWN_CONN_FAILURE);
  EXPECT_EQ(takeReports(), (std::vector<int>{kPtFailure, kPtDisconnected}));
  EXPECT_EQ(m_transfer->m_uiSuccessfulHookFlashesCount, 2u);
  EXPECT_EQ(state(), "DISCONNECTED");
  EXPECT_TRUE(m_log->failedAssertions().empty());
  ASSERT_TRUE(m_channel->dropCall());
  ASSERT_TRUE(runUntil([&] { return state() == "IDLE"; }));
}

// A far-end hang-up beside the success of a step that waits for it, in
// both orders: after the success the transfer succeeded and the hang-up
// then ends the call; before it the recorded failure wins, and the PSTN
// layer never hears of a success.
TEST_F(ProgrammableTransferStateTest, AHangUpBesideAStepsSuccessIsNeverASuccess) {
  enum Step { WAIT, HOLD, RETRIEVE };
  const struct {
    const char* name;
    Step step;
    bool hangUpFirst;
    int failure;   // -1: success
  } cases[] = {
      {"wait, the expiry first", WAIT, false, -1},
      {"wait, the hang-up first", WAIT, true, REJECT_CONN_FAILURE},
      {"hook flash, the hold first", HOLD, false, -1},
      {"hook flash, the hang-up first", HOLD, true, REJECT_CONN_FAILURE},
      {"retrieval, the retrieve first", RETRIEVE, false, UNKNOWN_CONN_FAILURE},
      {"retrieval, the hang-up first", RETRIEVE, true, UNKNOWN_CONN_FAILURE},
  };
  const char* const line = "dtiB1T1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(farEnd().policy("manual"));
    connected(PSTN::T1_CAS_SIGNALING);
    // The step's success: the expiry, or the call request's completion.
    std::function<void()> success;
    switch (c.step) {
      case WAIT:
        ASSERT_TRUE(transfer("{WAIT500}"));
        // The wait's expiry, or after a hang-up the timer of no length
        // that replaced it.
        success = [&] {
          ASSERT_EQ(m_netIf->timers.m_timers.size(), 1u);
          EXPECT_TRUE(m_netIf->timers.fire(m_netIf->timers.m_timers.begin()->first));
        };
        break;
      case HOLD:
        ASSERT_TRUE(qsim::dlg::holdCompletions(line, true));
        ASSERT_TRUE(transfer("!"));
        break;
      case RETRIEVE:
        // Held, then the dial fails: the call is retrieved on the way out.
        ASSERT_TRUE(qsim::dlg::holdCompletions(line, true));
        ASSERT_TRUE(transfer("!5"));
        qsim::dlg::fail("dx_dial", qsim::dlg::Fault{.error = EDX_BADPARM});
        ASSERT_TRUE(qsim::dlg::holdCompletions(line, false));
        ASSERT_TRUE(qsim::dlg::holdCompletions(line, true));
        ASSERT_TRUE(runUntil([&] { return subState() == "PROGRAMMABLE_TRANSFER_RETRIEVE_CALL_ON_FAILURE"; }));
        break;
    }
    if (!success) {
      success = [&] {
        ASSERT_TRUE(qsim::dlg::holdCompletions(line, false));
        ASSERT_TRUE(runUntil([&] { return state() != "PROGRAMMABLE_TRANSFER"; }));
      };
    }
    if (c.hangUpFirst) {
      EXPECT_TRUE(m_channel->processEvent(hangUpEvent()));
      ASSERT_NO_FATAL_FAILURE(success());
    } else {
      ASSERT_NO_FATAL_FAILURE(success());
      EXPECT_EQ(state(), "CONNECTED");
      EXPECT_TRUE(m_channel->processEvent(hangUpEvent()));
    }
    runQueued();
    EXPECT_EQ(takeReports(), (std::vector<int>{c.failure < 0 ? kPtSuccess : kPtFailure, kPtDisconnected}));
    if (c.failure >= 0) EXPECT_EQ(reportedFailure(), c.failure);
    EXPECT_EQ(state(), "DISCONNECTED");
    EXPECT_TRUE(m_netIf->timers.m_timers.empty());
    EXPECT_TRUE(m_log->failedAssertions().empty());
    ASSERT_NO_FATAL_FAILURE(endCall(true));
  }
}

// A WFV step dials with call progress analysis on the channel's parameters
// and goes on only when the analysis finds the far end connected; each
// other result fails the transfer with its own cause.
TEST_F(ProgrammableTransferStateTest, WaitForVoiceTakesTheAnalysisResultRowByRow) {
  const struct {
    const char* name;
    long term;
    long toneId;
    ConnectionFailureEnum sit;
    int failure;   // -1: success
  } cases[] = {
      {"connected", CR_CNCT, 0, SIT_UNKNOWN_CONN_FAILURE, -1},
      {"busy", CR_BUSY, TID_BUSY1, SIT_UNKNOWN_CONN_FAILURE, BUSY_CONN_FAILURE},
      {"reorder", CR_BUSY, TID_BUSY2, SIT_UNKNOWN_CONN_FAILURE, NO_RESOURCE_CONN_FAILURE},
      {"no answer", CR_NOANS, 0, SIT_UNKNOWN_CONN_FAILURE, NO_ANSWER_CONN_FAILURE},
      {"no ringback", CR_NORB, 0, SIT_UNKNOWN_CONN_FAILURE, PHYSICAL_LINK_CONN_FAILURE},
      {"vacant code", CR_CEPT, 0, SIT_VACANT_CIRCUIT_CONN_FAILURE, INVALID_NUMBER_CONN_FAILURE},
      {"operator intercept", CR_CEPT, 0, SIT_OPERATOR_INTERCEPT_CONN_FAILURE, INVALID_NUMBER_CONN_FAILURE},
      {"reorder SIT", CR_CEPT, 0, SIT_REORDER_CONN_FAILURE, NO_RESOURCE_CONN_FAILURE},
      {"no dial tone", CR_NODIALTONE, 0, SIT_UNKNOWN_CONN_FAILURE, PHYSICAL_LINK_CONN_FAILURE},
      {"fax", CR_FAXTONE, 0, SIT_UNKNOWN_CONN_FAILURE, NO_MATCHING_RULE_CONN_FAILURE},
      {"unknown", 99, 0, SIT_UNKNOWN_CONN_FAILURE, UNKNOWN_CONN_FAILURE},
  };
  connected(PSTN::T1_CAS_SIGNALING);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_channel->setSITFailure(c.sit);
    nextAnalysis(c.term, c.toneId);
    ASSERT_TRUE(transferAgain("55{WFV5000}"));
    EXPECT_EQ(subState().rfind("PROGRAMMABLE_TRANSFER_WFV_", 0), 0u);
    ASSERT_EQ(m_netIf->timers.m_timers.size(), 1u);
    EXPECT_EQ(m_netIf->timers.m_delays[m_netIf->timers.m_timers.begin()->first], ACE_Time_Value(5));
    ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
    const std::vector<qsim::JournalEntry> dials = calledSinceMark("dx_dial");
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_EQ(dials[0].field("text"), "55");
    EXPECT_EQ(dials[0].field("analysis"), "1");
    EXPECT_EQ(dials[0].field("async"), "1");
    EXPECT_EQ(dials[0].field("cnosig"), std::to_string(m_channel->getDxCap().ca_cnosig)) << "the channel's own";
    EXPECT_EQ(takeReports(), std::vector<int>{c.failure < 0 ? kPtSuccess : kPtFailure});
    if (c.failure >= 0) EXPECT_EQ(reportedFailure(), c.failure);
    EXPECT_TRUE(calledSinceMark("dx_stopch").empty());
    EXPECT_FALSE(m_channel->holdsSignalingDevice());
    EXPECT_TRUE(m_netIf->timers.m_timers.empty());
    EXPECT_TRUE(m_log->failedAssertions().empty());
  }
  // Nothing to dial: the analysis still runs, and the step has the default
  // five minutes.
  nextAnalysis(CR_CNCT);
  ASSERT_TRUE(transferAgain("{WFV}"));
  ASSERT_EQ(m_netIf->timers.m_timers.size(), 1u);
  EXPECT_EQ(m_netIf->timers.m_delays[m_netIf->timers.m_timers.begin()->first], ACE_Time_Value(300));
  ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
  ASSERT_EQ(calledSinceMark("dx_dial").size(), 1u);
  EXPECT_EQ(calledSinceMark("dx_dial")[0].field("text"), "");
  EXPECT_EQ(calledSinceMark("dx_dial")[0].field("analysis"), "1");
  EXPECT_EQ(takeReports(), std::vector<int>{kPtSuccess});
  hangUpAndRelease();
}

// A WFR step goes on as soon as the target's ringback is heard: it stops the
// analysis itself, and the stopped analysis's end is its success. A
// ringback's tone-off or another tone stops nothing; voice before any
// ringback is a success too. The ringback is listened for only meanwhile.
TEST_F(ProgrammableTransferStateTest, WaitForRingGoesOnAtTheRingback) {
  enum Heard { RINGBACK, RINGBACK_OFF_THEN_VOICE, OTHER_TONE_THEN_VOICE, VOICE };
  const struct {
    const char* name;
    Heard heard;
    std::size_t stops;
  } cases[] = {
      {"ringback", RINGBACK, 1},
      {"ringback's tone-off, then voice", RINGBACK_OFF_THEN_VOICE, 0},
      {"another tone, then voice", OTHER_TONE_THEN_VOICE, 0},
      {"voice first", VOICE, 0},
  };
  connected(PSTN::ANALOG_SIGNALING);
  defineRingback();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.heard != RINGBACK) nextAnalysis(CR_CNCT);
    ASSERT_TRUE(transferAgain("2001{WFR8000}"));
    EXPECT_EQ(subState().rfind("PROGRAMMABLE_TRANSFER_WFR_", 0), 0u);
    const std::vector<qsim::JournalEntry> enabled = calledSinceMark("dx_enbtone");
    ASSERT_EQ(enabled.size(), 1u);
    switch (c.heard) {
      case RINGBACK:
        EXPECT_TRUE(toneEvent(DE_TONEON, Dialogic::QUORVEL_TID_RINGBACK));
        EXPECT_EQ(logged(DEBUG, "TONE ON event received for ringback while in Wait for Ring or Voice programmable "
                                "xfer sub-state. Performing a dx_stopch("),
                  1u);
        break;
      case RINGBACK_OFF_THEN_VOICE:
        EXPECT_TRUE(toneEvent(DE_TONEOFF, Dialogic::QUORVEL_TID_RINGBACK));
        break;
      case OTHER_TONE_THEN_VOICE:
        EXPECT_TRUE(toneEvent(DE_TONEON, Dialogic::QUORVEL_TID_RINGBACK + 1));
        break;
      case VOICE:
        break;
    }
    EXPECT_EQ(calledSinceMark("dx_stopch").size(), c.stops);
    ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
    EXPECT_EQ(calledSinceMark("dx_stopch").size(), c.stops);
    EXPECT_EQ(takeReports(), std::vector<int>{kPtSuccess});
    const std::vector<qsim::JournalEntry> disabled = calledSinceMark("dx_distone");
    ASSERT_EQ(disabled.size(), 1u) << "the ringback is not listened for after the step";
    EXPECT_EQ(disabled[0].sequence > enabled[0].sequence, true);
    EXPECT_TRUE(m_log->failedAssertions().empty());
  }
  hangUpAndRelease();
}

// The steps that listen to the line end only when the stopped analysis
// reports: a time-out fails with the step's own cause, a hang-up with a
// rejection, and the first stop decides.
TEST_F(ProgrammableTransferStateTest, ListeningStepsEndOnTheStoppedAnalysis) {
  enum Trigger { TIMEOUT, HANGUP, TIMEOUT_THEN_HANGUP, RINGBACK_THEN_HANGUP };
  const struct {
    const char* name;
    const char* transferString;
    Trigger trigger;
    int report;
    int failure;
    bool hungUp;
  } cases[] = {
      {"WFV time-out", "{WFV2000}", TIMEOUT, kPtFailure, NO_ANSWER_CONN_FAILURE, false},
      {"WFR time-out", "{WFR8000}", TIMEOUT, kPtFailure, PHYSICAL_LINK_CONN_FAILURE, false},
      {"hang-up during WFV", "5{WFV}", HANGUP, kPtFailure, REJECT_CONN_FAILURE, true},
      {"hang-up during WFR", "5{WFR}", HANGUP, kPtFailure, REJECT_CONN_FAILURE, true},
      {"WFV time-out, then hang-up", "{WFV2000}", TIMEOUT_THEN_HANGUP, kPtFailure, NO_ANSWER_CONN_FAILURE, true},
      // The stop was issued for the ringback: the step still succeeds, and
      // the hang-up then ends the call.
      {"WFR ringback, then hang-up", "{WFR}", RINGBACK_THEN_HANGUP, kPtSuccess, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    connected(PSTN::T1_CAS_SIGNALING);
    defineRingback();
    ASSERT_TRUE(transferAgain(c.transferString));
    switch (c.trigger) {
      case TIMEOUT:
        ASSERT_NO_FATAL_FAILURE(
            fireOnlyTimer(c.failure == NO_ANSWER_CONN_FAILURE ? ACE_Time_Value(2) : ACE_Time_Value(8)));
        EXPECT_EQ(logged(INFO, "Programmable transfer failure: timeout after dx_dial."), 1u);
        EXPECT_EQ(state(), "PROGRAMMABLE_TRANSFER") << "until the stopped analysis ends";
        break;
      case HANGUP:
        ASSERT_TRUE(farEnd().hangup(16));
        break;
      case TIMEOUT_THEN_HANGUP:
        ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(2)));
        EXPECT_TRUE(m_channel->processEvent(hangUpEvent()));
        EXPECT_EQ(logged(DEBUG, "dx_stopch already called."), 1u);
        ASSERT_TRUE(farEnd().hangup(16));
        break;
      case RINGBACK_THEN_HANGUP:
        EXPECT_TRUE(toneEvent(DE_TONEON, Dialogic::QUORVEL_TID_RINGBACK));
        EXPECT_TRUE(m_channel->processEvent(hangUpEvent()));
        ASSERT_TRUE(farEnd().hangup(16));
        break;
    }
    ASSERT_TRUE(runUntil([&] { return state() != "PROGRAMMABLE_TRANSFER"; }));
    runQueued();
    const std::vector<int> reports = takeReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0], c.report);
    if (c.failure >= 0) EXPECT_EQ(reportedFailure(), c.failure);
    EXPECT_EQ(calledSinceMark("dx_stopch").size(), 1u);
    EXPECT_EQ(state(), c.hungUp ? "DISCONNECTED" : "CONNECTED") << "a hang-up is kept for the channel";
    EXPECT_FALSE(m_channel->holdsSignalingDevice());
    EXPECT_TRUE(m_netIf->timers.m_timers.empty());
    EXPECT_TRUE(m_log->failedAssertions().empty());
    ASSERT_NO_FATAL_FAILURE(endCall(c.hungUp));
  }
}

// GlobalCall refusing a CAS hold at once ends the transfer at once, after
// the refusal's ERROR; a retrieve refused because the far end already went
// waits for the hang-up that follows.
TEST_F(ProgrammableTransferStateTest, CASRefusedHoldOrRetrieveEndsTheStep) {
  ASSERT_TRUE(farEnd().policy("manual hold=unsupported"));
  connected(PSTN::T1_CAS_SIGNALING);
  ASSERT_TRUE(transferAgain("!5"));
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_EQ(logged(ERROR, "CASHookFlashProgrammableTransferState::entryAction: Error invoking gc_HoldCall for call "),
            1u);
  EXPECT_EQ(takeReports(), std::vector<int>{kPtFailure});
  EXPECT_EQ(reportedFailure(), REJECT_CONN_FAILURE);
  EXPECT_TRUE(dialled().empty());
  EXPECT_TRUE(m_netIf->timers.m_timers.empty());
  hangUpAndRelease();

  TearDown();
  SetUp();
  ASSERT_TRUE(farEnd().policy("manual hold=yes"));
  connected(PSTN::T1_CAS_SIGNALING);
  ASSERT_TRUE(transferAgain("!!"));
  // Held, then the far end goes before the flash back is asked for.
  ASSERT_TRUE(farEnd().hangup(16));
  ASSERT_TRUE(runUntil([&] { return logged(INFO, "Remote call leg hung up while doing xfer crn: ") == 1; }));
  EXPECT_EQ(logged(ERROR, "Error invoking gc_RetrieveCall"), 0u);
  EXPECT_EQ(state(), "PROGRAMMABLE_TRANSFER");
  // The hang-up ends the step on a timer of no length, and stays queued.
  ASSERT_TRUE(runUntil([&] { return logged(INFO, "Programmable transfer failure: disconnect detected.") == 1; }));
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value::zero));
  EXPECT_EQ(takeReports(), (std::vector<int>{kPtFailure, kPtDisconnected}));
  EXPECT_EQ(reportedFailure(), REJECT_CONN_FAILURE);
  EXPECT_EQ(state(), "DISCONNECTED");
  EXPECT_TRUE(m_log->failedAssertions().empty());
  ASSERT_TRUE(m_channel->dropCall());
  ASSERT_TRUE(runUntil([&] { return state() == "IDLE"; }));
}

#if defined(DLGSIM_RELEASE_HMP200)
// HMP 2.0: a dial-tone step dials its string as it is and listens for the
// dial tone of its letter; it goes on once the dial has ended and that
// tone came, in either order. The line here has no tone file: the step
// says it will fail, and does by its time-out unless told of the tone.
TEST_F(ProgrammableTransferStateTest, DialToneStepsNeedTheDialsEndAndTheirTone) {
  enum Order {
    TONE_FIRST,
    DIAL_FIRST,
    OTHER_TONE,
    TIMEOUT_AFTER_DIAL,
    TIMEOUT_BEFORE_DIAL,
    HANGUP_AFTER_DIAL,
    HANGUP_THEN_TONE,
    TONE_THEN_HANGUP
  };
  const struct {
    const char* name;
    const char* transferString;
    ToneDetector::ToneType tone;
    Order order;
    int failure;   // -1: success
    std::size_t stops;
    std::vector<std::string> dials;
  } cases[] = {
      {"the tone, then the dial's end", "9L123", ToneDetector::LOCAL_DIAL_TONE, TONE_FIRST, -1, 0, {"9 L", "123"}},
      {"the dial's end, then the tone", "9L123", ToneDetector::LOCAL_DIAL_TONE, DIAL_FIRST, -1, 0, {"9 L", "123"}},
      {"international", "0I44", ToneDetector::INTERNATIONAL_DIAL_TONE, DIAL_FIRST, -1, 0, {"0 I", "44"}},
      {"extra", "x5", ToneDetector::EXTRA_DIAL_TONE, TONE_FIRST, -1, 0, {" x5"}},
      {"the local tone while waiting for the international", "0I44", ToneDetector::LOCAL_DIAL_TONE, OTHER_TONE,
       NO_ANSWER_CONN_FAILURE, 0, {"0 I"}},
      {"time-out after the dial's end", "9L123", ToneDetector::LOCAL_DIAL_TONE, TIMEOUT_AFTER_DIAL,
       NO_ANSWER_CONN_FAILURE, 0, {"9 L"}},
      {"time-out before the dial's end", "9L123", ToneDetector::LOCAL_DIAL_TONE, TIMEOUT_BEFORE_DIAL,
       NO_ANSWER_CONN_FAILURE, 1, {"9 L"}},
      {"hang-up after the dial's end", "9L123", ToneDetector::LOCAL_DIAL_TONE, HANGUP_AFTER_DIAL, REJECT_CONN_FAILURE,
       0, {"9 L"}},
      // The hang-up waits behind a timer of no length when the tone comes.
      {"hang-up, then the tone", "9L", ToneDetector::LOCAL_DIAL_TONE, HANGUP_THEN_TONE, REJECT_CONN_FAILURE, 0, {"9 L"}},
      {"the tone, then a hang-up", "9L", ToneDetector::LOCAL_DIAL_TONE, TONE_THEN_HANGUP, -1, 0, {"9 L"}},
  };
  const auto heardTone = [&](ToneDetector::ToneType type, bool on) {
    DX_CST cst{};
    cst.cst_event = on ? DE_TONEON : DE_TONEOFF;
    METAEVENT meta{};
    meta.evttype = TDX_CST;
    meta.evtdatap = &cst;
    meta.evtlen = sizeof cst;
    return m_channel->processEvent(DialogicBoardSpecificToneEvent(m_channel->getName(), meta, type, 302, on));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    connected(PSTN::ANALOG_SIGNALING);
    ASSERT_TRUE(transferAgain(c.transferString));
    EXPECT_EQ(subState().rfind("PROGRAMMABLE_TRANSFER_WAIT_FOR_GTD_DIALTONE_", 0), 0u);
    EXPECT_EQ(logged(ERROR, std::string("No tone defined for ") + ToneDetector::getToneTypeString(c.tone)),
              c.order == OTHER_TONE ? 0u : 1u);
    EXPECT_EQ(logged(ERROR, "Could not acquire dial tone detection; L,I,X symbols in dial string will result in "
                            "timeout failure"),
              1u);
    ASSERT_EQ(m_netIf->timers.m_timers.size(), 1u);
    EXPECT_EQ(m_netIf->timers.m_delays[m_netIf->timers.m_timers.begin()->first], ACE_Time_Value(3));
    switch (c.order) {
      case TONE_FIRST:
        EXPECT_TRUE(heardTone(c.tone, true));
        break;
      case DIAL_FIRST:
        ASSERT_TRUE(dialEnded());
        runQueued();
        EXPECT_EQ(subState().rfind("PROGRAMMABLE_TRANSFER_WAIT_FOR_GTD_DIALTONE_", 0), 0u) << "the tone is missing";
        EXPECT_TRUE(heardTone(c.tone, false)) << "a tone-off counts too";
        break;
      case OTHER_TONE:
        ASSERT_TRUE(dialEnded());
        runQueued();
        EXPECT_TRUE(heardTone(c.tone, true));
        EXPECT_EQ(logged(WARN, "unexpected event ("), 1u);
        ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(3)));
        break;
      case TIMEOUT_AFTER_DIAL:
        ASSERT_TRUE(dialEnded());
        runQueued();
        ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(3)));
        EXPECT_EQ(state(), "CONNECTED") << "at once";
        break;
      case TIMEOUT_BEFORE_DIAL:
        ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(3)));
        EXPECT_EQ(state(), "PROGRAMMABLE_TRANSFER") << "until the stopped dial ends";
        break;
      case HANGUP_AFTER_DIAL:
        ASSERT_TRUE(dialEnded());
        runQueued();
        ASSERT_TRUE(farEnd().hangup(16));
        ASSERT_TRUE(runUntil([&] { return logged(INFO, "disconnect detected.") == 1; }));
        ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value::zero));
        break;
      case HANGUP_THEN_TONE:
        ASSERT_TRUE(dialEnded());
        runQueued();
        EXPECT_TRUE(m_channel->processEvent(hangUpEvent()));
        EXPECT_TRUE(heardTone(c.tone, true));
        break;
      case TONE_THEN_HANGUP:
        ASSERT_TRUE(dialEnded());
        runQueued();
        EXPECT_TRUE(heardTone(c.tone, true));
        EXPECT_EQ(state(), "CONNECTED");
        EXPECT_TRUE(m_channel->processEvent(hangUpEvent()));
        break;
    }
    ASSERT_TRUE(runUntil([&] { return state() != "PROGRAMMABLE_TRANSFER"; }));
    runQueued();
    EXPECT_EQ(dialled(), c.dials);
    const std::vector<qsim::JournalEntry> dialCalls = calledSinceMark("dx_dial");
    ASSERT_FALSE(dialCalls.empty());
    EXPECT_EQ(dialCalls[0].field("analysis"), "0");
    const std::vector<int> reports = takeReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0], c.failure < 0 ? kPtSuccess : kPtFailure);
    if (c.failure >= 0) EXPECT_EQ(reportedFailure(), c.failure);
    EXPECT_EQ(calledSinceMark("dx_stopch").size(), c.stops);
    const bool hungUp = c.order == HANGUP_AFTER_DIAL || c.order == HANGUP_THEN_TONE || c.order == TONE_THEN_HANGUP;
    EXPECT_EQ(state(), hungUp ? "DISCONNECTED" : "CONNECTED");
    if (hungUp) EXPECT_EQ(reports.back(), kPtDisconnected);
    EXPECT_TRUE(m_log->failedAssertions().empty());
    ASSERT_NO_FATAL_FAILURE(endCall(hungUp));
  }
}
#else
// DNI 6.0: a dial-tone step dials its string with call progress analysis
// that waits for the dial tone alone; the analysis's end is the step's.
TEST_F(ProgrammableTransferStateTest, DialToneStepsTakeTheAnalysisResult) {
  enum Trigger { NONE, TIMEOUT, HANGUP };
  const struct {
    const char* name;
    Trigger trigger;
    int failure;
    std::size_t stops;
  } cases[] = {
      // Nobody gives this line a dial tone.
      {"no dial tone", NONE, PHYSICAL_LINK_CONN_FAILURE, 0},
      {"time-out", TIMEOUT, NO_ANSWER_CONN_FAILURE, 1},
      {"hang-up", HANGUP, REJECT_CONN_FAILURE, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    connected(PSTN::ANALOG_SIGNALING);
    ASSERT_TRUE(transferAgain("9L123"));
    EXPECT_EQ(subState().rfind("PROGRAMMABLE_TRANSFER_WAIT_FOR_DIALTONE_", 0), 0u);
    ASSERT_EQ(m_netIf->timers.m_timers.size(), 1u);
    EXPECT_EQ(m_netIf->timers.m_delays[m_netIf->timers.m_timers.begin()->first], ACE_Time_Value(3));
    if (c.trigger == TIMEOUT) {
      ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(3)));
      EXPECT_EQ(logged(INFO, "Programmable transfer failure: unexpected timeout after dx_dial."), 1u);
    }
    if (c.trigger == HANGUP) ASSERT_TRUE(farEnd().hangup(16));
    ASSERT_TRUE(runUntil([&] { return state() != "PROGRAMMABLE_TRANSFER"; }));
    runQueued();
    const std::vector<qsim::JournalEntry> dials = calledSinceMark("dx_dial");
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_EQ(dials[0].field("text"), "9 L");
    EXPECT_EQ(dials[0].field("analysis"), "1");
    EXPECT_EQ(dials[0].field("cnosig"), "1");
    const std::vector<int> reports = takeReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0], kPtFailure);
    EXPECT_EQ(reportedFailure(), c.failure);
    EXPECT_EQ(calledSinceMark("dx_stopch").size(), c.stops);
    EXPECT_EQ(state(), c.trigger == HANGUP ? "DISCONNECTED" : "CONNECTED");
    EXPECT_TRUE(m_log->failedAssertions().empty());
    ASSERT_NO_FATAL_FAILURE(endCall(c.trigger == HANGUP));
  }
}
#endif

// Transfer programs on a simulated analog line and the switch behind it: a
// flash holds the first party, the switch gives its dial tones and calls
// the number it is dialled, and hanging up hands the party over to it. The
// line's events reach it as the gateway delivers them: the plug-in's board
// runnable takes each board event (a tone of the line's voice device to its
// device manager, which serves the line), and what they post for the line
// is then handed to it, as the network interface's task does.
constexpr const char* kProgramLine = "dxxxB5C1";

class ProgrammableTransferLineTest : public Testing::AnalogChannelTest {
protected:
  // The board thread's network interface, never started: what the runnable
  // and the device manager post waits here for the test.
  class PostingNetIf : public Testing::TestBoardNetIf {
  public:
    PostingNetIf() : TestBoardNetIf(TestBoardNetIf::configuration()) {}
    bool processBoardEvent(const PSTNEvent& event) override {
      std::unique_ptr<Cloneable> copy(event.clone());
      posted.emplace_back(dynamic_cast<PSTNEvent*>(copy.release()));
      return true;
    }
    std::deque<std::unique_ptr<PSTNEvent>> posted;
  };

  void SetUp() override {
    AnalogChannelTest::SetUp();
    m_runnable = std::make_unique<DialogicBoardRunnable>(m_board, TSHandle<ROConfiguration>(new ParameterHashMap));
    m_manager = m_runnable->getDeviceManager();
    auto* config = new ParameterHashMap;
    config->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
    config->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "none");
    if (!m_toneDefinitions.empty())
      config->setStringParameter("quorvel.pstn.dialogic.GTDConfigFilename",
                                 writeFile("global_tone_definitions.conf", m_toneDefinitions).c_str());
    ASSERT_TRUE(m_manager->configure(TSHandle<ROConfiguration>(config)));
  }
  void TearDown() override {
    if (m_analog != nullptr && m_analog->isLineOpen()) EXPECT_TRUE(m_analog->close());
    m_analog.reset();
    m_board.posted.clear();
    m_holdDialEnds = false;
    m_heldDialEnds.clear();
    m_manager = {};
    m_runnable.reset();
    AnalogChannelTest::TearDown();
  }

  // Every event the boards have queued, through the runnable, then what it
  // posted, to the line; the dials' ends wait while they are held.
  void deliverQueued() {
    while (sr_waitevt(0) == 0) {
      METAEVENT event{};
      if (gc_GetMetaEvent(&event) != 0) continue;
      if (m_holdDialEnds && (event.flags & GCME_GC_EVENT) == 0 && event.evttype == TDX_DIAL) {
        m_heldDialEnds.push_back(event);
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(deliver(event));
    }
  }
  void deliver(const METAEVENT& event) {
    if ((event.flags & GCME_GC_EVENT) != 0) m_runnable->processGCEvent(event);
    else m_runnable->processOtherEvent(event);
    while (!m_board.posted.empty()) {
      const std::unique_ptr<PSTNEvent> posted = std::move(m_board.posted.front());
      m_board.posted.pop_front();
      const auto* forLine = dynamic_cast<const PSTNChannelEvent*>(posted.get());
      ASSERT_NE(forLine, nullptr);
      ASSERT_EQ(std::string(forLine->getChannelName()), m_analog->getName());
      EXPECT_TRUE(m_analog->processEvent(*posted));
    }
  }
  // The held dials' ends reach the line, after what it heard meanwhile (the
  // boards report a tone and a function's end in no set order).
  void releaseDialEnds() {
    m_holdDialEnds = false;
    for (const METAEVENT& event : std::exchange(m_heldDialEnds, {})) ASSERT_NO_FATAL_FAILURE(deliver(event));
  }
  // Moves the simulated time a frame at a time, delivering what it brings,
  // until the condition holds; false when a minute of it did not.
  bool until(const std::function<bool()>& done) {
    for (int frame = 0; frame < 3000; ++frame) {
      deliverQueued();
      if (done()) return true;
      qsim::Simulation::instance().clock().advance(20);
    }
    return false;
  }

  // A call placed on the analog line and answered.
  void connectedLine() {
    ASSERT_TRUE(makeAnalog(5, 1));
    ASSERT_TRUE(open(*m_analog));
    ASSERT_TRUE(m_analog->makeCall(leg()));
    ASSERT_TRUE(qsim::dlg::Line::at(kProgramLine).answer());
    ASSERT_TRUE(until([&] { return state() == "CONNECTED"; }));
    takeReports();
    m_log->clear();
    mark();
  }
  // Runs the program until the line is back in CONNECTED; the reports.
  std::vector<int> program(const char* transferString) {
    EXPECT_TRUE(m_analog->oneChannelTransfer(PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER, transferString, "",
                                             PSTN::BLIND_SUPERVISION, ACE_Time_Value(30)));
    EXPECT_TRUE(until([&] { return state() == "CONNECTED"; })) << state();
    return takeReports();
  }
  int reportedFailure() const {
    for (auto event = m_netIf->events.rbegin(); event != m_netIf->events.rend(); ++event) {
      if (const auto* failure = dynamic_cast<const PSTNBoardChannel::PSTN1ChannelXferFailureEvent*>(event->get()))
        return failure->getFailure().getValue();
    }
    return -1;
  }
  static bool switchSaw(const std::string& what) {
    const std::vector<std::string> view = qsim::dlg::Line::at(kProgramLine).view();
    return std::find(view.begin(), view.end(), what) != view.end();
  }
  // The line hangs up, as the gateway's release does: the switch joins the
  // held party to the number it called.
  void release() {
    ASSERT_TRUE(m_analog->dropCall());
    ASSERT_TRUE(until([&] { return state() == "IDLE"; })) << state();
  }

  // The global tone definitions the device manager loads; none when empty.
  std::string m_toneDefinitions;
  bool m_holdDialEnds = false;
  std::vector<METAEVENT> m_heldDialEnds;
  PostingNetIf m_board;
  std::unique_ptr<DialogicBoardRunnable> m_runnable;
};

// The ringback of the number the switch calls ends a WFR step: the flash,
// the number, and the transfer succeeds while the target still rings.
TEST_F(ProgrammableTransferLineTest, AWaitForRingEndsAtTheTargetsRingback) {
  ASSERT_TRUE(qsim::dlg::addNumberRule("2001", "answer@20000"));
  ASSERT_NO_FATAL_FAILURE(connectedLine());
  EXPECT_EQ(program("&2001{WFR8000}"), std::vector<int>{PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS});
  EXPECT_TRUE(switchSaw("held"));
  EXPECT_TRUE(switchSaw("calling 2001"));
  EXPECT_TRUE(switchSaw("ringback"));
  EXPECT_EQ(calledSinceMark("dx_stopch").size(), 1u) << "the ringback stops the analysis";
  EXPECT_EQ(calledSinceMark("dx_distone").size(), 1u);
  EXPECT_TRUE(m_log->failedAssertions().empty());
  ASSERT_NO_FATAL_FAILURE(release());
  EXPECT_TRUE(switchSaw("transferred to 2001"));
}

#if !defined(DLGSIM_RELEASE_HMP200)
// DNI 6.0: the step of an L waits for the switch's dial tone by call
// progress analysis with the dial string as the rule gives it.
TEST_F(ProgrammableTransferLineTest, ADialToneStepWaitsForTheSwitchsDialTone) {
  const struct {
    const char* name;
    const char* rule;      // the number rule of 9; null: none
    long analysis;         // how the analysis after the tone ends; 0: as the switch makes it
    int failure;           // -1: success
    std::vector<std::string> dials;
  } cases[] = {
      {"the dial tone of 9", "dialtone=local", 0, -1, {"&", "9 L", "123"}},
      {"connected", "dialtone=local", CR_CNCT, -1, {"&", "9 L", "123"}},
      {"no dial tone", nullptr, 0, PHYSICAL_LINK_CONN_FAILURE, {"&", "9 L", "&"}},
      {"vacant code", "dialtone=local", CR_CEPT, INVALID_NUMBER_CONN_FAILURE, {"&", "9 L", "&"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.rule != nullptr) ASSERT_TRUE(qsim::dlg::addNumberRule("9", c.rule));
    ASSERT_NO_FATAL_FAILURE(connectedLine());
    // A SIT's tones as the line classifies them: vacant code.
    if (c.analysis != 0)
      qsim::dlg::device(kProgramLine)
          .setNextCpa(qsim::dlg::CpaResult{.term = c.analysis, .freq1 = 985, .dur1 = 38, .freq2 = 1370, .dur2 = 38});
    const std::vector<int> reports = program("&9L123");
    // The switch places the number once its digits stop coming.
    if (c.failure < 0) ASSERT_TRUE(until([&] { return switchSaw("calling 123"); }));
    std::vector<std::string> dials;
    for (const qsim::JournalEntry& entry : calledSinceMark("dx_dial")) dials.push_back(entry.field("text"));
    EXPECT_EQ(dials, c.dials) << "a failure flashes back to the first party";
    const std::vector<qsim::JournalEntry> toneWait = calledSinceMark("dx_dial");
    ASSERT_GE(toneWait.size(), 2u);
    EXPECT_EQ(toneWait[1].field("analysis"), "1");
    EXPECT_EQ(toneWait[1].field("cnosig"), "1");
    if (c.failure < 0) {
      EXPECT_EQ(reports, std::vector<int>{PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS});
      EXPECT_EQ(logged(DEBUG, "dx_dial w/ Call Porgress terminated successfully"), 1u);
    } else {
      EXPECT_EQ(reports, std::vector<int>{PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_FAILURE});
      EXPECT_EQ(reportedFailure(), c.failure);
    }
    EXPECT_TRUE(m_log->failedAssertions().empty());
    ASSERT_NO_FATAL_FAILURE(release());
    EXPECT_EQ(switchSaw("transferred to 123"), c.failure < 0);
  }
}

// The whole supervised blind transfer: flash, the outside line's dial tone,
// the target's number, its ringback.
TEST_F(ProgrammableTransferLineTest, ASupervisedBlindTransferThroughAnOutsideLine) {
  ASSERT_TRUE(qsim::dlg::addNumberRule("9", "dialtone=local"));
  ASSERT_TRUE(qsim::dlg::addNumberRule("2001", "answer@20000"));
  ASSERT_NO_FATAL_FAILURE(connectedLine());
  EXPECT_EQ(program("&9L2001{WFR8000}"), std::vector<int>{PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS});
  EXPECT_TRUE(switchSaw("calling 2001"));
  EXPECT_TRUE(m_log->failedAssertions().empty());
  ASSERT_NO_FATAL_FAILURE(release());
  EXPECT_TRUE(switchSaw("transferred to 2001"));
}
#else
// HMP 2.0: a dial-tone step listens for its dial tone with the templates of
// the global tone definitions on the line's voice device; the switch's tone
// reaches the step as a tone event of the device manager. The definitions
// describe the switch's three dial tones.
constexpr const char* kSwitchDialTones =
    "301 = 350,30,440,30,0,0,0,0,0,0,1,0 LOCAL_DIAL_TONE\n"
    "302 = 600,30,0,0,0,0,25,5,25,5,0,2 INTERNATIONAL_DIAL_TONE\n"
    "303 = 540,30,760,30,0,0,50,5,10,5,0,2 EXTRA_DIAL_TONE\n";

TEST_F(ProgrammableTransferLineTest, ADialToneStepHearsTheSwitchsDialTone) {
  // HEARD_FIRST: the step's tone reaches the line before its dial's end.
  enum Ending { HEARD, HEARD_FIRST, TIMEOUT_AFTER_DIAL, TIMEOUT_BEFORE_DIAL };
  const struct {
    const char* name;
    const char* rule;  // the number rule of the prefix
    const char* tones;
    const char* program;
    Ending ending;
    std::vector<std::string> dials;
    std::size_t stops;
  } cases[] = {
      {"the local dial tone of 9", "9 dialtone=local", kSwitchDialTones, "&9L123", HEARD, {"&", "9 L", "123"}, 0},
      {"the tone before the dial's end", "9 dialtone=local", kSwitchDialTones, "&9L123", HEARD_FIRST,
       {"&", "9 L", "123"}, 0},
      {"the international dial tone", "011 dialtone=international", kSwitchDialTones, "&011I44", HEARD,
       {"&", "011 I", "44"}, 0},
      {"the extra dial tone", "8 dialtone=extra", kSwitchDialTones, "&8X5", HEARD, {"&", "8 X", "5"}, 0},
      // The local dial tone is no international one: the dial still waits.
      {"an international step given the local dial tone", "9 dialtone=local", kSwitchDialTones, "&9I123",
       TIMEOUT_BEFORE_DIAL, {"&", "9 I", "&"}, 1},
      // The dial hears the tone, the step cannot: it fails at its time-out.
      {"no local dial tone defined", "9 dialtone=local",
       "302 = 600,30,0,0,0,0,25,5,25,5,0,2 INTERNATIONAL_DIAL_TONE\n", "&9L123", TIMEOUT_AFTER_DIAL,
       {"&", "9 L", "&"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    m_toneDefinitions = c.tones;
    SetUp();
    const std::string rule(c.rule);
    ASSERT_TRUE(qsim::dlg::addNumberRule(rule.substr(0, rule.find(' ')), rule.substr(rule.find(' ') + 1)));
    ASSERT_NO_FATAL_FAILURE(connectedLine());
    ASSERT_TRUE(m_analog->oneChannelTransfer(PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER, c.program, "",
                                             PSTN::BLIND_SUPERVISION, ACE_Time_Value(30)));
    const auto dialled = [&] {
      std::vector<std::string> texts;
      for (const qsim::JournalEntry& entry : calledSinceMark("dx_dial")) texts.push_back(entry.field("text"));
      return texts;
    };
    if (c.ending == HEARD_FIRST) {
      ASSERT_TRUE(until([&] { return dialled().size() == 2; }));
      m_holdDialEnds = true;
      ASSERT_TRUE(until([&] { return logged(DEBUG, "Received a ") == 1 && !m_heldDialEnds.empty(); }));
      EXPECT_EQ(state(), "PROGRAMMABLE_TRANSFER") << "the dial has not ended";
      ASSERT_NO_FATAL_FAILURE(releaseDialEnds());
    } else if (c.ending == TIMEOUT_AFTER_DIAL) {
      // The flash's dial, then the step's, ended.
      ASSERT_TRUE(until([&] { return logged(DEBUG, "dx_dial terminated successfully") == 2; }));
      ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(3)));
      EXPECT_EQ(calledSinceMark("dx_dial").size(), 3u) << "the failure at once flashes back";
    } else if (c.ending == TIMEOUT_BEFORE_DIAL) {
      ASSERT_TRUE(until([&] { return dialled().size() == 2; }));
      ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(3)));
    }
    ASSERT_TRUE(until([&] { return state() == "CONNECTED"; })) << state();
    const std::vector<int> reports = takeReports();
    EXPECT_EQ(dialled(), c.dials);
    EXPECT_EQ(calledSinceMark("dx_stopch").size(), c.stops);
    if (c.ending == HEARD || c.ending == HEARD_FIRST) {
      EXPECT_EQ(reports, std::vector<int>{PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS});
      EXPECT_GE(logged(DEBUG, "Received a "), 1u) << "the tone came from the device manager";
      // Each dial says it ended, the step's only while its tone was still
      // to come (the switch's tone is heard once the dial has ended).
      EXPECT_EQ(logged(DEBUG, "dx_dial terminated successfully"), c.ending == HEARD_FIRST ? 2u : 3u);
      const std::string number = c.dials.back();
      ASSERT_TRUE(until([&] { return switchSaw("calling " + number); }));
    } else {
      EXPECT_EQ(reports, std::vector<int>{PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_FAILURE});
      EXPECT_EQ(reportedFailure(), NO_ANSWER_CONN_FAILURE);
      EXPECT_EQ(logged(INFO, "Programmable transfer failure: timeout waiting for dial tone"), 1u);
      EXPECT_EQ(logged(DEBUG, "Received a "), 0u) << "the line heard no tone of the step's kind";
    }
    EXPECT_EQ(logged(ERROR, "No tone defined for LOCAL_DIAL_TONE. Wait For Dial Tone programmable transfer primitive "
                            "will always fail."),
              c.ending == TIMEOUT_AFTER_DIAL ? 1u : 0u);
    EXPECT_TRUE(m_log->failedAssertions().empty());
    ASSERT_NO_FATAL_FAILURE(release());
    EXPECT_EQ(switchSaw("transferred to " + c.dials.back()), c.ending == HEARD || c.ending == HEARD_FIRST);
  }
}
#endif

#if !defined(DLGSIM_RELEASE_HMP200)
// The plug-in as the gateway runs it (DNI 6.0 simulation, its shipped
// resources document), with the call-engine simulator as its engine and
// the test placing the legs: a call on an analog line, answered, then a
// one-channel programmable transfer of it asked for by a second leg of the
// same call. The transfer's WAIT steps run on the plug-in's own timers,
// so the simulated clock is paced with the real one meanwhile.
class ProgrammableTransferPlugInTest : public ::testing::Test {
protected:
  static constexpr const char* kFirstAnalogLine = "dxxxB15C1";

  class PlugIn : public DialogicGatewayNetIf {
  public:
    using DialogicGatewayNetIf::DialogicGatewayNetIf;
    PSTNGatewayNetIf& task() { return *this; }
  };

  void SetUp() override {
    const auto write = [this](const std::string& name, const std::string& text) {
      const std::string path = m_dir.file(name);
      std::ofstream(path) << text;
      return path;
    };
    m_store = std::make_shared<registry::RegistryStore>();
    m_store->setValue("SOFTWARE\\Dialogic\\Configuration", "DLCFGPATH", m_dir.path());
    m_store->setValue("SOFTWARE\\quorvel\\Gateway", "DialogicDialDXParamsFile", write("dial.dxp", "ca_cnosig 4000\n"));
    m_store->setValue("SOFTWARE\\quorvel\\Gateway", "DialogicMakeCallDXParamsFile",
                      write("makecall.prm", "ca_cnosig = 4000\n"));
    for (const char* protocol : {"pdk_us_mf_io", "pdk_na_an_io"})
      write(std::string(protocol) + ".cdp",
            "[tones]\nall tone_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,1,0\n");
    registry::RegistryStore::setInstance(m_store);
    // A lone leg: its transmit side starts without a peer leg to feed it.
    ASSERT_TRUE(RWGlobalConfig::getInstance()->setBoolParameter("quorvel.media.CallSM.txDontWaitForPeer", true));
    qsim::dlg::reset();
    ASSERT_TRUE(qsim::dlg::configure(qsim::dlg::defaultInventory()));
    auto* config = new TrieConfiguration;
    config->setStringParameter("quorvel.pstn.mediaLibName", QUORVEL_PSTN_DUMMY_MEDIA_LIB);
    config->setStringParameter("quorvel.pstn.resourcesFile", QUORVEL_SHIPPED_PSTN_RESOURCES);
    config->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
    config->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "doduredov");
    config->setIntParameter("quorvel.media.inmemory.readFrameSize", 160);
    config->setIntParameter("quorvel.media.inmemory.writeFrameSize", 160);
    config->setBoolParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring", false);
    config->setIntParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring.autoActivationTimeoutSec", 10);
    config->setIntParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring.initialDelaySec", 60);
    config->setBoolParameter("quorvel.pstn.dialogic.overrideCauseCode", false);
    config->setBoolParameter("quorvel.pstn.cpa.delayedHangup", false);
    config->setBoolParameter("quorvel.tsrecorder.client.record.pstn.in", false);
    m_netIf = std::make_unique<PlugIn>(TSHandle<ROConfiguration>(config));
    m_netIf->task().setCallEngine(&m_engine);
    ASSERT_TRUE(m_netIf->task().start());
    ASSERT_TRUE(m_log.waitForAny({{INFO, "Total number of PSTN channel(s) : "},
                                  {ERROR, "failed to create telephony board channels"}},
                                 std::chrono::seconds(60)));
    ASSERT_TRUE(m_log.messages(ERROR).empty()) << m_log.messages(ERROR).front();
    ASSERT_TRUE(m_log.waitForCount(DEBUG, "IDLE --> WAITING_FOR_PSTN_CALL", kChannels, std::chrono::seconds(60)));
  }
  void TearDown() override {
    m_legs.clear();
    if (m_netIf) {
      m_netIf->task().stop();
      EXPECT_TRUE(Testing::waitUntilDoneWithinBound(m_netIf->task()));
      m_netIf.reset();
    }
    qsim::dlg::reset();
    registry::RegistryStore::setInstance(nullptr);
    RWGlobalConfig::getInstance()->setBoolParameter("quorvel.media.CallSM.txDontWaitForPeer", false);
  }

  // Moves the simulated time on a frame at a time until done, at most a
  // minute of it.
  bool until(const std::function<bool()>& done) {
    for (int frame = 0; frame < 3000; ++frame) {
      if (done()) return true;
      qsim::Simulation::instance().clock().advance(20);
      // The plug-in's threads take what the frame brought.
      m_log.waitForAny({{TRACE, "\x01"}}, std::chrono::milliseconds(2));
    }
    return done();
  }
  Testing::CallOutRecord& invite(const char* callId, const std::vector<std::pair<std::string, std::string>>& keys) {
    m_records.push_back(std::make_shared<Testing::CallOutRecord>());
    m_legs.emplace_back(m_netIf->task().getOutCallLeg(new Testing::CountingCallOut(m_records.back()), callId));
    CallLegInfoImpl leg;
    for (const auto& [name, value] : keys) leg.setStringParameter(name.c_str(), value.c_str());
    CallInfoImpl info;
    info.addLegInfo(leg);
    EXPECT_TRUE(m_legs.back()->invite(info));
    return *m_records.back();
  }
  static bool saw(const Testing::CallOutRecord& record, const std::string& call) {
    const std::vector<std::string> calls = record.calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  // How often the switch behind the line saw that, over all its calls.
  static std::ptrdiff_t switchSaw(const std::string& what) {
    const std::vector<std::string> view = qsim::dlg::Line::at(kFirstAnalogLine).view();
    return std::count(view.begin(), view.end(), what);
  }

  std::size_t logged(const std::string& part) const {
    std::size_t n = 0;
    for (const std::string& line : m_log.messages(DEBUG)) n += line.find(part) != std::string::npos;
    return n;
  }
  std::size_t waiting() const { return logged("IDLE --> WAITING_FOR_PSTN_CALL"); }

  // A T1 CAS span, an E1 ISDN span and four analog lines.
  static constexpr std::size_t kChannels = 58;
  Testing::TempDir m_dir;
  std::shared_ptr<registry::RegistryStore> m_store;
  Testing::LogCapture m_log{"quorvel", DEBUG};
  CallEngineSimulator m_engine;
  std::unique_ptr<PlugIn> m_netIf;
  std::vector<std::shared_ptr<Testing::CallOutRecord>> m_records;
  std::vector<std::unique_ptr<OutCallLeg>> m_legs;
};

TEST_F(ProgrammableTransferPlugInTest, AnAnalogCallTransferredByItsProgram) {
  const struct {
    const char* program;
    bool accepted;
  } cases[] = {
      // Refused before anything is dialled: the call stays up.
      {"&2001{WAIT300000}", false},
      {"&{WAIT500}2001{WAIT1500}", true},
      {"&9L2001{WFR8000}", true},
  };
  ASSERT_TRUE(qsim::dlg::addNumberRule("9", "dialtone=local"));
  ASSERT_TRUE(qsim::dlg::addNumberRule("2001", "answer@20000"));
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // The line waits for calls again before the next call is placed.
    ASSERT_TRUE(until([&] { return waiting() >= kChannels + static_cast<std::size_t>(number); }));
    const std::string callId = "call-" + std::to_string(++number);
    Testing::CallOutRecord& first = invite(callId.c_str(), {{"pstn.out.deviceGroup", "analog"},
                                                            {"pstn.out.phoneNumber", "5551234"}});
    const std::ptrdiff_t held = switchSaw("held"), called = switchSaw("calling 2001");
    const std::ptrdiff_t transferred = switchSaw("transferred to 2001");
    const std::size_t started = logged("--> CONNECTED::MEDIA_STARTED");
    OutCallLeg& firstLeg = *m_legs.back();
    // The far end answers once the line has placed the call.
    ASSERT_TRUE(until([&] { return qsim::dlg::Line::at(kFirstAnalogLine).answer(); }));
    ASSERT_TRUE(until([&] { return saw(first, "remoteConnected"); }));
    // A transfer is taken once the call's media runs.
    ASSERT_TRUE(until([&] { return logged("--> CONNECTED::MEDIA_STARTED") > started; }));
    Testing::CallOutRecord& transfer = invite(callId.c_str(), {{"transfer", "true"},
                                                               {"pstn.out.transfer.type", "one-channel-programmable"},
                                                               {"pstn.out.phoneNumber", c.program}});
    if (!c.accepted) {
      ASSERT_TRUE(until([&] { return saw(transfer, "remoteConnectionFailed"); }));
      EXPECT_EQ(switchSaw("held"), held);
      EXPECT_FALSE(saw(first, "remoteHungUp")) << "the call stays up";
      const std::size_t idle = waiting();
      ASSERT_TRUE(firstLeg.hangup());
      ASSERT_TRUE(until([&] { return waiting() > idle; }));
      m_legs.clear();
      continue;
    }
    ASSERT_TRUE(until([&] { return saw(transfer, "remoteHungUp"); }));
    EXPECT_TRUE(saw(transfer, "remoteConnected")) << "the transfer's success";
    EXPECT_EQ(switchSaw("held"), held + 1);
    EXPECT_EQ(switchSaw("calling 2001"), called + 1);
    // The PSTN layer then releases the call: the line hangs up, and the
    // switch joins the held party to the target.
    ASSERT_TRUE(until([&] { return switchSaw("transferred to 2001") > transferred; }));
    EXPECT_TRUE(m_log.failedAssertions().empty());
    m_legs.clear();
  }
}
#endif

}  // namespace
}  // namespace Quorvel
