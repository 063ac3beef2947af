// The states of a channel without a call, on a simulated line: opening,
// blocking, idle and waiting, the line's reset and the service changes of a
// digital line. The call states the roads lead to are scripted stand-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialogicChannelLineFixture.h"
#include "DialogicEvent.h"

namespace Quorvel {
namespace {

using Dialogic::ChannelImplBase;
using qsim::dlg::Fault;
using qsim::dlg::fail;

// Takes a channel through its states and checks, for each road, the events reported to the PSTN
// layer, the state reached and the log lines. A test brings the channel to a starting state, makes
// a request or injects a board event, and hands on queued events one at a time with runOne. Board
// failures are armed with fail before the step that makes the board call. Scripted states take the
// place of call states and lead where a test sets their next. takeReports, mark and clearing the
// log separate what one step causes from what came before it.
constexpr int kAlarmed = PSTNEvent::eBOARD_CHANNEL_ALARMED;
constexpr int kAlarmCleared = PSTNEvent::eBOARD_CHANNEL_ALARM_CLEARED;
constexpr int kInitFailed = PSTNEvent::eBOARD_CHANNEL_INIT_FAILED;
constexpr int kOutOfService = PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE;
constexpr int kInService = PSTNEvent::eBOARD_CHANNEL_IN_SERVICE;
constexpr int kCmdFailure = PSTNEvent::eBOARD_CMD_FAILURE;
constexpr int kCallDropped = PSTNEvent::eBOARD_CALL_DROPPED;

class DialogicServiceStateTest : public Testing::DialogicChannelLineTest {
protected:
  // A request that a scripted state answers by leading to its `next`.
  void leadFrom(Testing::ScriptedChannelState& state, const char* next) {
    state.next = next;
    // The state changes within this call, so next has to be set before it, and a caller can check
    // the new state right afterwards.
    ASSERT_TRUE(m_channel->answerCall());
  }
  // Counts the events that the channel itself holds back for a later state, not those of the board
  // that are still to be handed on.
  std::size_t queued() const { return m_channel->getEventQueueSize(); }
  // Open, waiting, then in the scripted CALL_OFFERED with the call 0x321
  // (DROPPING_CALL scripted too); the offered state.
  Testing::ScriptedChannelState& toOfferedCall() {
    // The checks here are EXPECT because the function returns a reference; ASSERT works only in a
    // function returning void.
    auto& offered = m_channel->addScriptedState("CALL_OFFERED");
    m_channel->addScriptedState("DROPPING_CALL");
    EXPECT_TRUE(openToIdle());
    EXPECT_TRUE(m_channel->waitForCall());
    inject(GCEV_OFFERED, 0x321);
    EXPECT_TRUE(runOne());
    // The offered state is scripted, so the call's reference is set by hand. Later events are told
    // apart by it: 0x321 is the current call, another value is not.
    m_channel->setCRN(0x321);
    return offered;
  }
};

// A line that comes up is reported alarmed first and cleared later. One that the manager refuses
// has therefore been reported alarmed before kInitFailed, while the two failures of gc_OpenEx
// report kInitFailed alone.
TEST_F(DialogicServiceStateTest, OpeningRoads) {
  const struct {
    const char* what;
    bool refused;          // gc_OpenEx refuses at once
    long failEvent;        // gc_OpenEx answers with this event
    bool managerRefuses;
    std::vector<int> reports;
    const char* end;
    const char* error;
  } cases[] = {
      {"refused", true, 0, false, {kInitFailed}, "FINAL", "Error opening Dialogic device "},
      {"failed later", false, GCEV_OPENEX_FAIL, false, {kInitFailed}, "FINAL",
       "Received unexpected event while opening channel: "},
      {"up", false, 0, false, {kAlarmed, kAlarmCleared}, "IDLE", nullptr},
      {"not taken by the manager", false, 0, true, {kAlarmed, kInitFailed}, "FINAL", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeChannel();
    m_log->clear();
    m_channel->refuseChannelOpen = c.managerRefuses;
    // With an error alone the call itself fails. With failEvent added, the call is accepted and
    // the failure arrives later as that event.
    if (c.refused) fail("gc_OpenEx", Fault{.error = EGC_UNSUPPORTED});
    if (c.failEvent != 0) fail("gc_OpenEx", Fault{.error = EGC_UNSUPPORTED, .failEvent = c.failEvent});
    m_channel->initial().next = "OPENING";
    ASSERT_TRUE(m_channel->initialize());
    // The roads need different numbers of events, so this runs until the state is left or no event
    // remains.
    while (state() == "OPENING" && runOne()) {
    }
    EXPECT_EQ(takeReports(), c.reports);
    EXPECT_EQ(state(), c.end);
    if (c.error != nullptr) EXPECT_EQ(logged(ERROR, c.error), 1u);
    // Every report names the channel.
    for (const auto& event : m_netIf->events) {
      const auto* report = dynamic_cast<const PSTNChannelEvent*>(event.get());
      ASSERT_NE(report, nullptr);
      EXPECT_STREQ(report->getChannelName(), kLineName);
    }
  }
}

TEST_F(DialogicServiceStateTest, ACloseWhileOpeningClosesTheLine) {
  m_channel->initial().next = "OPENING";
  ASSERT_TRUE(m_channel->initialize());
  ASSERT_TRUE(runOne());   // GCEV_OPENEX
  // GCEV_OPENEX alone does not finish the opening, which leaves a stretch where the line is open
  // but the channel is not yet IDLE. The close falls into it.
  ASSERT_EQ(state(), "OPENING");
  ASSERT_TRUE(m_channel->notifyDevManagerChannelOpen());
  EXPECT_TRUE(m_channel->close());
  EXPECT_FALSE(m_channel->isLineOpen());
  EXPECT_EQ(state(), "INITIAL");
  dropQueuedEvents();
}

TEST_F(DialogicServiceStateTest, IdleForgetsTheCallAndListsTheQueue) {
  ASSERT_TRUE(openToIdle());
  takeReports();
  // IDLE has no use for the end of an unknown call, so the channel holds the event back. It serves
  // below as the queue content to be listed.
  inject(GCEV_DISCONNECTED, 0x555);
  ASSERT_TRUE(runOne());
  ASSERT_EQ(queued(), 1u);
  // These setters give the call's fields values that differ from those IDLE restores, so the
  // checks below fail for a field that is left alone.
  m_channel->setCRN(0x444);
  m_channel->setCallDirection(ChannelImplBase::OUTBOUND_CALL);
  m_channel->setDropFailure(ConnectionFailureType(BUSY_CONN_FAILURE));
  m_channel->setEarlyMediaMode(PSTNEarlyMediaChannelImpl::STARTED);
  m_channel->setANIValue("100");
  m_channel->setDNISValue("200");
  m_channel->setCPAResultReported(true);
  m_channel->setDelayedHangupPending(true);
  m_channel->setCPARequested(true);
  m_log->clear();
  // WAITING_FOR_CALL cannot wait: back to IDLE.
  fail("gc_WaitCall", Fault{.error = EGC_UNSUPPORTED});
  ASSERT_TRUE(m_channel->waitForCall());
  EXPECT_EQ(takeReports(), std::vector<int>{kCmdFailure});
  EXPECT_EQ(state(), "IDLE");
  EXPECT_FALSE(m_channel->getCRN().valid());
  EXPECT_EQ(m_channel->getCallDirection(), ChannelImplBase::NO_CALL);
  EXPECT_FALSE(m_channel->getDropFailure().valid());
  EXPECT_EQ(m_channel->getEarlyMediaMode(), PSTNEarlyMediaChannelImpl::INVALID);
  EXPECT_FALSE(m_channel->getANIValue().valid());
  EXPECT_FALSE(m_channel->getDNISValue().valid());
  EXPECT_FALSE(m_channel->isCPAResultReported());
  EXPECT_FALSE(m_channel->isDelayedHangupPending());
  EXPECT_FALSE(m_channel->isCPARequested());
  // WAITING_FOR_CALL and IDLE each listed the held event.
  const std::vector<std::string> info = m_log->messages(INFO);
  // Each listing begins with its head entry, so two head lines mean two listings.
  ASSERT_EQ(Testing::countLinesWith(info, "0(head) : "), 2u);
  EXPECT_EQ(Testing::countLinesWith(info, "GCEV_DISCONNECTED"), 2u);
  // Going through IDLE clears the call's fields but keeps held events, unlike a reset of the line.
  EXPECT_EQ(queued(), 1u);
}

// A call that arrives before the PSTN layer asked to wait is kept.
TEST_F(DialogicServiceStateTest, AnEarlyCallIsTakenUpOnceWaiting) {
  const struct {
    long event;
    const char* state;
  } cases[] = {{GCEV_OFFERED, "CALL_OFFERED"}, {GCEV_DETECTED, "CALL_DETECTED"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    makeChannel();
    m_channel->addScriptedState("CALL_OFFERED");
    ASSERT_TRUE(openToIdle());
    inject(c.event, 0x321);
    ASSERT_TRUE(runOne());
    EXPECT_EQ(state(), "IDLE");
    EXPECT_EQ(logged(DEBUG, "Got an incoming PSTN call before waitingForCall()"), 1u);
    mark();
    // The held event is taken up within this request: the call state is reached without another
    // runOne, and the queue is empty again.
    ASSERT_TRUE(m_channel->waitForCall());
    EXPECT_EQ(calledSinceMark("gc_WaitCall").size(), 1u);
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(m_channel->getCallDirection(), ChannelImplBase::INBOUND_CALL);
    EXPECT_EQ(queued(), 0u);
    // The next case expects exactly one early-call line, so this case's line must go.
    m_log->clear();
  }
}

// Blocking during a call waits for the call's end; the line's return is
// reported, and a service request held meanwhile is then carried out.
TEST_F(DialogicServiceStateTest, ABlockDuringACallTakesEffectAtTheNextIdle) {
  auto& offered = m_channel->addScriptedState("CALL_OFFERED");
  ASSERT_TRUE(openToIdle());
  ASSERT_TRUE(m_channel->waitForCall());
  EXPECT_TRUE(m_channel->availableForOutCall());
  inject(GCEV_OFFERED, 0x321);
  ASSERT_TRUE(runOne());
  ASSERT_EQ(state(), "CALL_OFFERED");
  takeReports();
  EXPECT_FALSE(m_channel->availableForOutCall());
  // The alarm arrives while call 0x321 is up, so it is only noted as pending; nothing is reported
  // and the state stays.
  ASSERT_TRUE(qsim::dlg::spanAlarm("dtiB1", true));
  runQueued();
  ASSERT_TRUE(m_channel->isBlockPending());
  EXPECT_TRUE(takeReports().empty());
  // The channel passes straight through IDLE into BLOCKED. The alarm is reported only now, and the
  // pending mark is used up.
  leadFrom(offered, "IDLE");
  EXPECT_EQ(state(), "BLOCKED");
  EXPECT_EQ(takeReports(), std::vector<int>{kAlarmed});
  EXPECT_FALSE(m_channel->isBlockPending());
  m_log->clear();
  ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::OUT_OF_SERVICE));
  ASSERT_TRUE(m_channel->waitForCall());
  // Two requests were accepted while blocked, but just one is held: the service change. The
  // request to wait adds nothing to the queue and logs no warning.
  EXPECT_EQ(queued(), 1u);
  EXPECT_TRUE(m_log->messages(WARN).empty());
  ASSERT_TRUE(qsim::dlg::spanAlarm("dtiB1", false));
  // The cleared alarm brings the line back, and the held request then starts the service change
  // without being asked again. The loop stops there so that the board's confirmation is handed on
  // separately.
  while (state() != "GOING_OUT_OF_SERVICE" && runOne()) {
  }
  ASSERT_TRUE(runOne());   // GCEV_SETCHANSTATE
  EXPECT_EQ(takeReports(), (std::vector<int>{kAlarmCleared, kOutOfService}));
  EXPECT_EQ(state(), "OUT_OF_SERVICE");
}

// Going out of service ends in one of four ways, and each failure reports kCmdFailure and returns
// to IDLE. A refusal comes from the call itself, a task failure comes as an event, and silence is
// ended by a timer.
TEST_F(DialogicServiceStateTest, GoingOutOfService) {
  const struct {
    const char* what;
    Fault fault;        // error 0: none
    bool confirm;       // GCEV_SETCHANSTATE or GCEV_TASKFAIL handed on
    std::vector<int> reports;
    const char* end;
    const char* error;
  } cases[] = {
      {"confirmed", {}, true, {kOutOfService}, "OUT_OF_SERVICE", nullptr},
      {"refused", {.error = EGC_UNSUPPORTED}, false, {kCmdFailure}, "IDLE",
       "GoingOutOfServiceChannelState::entryAction_i : Error invoking gc_SetChanState on line device "},
      {"task failed", {.error = EGC_UNSUPPORTED, .failEvent = GCEV_TASKFAIL}, true, {kCmdFailure}, "IDLE", nullptr},
      {"no answer", {}, false, {kCmdFailure}, "IDLE", "Failed to go out-of-service : timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeChannel();
    ASSERT_TRUE(openToIdle());
    takeReports();
    m_log->clear();
    if (c.fault.error != 0) fail("gc_SetChanState", c.fault);
    // Whatever service state it asks for.
    ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::IN_SERVICE));
    // The request said IN_SERVICE, yet the board is told GCLS_OUT_OF_SERVICE: from IDLE the
    // requested value does not choose the direction.
    EXPECT_EQ(apiCalls("gc_SetChanState(" + std::to_string(m_channel->getLineDev()) +
                       ", GCLS_OUT_OF_SERVICE, EV_ASYNC)"),
              1u);
    if (c.confirm) ASSERT_TRUE(runOne());
    // The board's confirmation is already waiting but has not been handed on, so firing the
    // ten-second timer plays the part of a board that stays silent.
    if (std::string(c.what) == "no answer") fireOnlyTimer(ACE_Time_Value(10));
    EXPECT_EQ(takeReports(), c.reports);
    EXPECT_EQ(state(), c.end);
    if (c.error != nullptr) EXPECT_EQ(logged(ERROR, c.error), 1u);
    // A late confirmation in IDLE is harmless.
    if (std::string(c.what) == "no answer") {
      // Hands on the confirmation that the timer overtook. The channel has given up by then and
      // only logs it.
      ASSERT_TRUE(runOne());
      EXPECT_EQ(logged(DEBUG, ". See bug 705. Ignoring."), 1u);
    }
  }
}

// A failed return leaves the channel OUT_OF_SERVICE, where it came from, so the request can be
// made again.
TEST_F(DialogicServiceStateTest, GoingBackInService) {
  const struct {
    const char* what;
    Fault fault;
    bool confirm;
    std::vector<int> reports;
    const char* end;
  } cases[] = {
      {"confirmed", {}, true, {kInService}, "IDLE"},
      {"refused", {.error = EGC_UNSUPPORTED}, false, {kCmdFailure}, "OUT_OF_SERVICE"},
      {"task failed", {.error = EGC_UNSUPPORTED, .failEvent = GCEV_TASKFAIL}, true, {kCmdFailure}, "OUT_OF_SERVICE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeChannel();
    ASSERT_TRUE(openToIdle());
    ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::OUT_OF_SERVICE));
    ASSERT_TRUE(runOne());
    ASSERT_EQ(state(), "OUT_OF_SERVICE");
    // Asked again, it says so again.
    ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::OUT_OF_SERVICE));
    // The first two reports stem from the opening; the repeated request accounts for the second
    // kOutOfService.
    EXPECT_EQ(takeReports(), (std::vector<int>{kAlarmed, kAlarmCleared, kOutOfService, kOutOfService}));
    m_log->clear();
    if (c.fault.error != 0) fail("gc_SetChanState", c.fault);
    ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::IN_SERVICE));
    if (c.confirm) ASSERT_TRUE(runOne());
    EXPECT_EQ(takeReports(), c.reports);
    EXPECT_EQ(state(), c.end);
    // No timer may outlive the change, whichever way it ended, or it would fire in a later state.
    EXPECT_TRUE(m_netIf->timers.m_timers.empty());
    // Only an immediate refusal logs this line. A task failure also has an error set, but its
    // failEvent is not 0.
    if (c.fault.error != 0 && c.fault.failEvent == 0) {
      EXPECT_EQ(logged(ERROR, "GoingInServiceChannelState::entryAction : Error invoking gc_SetChanState for call on "
                              "line device "),
                1u);
    }
  }
}

