// The generic call states on a simulated ISDN line: an inbound call from its
// first signal to its answer, and the states that end a call and give the
// line back. CONNECTED is a scripted stand-in that leads where it is told.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DialogicChannelLineFixture.h"
#include "DialogicEvent.h"
#include "PSTNBoardChannel.h"
#include "PSTNChannelEvent.h"

namespace Quorvel {
namespace {

using qsim::dlg::Fault;
using qsim::dlg::fail;

// Drives one channel state by state and checks four outcomes: the state it rests in, the reports
// sent to the network interface, the Global Call functions called, and the warnings logged. A test
// usually calls waiting() first, then offer() or connected(), then ends the call and runs the
// channel back to IDLE. Queued events are handled one at a time by runOne(), so a test can stop
// between two of them, drop them or inject its own. Timers are fired by hand with the delay they
// should have. Reports, the log and the call mark are shared by these steps, so they are taken or
// cleared before the part being checked.
constexpr int kReportedDetected = PSTNEvent::eBOARD_CALL_DETECTED;
constexpr int kReportedIncoming = PSTNEvent::eBOARD_INCOMING_CALL;
constexpr int kReportedAccepted = PSTNEvent::eBOARD_CALL_ACCEPTED;
constexpr int kReportedAnswered = PSTNEvent::eBOARD_CALL_ANSWERED;
constexpr int kReportedDisconnected = PSTNEvent::eBOARD_CALL_DISCONNECTED;
constexpr int kReportedDropped = PSTNEvent::eBOARD_CALL_DROPPED;
constexpr int kReportedCmdFailure = PSTNEvent::eBOARD_CMD_FAILURE;
constexpr int kReportedOutOfService = PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE;
constexpr int kReportedXferFailure = PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_FAILURE;

class DialogicCallStateTest : public Testing::DialogicChannelLineTest {
protected:
  // A channel reading the keys, open and waiting for calls.
  void waiting(const ParameterHashMap& netIfConfig = {}) {
    // Tests that loop over cases call this once per case, so each case gets a new channel with its
    // own configuration.
    makeChannel(PSTN::ISDN_SIGNALING, netIfConfig);
    // The scripted state has to exist before a call is answered, because connected() expects the
    // channel to arrive there.
    m_connected = &m_channel->addScriptedState("CONNECTED");
    // A failed ASSERT in this helper returns from the helper, not from the test that called it.
    ASSERT_TRUE(openToIdle());
    ASSERT_TRUE(m_channel->waitForCall());
    ASSERT_EQ(state(), "WAITING_FOR_CALL");
    // Discards what opening and waiting reported, so a test's first expectation starts with its
    // own call.
    takeReports();
  }
  // A new call from the far end, handed on until the channel is in `until`.
  long offer(bool detected, const char* until) {
    // Receives the simulator's reason when no call could be offered, which is signalled by a zero
    // call reference.
    std::string why;
    const long crn = farEnd().offer(qsim::dlg::Offer{.detected = detected}, &why);
    EXPECT_NE(crn, 0) << why;
    // The result is not checked here: if the channel stops elsewhere, the caller's own state
    // checks show it.
    runUntil(until);
    return crn;
  }
  // The state is compared before an event is taken, so a channel already in the wanted state
  // consumes nothing and later events stay queued. It ends with false when the events run out
  // first. A state that is entered and left within a single event is not seen.
  bool runUntil(const std::string& wanted) {
    while (state() != wanted && runOne()) {
    }
    return state() == wanted;
  }
  // Offered, answered and connected.
  long connected() {
    // Without the detection event the first stop is CALL_OFFERED, which keeps the path to
    // CONNECTED short.
    const long crn = offer(false, "CALL_OFFERED");
    EXPECT_TRUE(m_channel->answerCall());
    EXPECT_TRUE(runUntil("CONNECTED"));
    // Reports are emptied and the call mark is set here, so what a test sees afterwards belongs to
    // the way the call ends.
    takeReports();
    mark();
    return crn;
  }
  // The connected call dropped by the PSTN layer, with the failure when given.
  void dropConnected(const ConnectionFailureType* failure) {
    // The scripted state must know where to lead before the request is made, because dropCall() is
    // acted on at once: tests read the new state right after it.
    m_connected->next = "DROPPING_CALL";
    // A null pointer selects the overload without a failure, which is a different request from one
    // carrying a failure.
    if (failure != nullptr) EXPECT_TRUE(m_channel->dropCall(*failure));
    else EXPECT_TRUE(m_channel->dropCall());
  }
  // Counts over the whole log since it was last cleared, so a test comparing exact numbers has to
  // clear it or allow for earlier warnings.
  std::size_t unexpected() const { return logged(WARN, "unexpected event ("); }
  // Gives one entry per gc_DropCall since the last mark, so the result shows both how many drops
  // were sent and with which causes. It is empty when none was sent.
  std::vector<std::string> causesDropped() const {
    std::vector<std::string> causes;
    for (const auto& entry : calledSinceMark("gc_DropCall")) causes.push_back(entry.field("cause"));
    return causes;
  }

