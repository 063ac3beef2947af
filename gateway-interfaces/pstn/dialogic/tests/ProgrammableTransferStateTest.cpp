// Programmable transfers on a simulated line: the test kind of channel,
// answered on its span, is told it is a CAS or analog line; a stand-in for
// the kind's HOOK_FLASH_TRANSFER interprets the transfer string, and the
// steps dial on the pooled voice device, whose events come back through
// the board loop while the simulated clock moves.
#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <simmedia/Simulation.h>

#include <memory>
#include <string>
#include <vector>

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
  // The transfer's failure as reported, or -1.
  int reportedFailure() const {
    for (const auto& event : m_netIf->events) {
      if (const auto* failure = dynamic_cast<const PSTNBoardChannel::PSTN1ChannelXferFailureEvent*>(event.get()))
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
  void hangUpAndRelease() {
    ASSERT_TRUE(farEnd().hangup(16));
    ASSERT_TRUE(runUntil([&] { return state() == "DISCONNECTED"; }));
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
    if (c.hungUp) {
      ASSERT_TRUE(m_channel->dropCall());
      ASSERT_TRUE(runUntil([&] { return state() == "IDLE"; }));
    } else {
      hangUpAndRelease();
    }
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
      {"1234{WFV5000}", PSTN::T1_CAS_SIGNALING, "Programmable transfer step WAIT FOR VOICE is not available"},
      {"{WFR}", PSTN::ANALOG_SIGNALING, "Programmable transfer step WAIT FOR RING is not available"},
      {"9L1", PSTN::ANALOG_SIGNALING, "Programmable transfer step WAIT FOR LOCAL DIAL TONE is not available"},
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
// flash is refused, nobody hears of the failure (the PSTN layer's own
// transfer timer ends its wait).
TEST_F(ProgrammableTransferStateTest, AnalogFailureWithTheFirstCallOnHoldFlashesFirst) {
  connected(PSTN::ANALOG_SIGNALING);
  ASSERT_TRUE(transfer("7"));
  m_transfer->m_uiSuccessfulHookFlashesCount = 1;
  ASSERT_NO_FATAL_FAILURE(fireOnlyTimer(ACE_Time_Value(300)));
  qsim::dlg::fail("dx_dial", qsim::dlg::Fault{.error = EDX_BADPARM});
  ASSERT_TRUE(dialEnded());
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_TRUE(takeReports().empty());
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

}  // namespace
}  // namespace Quorvel