// The line refuses while a call arrives: that call is cleared unreported,
// then the change is tried again.
TEST_F(DialogicServiceStateTest, ACallArrivingWhileGoingOutOfServiceIsClearedFirst) {
  auto& dropping = m_channel->addScriptedState("DROPPING_CALL");
  ASSERT_TRUE(openToIdle());
  ASSERT_TRUE(m_channel->waitForCall());
  takeReports();
  // The board now has the call, but its GCEV_OFFERED has not been handed on, so the channel still
  // believes the line is free. With detected off, no GCEV_DETECTED comes first.
  const long crn = farEnd().offer(qsim::dlg::Offer{.detected = false});
  ASSERT_NE(crn, 0);
  ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::OUT_OF_SERVICE));
  EXPECT_EQ(state(), "FAILED_GOING_OUT_OF_SERVICE");
  EXPECT_EQ(logged(DEBUG, "GoingOutOfServiceChannelState::entryAction_i - Invalid state while calling "
                          "gc_SetChanState on line device "),
            1u);
  ASSERT_TRUE(runOne());   // GCEV_OFFERED
  EXPECT_EQ(state(), "DROPPING_CALL");
  EXPECT_EQ(logged(DEBUG, "Need to drop incoming call before going out of service"), 1u);
  EXPECT_EQ(m_channel->getCRN().getValue(), crn);
  // The PSTN layer never heard of this call, so its end must not be reported either. The state to
  // go to after the release is stored, which is how the service change gets its second try.
  EXPECT_FALSE(m_channel->isReportCallDropped());
  EXPECT_EQ(m_channel->getStateAfterRelease(), "GOING_OUT_OF_SERVICE");
  // The release states clear the call and lead where they were told.
  endCall(crn);
  // Entering GOING_OUT_OF_SERVICE repeats gc_SetChanState. The call has to be gone from the board
  // by now, or the line would refuse again.
  leadFrom(dropping, m_channel->getStateAfterRelease().c_str());
  ASSERT_TRUE(runOne());   // GCEV_SETCHANSTATE
  EXPECT_EQ(takeReports(), std::vector<int>{kOutOfService});
  EXPECT_EQ(state(), "OUT_OF_SERVICE");
}