  // Belongs to the current channel and is set again by waiting(); it is null until then.
  Testing::ScriptedChannelState* m_connected = nullptr;
};

TEST_F(DialogicCallStateTest, InboundCallAcceptedAnsweredAndReleased) {
  waiting();
  // A detected call brings two events, the detection and then the offer. Stopping after the first
  // lets the state between them be checked.
  const long crn = offer(true, "CALL_DETECTED");
  EXPECT_EQ(takeReports(), std::vector<int>{kReportedDetected});
  EXPECT_EQ(m_channel->getCRN().getValue(), crn);
  ASSERT_TRUE(runUntil("CALL_OFFERED"));
  ASSERT_EQ(takeReports(), std::vector<int>{kReportedIncoming});
  // The report numbers alone do not show what came with the report, so the last event object
  // itself is examined for its leg information.
  const auto* incoming = dynamic_cast<const PSTNChannelWithLegInfoEvent*>(m_netIf->events.back().get());
  ASSERT_NE(incoming, nullptr);
  EXPECT_FALSE(incoming->getLegInfo().isNull());
  EXPECT_EQ(m_channel->asked, (std::vector<std::string>{"ANI", "DNIS"}));

  mark();
  ASSERT_TRUE(m_channel->acceptCall(static_cast<RingType>(2)));
  EXPECT_EQ(state(), "ACCEPTING_CALL");
  ASSERT_EQ(calledSinceMark("gc_AcceptCall").size(), 1u);
  // Asked before the accept is over: carried out after it.
  ASSERT_TRUE(m_channel->answerCall());
  // The answer was taken but not started: it sits in the channel's event queue until the accept
  // completes.
  EXPECT_EQ(state(), "ACCEPTING_CALL");
  EXPECT_EQ(m_channel->getEventQueueSize(), 1u);
  // This one event does two things: it completes the accept, and the change of state then lets the
  // held answer run. That is why the accepted report and ANSWERING_CALL are both seen after it.
  ASSERT_TRUE(runOne());
  EXPECT_EQ(takeReports(), std::vector<int>{kReportedAccepted});
  EXPECT_EQ(state(), "ANSWERING_CALL");
  EXPECT_EQ(calledSinceMark("gc_AnswerCall").size(), 1u);
  ASSERT_TRUE(runUntil("CONNECTED"));
  EXPECT_EQ(takeReports(), std::vector<int>{kReportedAnswered});

  mark();
  dropConnected(nullptr);
  EXPECT_EQ(state(), "DROPPING_CALL");
  // A drop without any failure goes out with cause 16.
  EXPECT_EQ(causesDropped(), std::vector<std::string>{"16"});
  ASSERT_TRUE(runUntil("RELEASING_CALL"));
  // The channel has already let go of its call reference when it enters RELEASING_CALL, although
  // the release is not yet confirmed.
  EXPECT_FALSE(m_channel->getCRN().valid());
  EXPECT_EQ(calledSinceMark("gc_ReleaseCallEx").size(), 1u);
  ASSERT_TRUE(runUntil("IDLE"));
  // Dropping and releasing are two steps, but together they give a single dropped report.
  EXPECT_EQ(takeReports(), std::vector<int>{kReportedDropped});
  EXPECT_EQ(unexpected(), 0u);
}

TEST_F(DialogicCallStateTest, DetectedCallWithoutOfferTimesOutBackToWaiting) {
  // An absent or negative setting gives the 10 second default. Zero is a valid setting and is kept
  // as a timeout of 0, and 3 gives 3 seconds.
  const struct {
    const char* what;
    bool set;
    int seconds;
    long expectS;
  } cases[] = {{"absent", false, 0, 10}, {"negative", true, -1, 10}, {"zero", true, 0, 0}, {"set", true, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ParameterHashMap config;
    if (c.set) config.setIntParameter("quorvel.pstn.dialogic.GCEV_DETECTED.timeoutS", c.seconds);
    waiting(config);
    const long crn = farEnd().offer(qsim::dlg::Offer{.detected = true});
    // Handles the detection and nothing more; running further would deliver the offer and end the
    // wait that is meant to time out.
    ASSERT_TRUE(runOne());
    ASSERT_EQ(state(), "CALL_DETECTED");
    fireOnlyTimer(ACE_Time_Value(c.expectS));
    EXPECT_EQ(logged(WARN, "Timed out waiting for GCEV_OFFERED in state CALL_DETECTED. CAS: check your"), 1u);
    EXPECT_EQ(state(), "WAITING_FOR_CALL");
    EXPECT_FALSE(m_channel->getCRN().valid());
    // No dropped report follows: a call that was merely detected is given up without telling the
    // PSTN layer that it ended.
    EXPECT_EQ(takeReports(), std::vector<int>{kReportedDetected});
    endCall(crn);
    // The next case expects exactly one timeout warning, so this one's must go.
    m_log->clear();
  }
}

TEST_F(DialogicCallStateTest, SecondDetectionWarnsAndAnotherCallWaits) {
  waiting();
  const long crn = farEnd().offer(qsim::dlg::Offer{.detected = true});
  ASSERT_TRUE(runOne());
  // The call's own offer is left out: the channel stays in CALL_DETECTED.
  dropQueuedEvents();
  ASSERT_EQ(m_netIf->timers.m_timers.size(), 1u);
  // The timer's key is remembered to tell a timer that kept running from one that was cancelled
  // and started again.
  const long timer = m_netIf->timers.m_timers.begin()->first;
  inject(GCEV_DETECTED, crn);
  // An offset reference stands for a different call, so this offer must not be taken for the one
  // that CALL_DETECTED is waiting for.
  inject(GCEV_OFFERED, crn + 0x100);
  ASSERT_TRUE(runOne());
  ASSERT_TRUE(runOne());
  EXPECT_EQ(state(), "CALL_DETECTED");
  EXPECT_EQ(logged(WARN, "Received two GCEV_DETECTED events in a row on the same channel."), 1u);
  // The same timer still runs, and the other call waits for its turn.
  ASSERT_EQ(m_netIf->timers.m_timers.size(), 1u);
  EXPECT_EQ(m_netIf->timers.m_timers.begin()->first, timer);
  // The single held event is the other call's offer; the repeated detection was consumed with its
  // warning.
  EXPECT_EQ(m_channel->getEventQueueSize(), 1u);
  endCall(crn);
}

TEST_F(DialogicCallStateTest, AcceptThatFailsOrNeverCompletesEndsDisconnected) {
  // Both ways of failing must lead to the same reports and the same state; they differ in what
  // triggers them.
  for (const bool timedOut : {false, true}) {
    SCOPED_TRACE(timedOut ? "timed out" : "task failure");
    waiting();
    const long crn = offer(false, "CALL_OFFERED");
    dropQueuedEvents();
    ASSERT_TRUE(m_channel->acceptCall(static_cast<RingType>(1)));
    // Takes away the accept's completion, which leaves the channel in ACCEPTING_CALL for the
    // timeout or the injected failure.
    dropQueuedEvents();
    if (timedOut) {
      fireOnlyTimer(ACE_Time_Value(10));
      EXPECT_EQ(logged(WARN, "timed-out waiting for GCEV_ACCEPT in state ACCEPTING_CALL"), 1u);
    } else {
      inject(GCEV_TASKFAIL, crn);
      ASSERT_TRUE(runOne());
    }
    // The failed accept is reported as a command failure, and the dropped report does not come
    // until the drop has been asked for and carried out.
    EXPECT_EQ(takeReports(), (std::vector<int>{kReportedIncoming, kReportedCmdFailure}));
    EXPECT_EQ(state(), "DISCONNECTED");
    // Waits for the PSTN layer's drop.
    ASSERT_TRUE(m_channel->dropCall());
    ASSERT_TRUE(runUntil("IDLE"));
    EXPECT_EQ(takeReports(), std::vector<int>{kReportedDropped});
    m_log->clear();
  }
}

TEST_F(DialogicCallStateTest, AnswerThatNeverCompletesResetsTheLineOnDrop) {
  waiting();
  offer(false, "CALL_OFFERED");
  ASSERT_TRUE(m_channel->answerCall());
  // Without the answer's completion, the 10 second timer is what moves the channel on.
  dropQueuedEvents();
  fireOnlyTimer(ACE_Time_Value(10));
  EXPECT_EQ(logged(WARN, "timed-out waiting for GCEV_ANSWERED in state ANSWERING_CALL. Reseting the line device"),
            1u);
  // Unlike an accept that times out, an unfinished answer is reported as a disconnected call.
  EXPECT_EQ(takeReports(), (std::vector<int>{kReportedIncoming, kReportedDisconnected}));
  EXPECT_EQ(state(), "RESETTING_LINEDEV_ON_DROPCALL");
  mark();
  ASSERT_TRUE(m_channel->dropCall());
  // In this state the drop request starts the line reset, which takes the place of gc_DropCall and
  // still ends with one dropped report.
  EXPECT_EQ(calledSinceMark("gc_ResetLineDev").size(), 1u);
  EXPECT_TRUE(calledSinceMark("gc_DropCall").empty());
  ASSERT_TRUE(runUntil("IDLE"));
  EXPECT_EQ(takeReports(), std::vector<int>{kReportedDropped});
}

TEST_F(DialogicCallStateTest, ServiceRequestDuringAnOfferReleasesTowardsOutOfService) {
  // A detected call goes to DISCONNECTED and waits there for a drop, while an offered call goes to
  // DROPPING_CALL by itself. The expected reports hold no dropped report in either case.
  const struct {
    const char* during;
    bool detected;
    const char* next;
    std::vector<int> reports;
  } cases[] = {{"CALL_DETECTED", true, "DISCONNECTED", {kReportedDetected, kReportedOutOfService}},
               {"CALL_OFFERED", false, "DROPPING_CALL", {kReportedIncoming, kReportedOutOfService}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.during);
    waiting();
    offer(c.detected, c.during);
    // The request arrives while a call is present, so the channel reports itself out of service at
    // once but reaches OUT_OF_SERVICE after the call is released.
    ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::OUT_OF_SERVICE));
    EXPECT_EQ(state(), c.next);
    // The PSTN layer drops a call it was told ended.
    if (state() == "DISCONNECTED") ASSERT_TRUE(m_channel->dropCall());
    ASSERT_TRUE(runUntil("OUT_OF_SERVICE"));
    EXPECT_EQ(takeReports(), c.reports);
    // The next release reports and ends in IDLE again.
    EXPECT_TRUE(m_channel->isReportCallDropped());
    EXPECT_EQ(m_channel->getStateAfterRelease(), "IDLE");
    m_log->clear();
  }
}

TEST_F(DialogicCallStateTest, DropTakesTheRequestsFailureElseTheKeptOneElseNormalClearing) {
  const ConnectionFailureType busy(BUSY_CONN_FAILURE);
  const ConnectionFailureType noAnswer(NO_ANSWER_CONN_FAILURE);
  // With busy in the request and no answer kept, busy is used. With no failure in the request, the
  // kept no answer is used. With neither, droppedWith stays empty.
  const struct {
    const char* what;
    const ConnectionFailureType* request;
    const ConnectionFailureType* kept;
    std::vector<ConnectionFailureEnum> droppedWith;
  } cases[] = {{"request", &busy, &noAnswer, {BUSY_CONN_FAILURE}},
               {"kept", nullptr, &noAnswer, {NO_ANSWER_CONN_FAILURE}},
               {"none", nullptr, nullptr, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    waiting();
    connected();
    // Set before the drop, because the choice between the kept failure and the request's is made
    // while the drop is handled.
    if (c.kept != nullptr) m_channel->setDropFailure(*c.kept);
    dropConnected(c.request);
    EXPECT_EQ(m_channel->droppedWith, c.droppedWith);
    // The chosen failure shows in droppedWith, but the cause given to gc_DropCall is 16 in all
    // three cases.
    EXPECT_EQ(causesDropped(), std::vector<std::string>{"16"});
    ASSERT_TRUE(runUntil("IDLE"));
    EXPECT_EQ(takeReports(), std::vector<int>{kReportedDropped});
  }
}

TEST_F(DialogicCallStateTest, DropOfACallGlobalCallNoLongerKnowsReportsAtOnce) {
  waiting();
  const long crn = connected();
  // Without a call reference there is nothing to hand to gc_DropCall, so the channel goes straight
  // to IDLE and still reports the drop, which the PSTN layer waits for.
  m_channel->resetCRN();
  dropConnected(nullptr);
  EXPECT_EQ(state(), "IDLE");
  EXPECT_EQ(takeReports(), std::vector<int>{kReportedDropped});
  EXPECT_TRUE(calledSinceMark("gc_DropCall").empty());
  // The reference was saved earlier because the channel no longer has it.
  endCall(crn);
}

TEST_F(DialogicCallStateTest, DelayedDropWaitsItsPauseThenDropsWithTheKeptFailure) {
  // Durations of 0 and -5 are refused with an ERROR and replaced by 4000 ms, while 2500 is used as
  // it is. In the last case the far end cuts the pause short.
  const struct {
    const char* what;
    int durationMs;
    long usedMs;
    bool error;
    bool farEndHangsUp;
  } cases[] = {{"zero", 0, 4000, true, false},
               {"negative", -5, 4000, true, false},
               {"set", 2500, 2500, false, false},
               {"far end hangs up", 2500, 2500, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before waiting(), not after the case, because the ERROR counted below is logged
    // while the channel is being set up.
    m_log->clear();
    ParameterHashMap config;
    config.setIntParameter("quorvel.pstn.cpa.delayedHangup.durationMs", c.durationMs);
    waiting(config);
    EXPECT_EQ(logged(ERROR, "Parameter quorvel.pstn.cpa.delayedHangup.durationMs, should be set to a value "
                            "greater than 0."),
              c.error ? 1u : 0u);
    connected();
    // This flag is what sends the drop through the pause. It is used up on entry, so it applies to
    // a single drop.
    m_channel->setDelayedHangupPending(true);
    const ConnectionFailureType busy(BUSY_CONN_FAILURE);
    dropConnected(&busy);
    EXPECT_EQ(state(), "DROPPING_CALL_DELAYED");
    EXPECT_FALSE(m_channel->isDelayedHangupPending());
    EXPECT_TRUE(calledSinceMark("gc_DropCall").empty());
    ACE_Time_Value pause;
    // Converts milliseconds to seconds and microseconds: 2500 becomes 2 s and 500000 µs.
    pause.msec(c.usedMs);
    if (c.farEndHangsUp) {
      // The timer is left unfired here: the hang-up alone has to end the pause.
      ASSERT_TRUE(farEnd().hangup(16));
      ASSERT_TRUE(runOne());
      EXPECT_EQ(logged(DEBUG, "Got a disconnected during a delayed drop. Simply hanging up."), 1u);
    } else {
      fireOnlyTimer(pause);
    }
    EXPECT_EQ(state(), "DROPPING_CALL");
    // The failure came with the request before the pause, so it has to be kept until the real drop
    // is sent.
    EXPECT_EQ(m_channel->droppedWith, std::vector<ConnectionFailureEnum>{BUSY_CONN_FAILURE});
    EXPECT_EQ(causesDropped().size(), 1u);
    ASSERT_TRUE(runUntil("IDLE"));
    EXPECT_EQ(takeReports(), std::vector<int>{kReportedDropped});
  }
}

TEST_F(DialogicCallStateTest, FarEndFirstThenTheDrop) {
  waiting();
  const long crn = offer(false, "CALL_OFFERED");
  ASSERT_TRUE(farEnd().hangup(16));
  ASSERT_TRUE(runUntil("DISCONNECTED"));
  // The hang-up is reported at once, but the channel stays in DISCONNECTED until the PSTN layer
  // drops the call.
  EXPECT_EQ(takeReports(), (std::vector<int>{kReportedIncoming, kReportedDisconnected}));
  // Held here, then ignored as the current call's in DROPPING_CALL.
  inject(GCEV_DISCONNECTED, crn);
  ASSERT_TRUE(runOne());
  EXPECT_EQ(m_channel->getEventQueueSize(), 1u);
  // With the far end gone there is nobody to transfer. The request is still accepted by the call,
  // and the refusal comes back as a failure report with the state unchanged.
  ASSERT_TRUE(m_channel->oneChannelTransfer(PSTN::TransferType{}, "5551234", "", PSTN::TransferSupervision{},
                                            ACE_Time_Value(5)));
  EXPECT_EQ(state(), "DISCONNECTED");
  ASSERT_EQ(takeReports(), std::vector<int>{kReportedXferFailure});
  const auto* refusal = dynamic_cast<const PSTNBoardChannel::PSTN1ChannelXferFailureEvent*>(
      m_netIf->events.back().get());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->getFailure().getValue(), REJECT_CONN_FAILURE);
  ASSERT_TRUE(m_channel->dropCall());
  // Leaving DISCONNECTED hands the held event to the next state, so the queue is empty as soon as
  // dropCall() returns.
  EXPECT_EQ(m_channel->getEventQueueSize(), 0u);
  ASSERT_TRUE(runUntil("IDLE"));
  EXPECT_EQ(takeReports(), std::vector<int>{kReportedDropped});
  EXPECT_EQ(unexpected(), 0u);
}

TEST_F(DialogicCallStateTest, SecondDropIsUnexpectedWhileDroppingAndIgnoredWhileReleasing) {
  waiting();
  connected();
  dropConnected(nullptr);
  // The first drop is still waiting for its confirmation, so this one is logged as unexpected and
  // otherwise changes nothing.
  ASSERT_TRUE(m_channel->dropCall());
  EXPECT_EQ(unexpected(), 1u);
  ASSERT_TRUE(runUntil("RELEASING_CALL"));
  ASSERT_TRUE(m_channel->dropCall());
  // The count covers the whole test, so staying at 1 shows that the third request added no
  // warning.
  EXPECT_EQ(unexpected(), 1u);
  ASSERT_TRUE(runUntil("IDLE"));
  EXPECT_EQ(takeReports(), std::vector<int>{kReportedDropped});
}

// For the drop case the channel is already in DROPPING_CALL, so runUntil() takes no event and the
// confirmation stays unhandled. For the release cases it handles the drop's confirmation and stops
// before that of the release.
TEST_F(DialogicCallStateTest, UnconfirmedDropOrReleaseResetsTheLine) {
  const struct {
    const char* what;
    const char* waitingIn;
    bool refuseRelease;
    const char* warning;
  } cases[] = {{"drop", "DROPPING_CALL", false, "Timed-out in state DROPPING_CALL"},
               {"release", "RELEASING_CALL", false, "Timed-out waiting for GCEV_RELEASECALL in state RELEASING_CALL"},
               {"refused release", "RELEASING_CALL", true,
                "Timed-out waiting for GCEV_RELEASECALL in state RELEASING_CALL"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    waiting();
    const long crn = connected();
    // Has to be in place before the drop, since the release is requested on entering
    // RELEASING_CALL.
    if (c.refuseRelease) fail("gc_ReleaseCallEx", Fault{.error = EGC_UNSUPPORTED});
    dropConnected(nullptr);
    ASSERT_TRUE(runUntil(c.waitingIn));
    if (c.refuseRelease) {
      EXPECT_EQ(logged(ERROR, "ReleasingCallChannelState::entryAction(GCEV_DROPCALL): Error invoking ReleaseCallEx"),
                1u);
      // After a refused release the channel keeps its call reference, unlike the normal path,
      // where it is invalid by now.
      EXPECT_EQ(m_channel->getCRN().getValue(), crn);
    }
    // The same 120 seconds bound both the drop and the release.
    fireOnlyTimer(ACE_Time_Value(120));
    EXPECT_EQ(logged(WARN, c.warning), 1u);
    EXPECT_EQ(state(), "RESETTING_LINEDEV");
    ASSERT_TRUE(runUntil("IDLE"));
    EXPECT_EQ(takeReports(), std::vector<int>{kReportedDropped});
    if (c.refuseRelease) endCall(crn);
    m_log->clear();
  }
}

// Once the far end has gone the line goes quiet or sends its disconnect
// tone: expected while the call ends; any other line signal is not.
TEST_F(DialogicCallStateTest, LineSignalsWhileTheCallEnds) {
  // A tone the detector found, or a call-status event with its code.
  const auto lineSignal = [&](bool tone, int value) -> bool {
    METAEVENT meta{};
    // Both kinds of signal carry the same event type; the class of the event object built below
    // tells them apart.
    meta.evttype = TDX_CST;
    std::uint16_t code = static_cast<std::uint16_t>(value);
    // Points at a local variable, so the event has to be processed before the lambda returns.
    meta.evtdatap = &code;
    meta.evtlen = sizeof(code);
    const std::string name = m_channel->getName();
    if (!tone) return m_channel->processEvent(DialogicBoardSpecificEvent(name.c_str(), meta));
    return m_channel->processEvent(DialogicBoardSpecificToneEvent(name.c_str(), meta,
                                                                  static_cast<ToneDetector::ToneType>(value), 1, true));
  };
  // The disconnect tone is expected in both states. Silence starting or ending is expected during
  // the delayed drop, but silence starting in DISCONNECTED gives a warning. The other tone and the
  // digits warn wherever they are tried.
  const struct {
    const char* state;
    bool tone;
    int signal;
    std::size_t warnings;
  } cases[] = {{"DROPPING_CALL_DELAYED", true, ToneDetector::DISCONNECT_TONE, 0},
               {"DROPPING_CALL_DELAYED", false, DE_SILON, 0},
               {"DROPPING_CALL_DELAYED", false, DE_SILOF, 0},
               {"DROPPING_CALL_DELAYED", true, ToneDetector::POST_AMD_TONE, 1},
               {"DROPPING_CALL_DELAYED", false, DE_DIGITS, 1},
               {"DISCONNECTED", true, ToneDetector::DISCONNECT_TONE, 0},
               {"DISCONNECTED", false, DE_SILON, 1},
               {"DISCONNECTED", true, ToneDetector::POST_AMD_TONE, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.tone ? " tone " : " status ") + std::to_string(c.signal));
    waiting();
    if (std::string(c.state) == "DISCONNECTED") {
      offer(false, "CALL_OFFERED");
      ASSERT_TRUE(farEnd().hangup(16));
      ASSERT_TRUE(runUntil("DISCONNECTED"));
    } else {
      connected();
      // Without the pending delay the channel would go directly to DROPPING_CALL and miss the
      // state under test.
      m_channel->setDelayedHangupPending(true);
      dropConnected(nullptr);
    }
    ASSERT_EQ(state(), c.state);
    // Leaves the signal sent next as the sole source of the warnings counted.
    m_log->clear();
    ASSERT_TRUE(lineSignal(c.tone, c.signal));
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(unexpected(), c.warnings);
    // DISCONNECTED is left by the PSTN layer's drop, the delayed drop by the far end's hang-up,
    // which saves firing its timer.
    if (state() == "DISCONNECTED") ASSERT_TRUE(m_channel->dropCall());
    else ASSERT_TRUE(farEnd().hangup(16));
    ASSERT_TRUE(runUntil("IDLE"));
  }
}

TEST_F(DialogicCallStateTest, FinalStateIgnoresEverything) {
  // The device open must be set to fail before initialize(), since that call leads through OPENING
  // to the final state.
  fail("gc_OpenEx", Fault{.error = EGC_UNSUPPORTED});
  m_channel->initial().next = "OPENING";
  ASSERT_TRUE(m_channel->initialize());
  ASSERT_EQ(state(), "FINAL");
  EXPECT_EQ(logged(WARN, "Channel going to its final state."), 1u);
  takeReports();
  // The request returns true although it has no effect; the DEBUG line is the trace it leaves.
  EXPECT_TRUE(m_channel->answerCall());
  EXPECT_EQ(state(), "FINAL");
  EXPECT_TRUE(takeReports().empty());
  EXPECT_EQ(logged(DEBUG, "Final state, ignoring event "), 1u);
}

TEST_F(DialogicCallStateTest, AHangUpBeforeTheAnswerCompletesEndsTheCall) {
  waiting();
  offer(false, "CALL_OFFERED");
  // The hang-up and its checks are in the line fixture, which needs the channel's display name and
  // the name of its device.
  hangUpBeforeTheAnswerCompletes("B1-T1", "dtiB1T1");
}

}  // namespace
}  // namespace Quorvel