TEST_F(DialogicServiceStateTest, ACallThatNeverShowsAfterARefusalFailsTheChange) {
  ASSERT_TRUE(openToIdle());
  takeReports();
  // EGC_INVSTATE is the error that is read as a call on its way. Here no call exists, so the
  // channel would wait in vain without its timer.
  fail("gc_SetChanState", Fault{.error = EGC_INVSTATE});
  ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::OUT_OF_SERVICE));
  ASSERT_EQ(state(), "FAILED_GOING_OUT_OF_SERVICE");
  fireOnlyTimer(ACE_Time_Value(10));
  EXPECT_EQ(takeReports(), std::vector<int>{kCmdFailure});
  EXPECT_EQ(state(), "IDLE");
  EXPECT_EQ(logged(ERROR, "Failed to go out-of-service (glare) : timeout"), 1u);
}

// Every kind clears a call that reaches it out of service, unreported.
TEST_F(DialogicServiceStateTest, ACallEndingOutOfServiceIsDroppedAndReleased) {
  auto& offered = m_channel->addScriptedState("CALL_OFFERED");
  ASSERT_TRUE(openToIdle());
  ASSERT_TRUE(m_channel->waitForCall());
  const long crn = farEnd().offer(qsim::dlg::Offer{.detected = false});
  ASSERT_NE(crn, 0);
  ASSERT_TRUE(runOne());
  ASSERT_EQ(state(), "CALL_OFFERED");
  m_channel->setCRN(crn);
  // The scripted state does not answer the call, so the test does it directly on the board; the
  // line then goes out of service with a connected call.
  ASSERT_EQ(gc_AnswerCall(crn, 0, EV_SYNC), 0);
  leadFrom(offered, "GOING_OUT_OF_SERVICE");
  ASSERT_TRUE(runOne());   // GCEV_SETCHANSTATE
  ASSERT_EQ(state(), "OUT_OF_SERVICE");
  takeReports();
  mark();
  // The state is already OUT_OF_SERVICE here, so the loop that follows also waits for the call's
  // reference to go. Testing the state alone would end it before the hangup was handled.
  ASSERT_TRUE(farEnd().hangup(16));
  while (state() != "OUT_OF_SERVICE" || m_channel->getCRN().valid()) ASSERT_TRUE(runOne());
  const auto dropped = calledSinceMark("gc_DropCall");
  ASSERT_EQ(dropped.size(), 1u);
  // The cause given by the far end is passed on in the drop: 16 in, 16 out.
  EXPECT_EQ(dropped[0].field("cause"), "16");
  EXPECT_EQ(calledSinceMark("gc_ReleaseCallEx").size(), 1u);
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(DialogicServiceStateTest, AResetEmptiesTheQueue) {
  auto& offered = toOfferedCall();
  // Another call's end, held back for after this call.
  offered.deferOtherCalls = true;
  // Call 0x555 is not the current 0x321, so its end is held back and gives the reset something to
  // flush.
  inject(GCEV_DISCONNECTED, 0x555);
  ASSERT_TRUE(runOne());
  ASSERT_EQ(queued(), 1u);
  takeReports();
  m_log->clear();
  leadFrom(offered, "RESETTING_LINEDEV");
  ASSERT_EQ(state(), "RESETTING_LINEDEV");
  const std::vector<std::string> warnings = m_log->messages(WARN);
  EXPECT_EQ(Testing::countLinesWith(warnings, "The line device is going to be reset and the event queue will be "
                                              "flushed. The current event queue content is : 0(head) : "),
            1u);
  // Requests are not held back here.
  m_log->clear();
  // The request is accepted but ends as an unexpected event in the log. The count stays at 1, the
  // entry from before, because a request queued here would be lost in the flush.
  ASSERT_TRUE(m_channel->dropCall());
  EXPECT_EQ(logged(WARN, "unexpected event ("), 1u);
  EXPECT_EQ(queued(), 1u);
  m_log->clear();
  // The queue is emptied when the reset completes, not when it starts. The call that was up is
  // reported as dropped, since the reset ended it.
  ASSERT_TRUE(runOne());   // GCEV_RESETLINEDEV
  EXPECT_EQ(state(), "IDLE");
  EXPECT_EQ(takeReports(), std::vector<int>{kCallDropped});
  EXPECT_EQ(queued(), 0u);
  // IDLE lists held events on entry, so the absence of a head entry shows that the flush came
  // before IDLE was entered.
  EXPECT_EQ(Testing::countLinesWith(m_log->messages(INFO), "(head)"), 0u);
}

TEST_F(DialogicServiceStateTest, ATaskFailureOfTheCurrentCallFailsTheReset) {
  const struct {
    const char* what;
    long crn;
    const char* end;
    std::size_t errors;
    std::size_t warnings;
  } cases[] = {
      {"current call", 0x321, "DROPPING_CALL", 1, 0},
      {"another call", 0x322, "RESETTING_LINEDEV", 0, 1},
      {"no call", 0, "RESETTING_LINEDEV", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeChannel();
    auto& offered = toOfferedCall();
    leadFrom(offered, "RESETTING_LINEDEV");
    // The reset's completion waits while the failure is handed on.
    const auto completion = m_loop.next();
    // The completion has been taken off the loop, so the failure injected below is what runOne
    // finds first.
    ASSERT_NE(completion, nullptr);
    ASSERT_EQ(completion->getDialogicEvtType(), GCEV_RESETLINEDEV);
    m_log->clear();
    // The failure counts only if it carries the current call's reference. 0x321 ends the reset,
    // 0x322 draws a warning, and 0 passes without either; in the last two cases the channel goes
    // on waiting.
    inject(GCEV_TASKFAIL, c.crn);
    ASSERT_TRUE(runOne());
    EXPECT_EQ(state(), c.end);
    EXPECT_EQ(logged(ERROR, "Failed Resetting the line device"), c.errors);
    EXPECT_EQ(m_log->messages(WARN).size(), c.warnings);
  }
}

TEST_F(DialogicServiceStateTest, AResetThatCannotStartFailsTheCall) {
  auto& offered = toOfferedCall();
  // Must be armed before the state is entered, because entering it makes the call. The refusal is
  // handled at once, so DROPPING_CALL is reached without handing on an event.
  fail("gc_ResetLineDev", Fault{.error = EGC_INVSTATE});
  leadFrom(offered, "RESETTING_LINEDEV");
  EXPECT_EQ(state(), "DROPPING_CALL");
  EXPECT_EQ(logged(ERROR, "Failed Resetting the line device"), 1u);
}

}  // namespace
}  // namespace Quorvel
