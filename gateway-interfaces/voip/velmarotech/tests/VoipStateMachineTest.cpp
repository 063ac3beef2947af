/*
 * Drives the VoIP state machine base through a toy machine with two states and checks its logging,
 * deferral, timers, API events, end of call and per-call log file. An INVITE leads from WAITING to
 * TIMED, and a CANCEL or the timer leads back; an ACK that arrives in WAITING is queued and
 * replayed in TIMED. TimedState reports through references to ToyMachine's own members, which the
 * tests read or set. A machine is configured, given a call id and started before it takes events,
 * and done() ends its call. Fixture tests fire timers by hand, while the task test lets a short
 * real timer expire.
 */
#include <clocale>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/Assertion>
#include <quorvel/NoTimeoutState>
#include <quorvel/TimeoutState>

#include "VoipMediaTestSupport.h"
#include "VoipStateMachine.h"
#include "VoipTestTask.h"
#include "quorvel-testing/CallLogFiles.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ManualTimerScheduler.h"

namespace Quorvel::Testing {
namespace {

using ToyCallIf = std::shared_ptr<int>;
class ToyMachine;

// "WAITING": an INVITE moves to "TIMED"; an ACK is kept for later.
class WaitingState : public VoipNamedState<ToyCallIf>, public NoTimeoutState<VoipEvent> {
public:
  WaitingState(const ObjectWithLogger<CallLogger>& owner, VoipStateMachine<ToyCallIf>* machine)
      : VoipNamedState<ToyCallIf>(owner, machine) {}
  const char* getName() const override { return "WAITING"; }
  bool processEvent_i(const VoipEvent& event, std::string& next) override;
};

// "TIMED": its own timer and a CANCEL go back to "WAITING" (the timer calls
// `timedOut`); records the ACKs and the API events it takes. Like the
// plug-in's timed states, it reaches the timeout-state interface through
// VoipNamedState and through TimeoutState.
class TimedState : public VoipNamedState<ToyCallIf>, public TimeoutState<VoipEvent> {
public:
  // handled and timedOut are kept by reference, so they must live as long as the state takes
  // events. ToyMachine passes its own members.
  TimedState(const ObjectWithLogger<CallLogger>& owner, VoipStateMachine<ToyCallIf>* machine,
             const ACE_Time_Value& timeout, std::vector<std::string>& handled, std::function<void()>& timedOut)
      : VoipNamedState<ToyCallIf>(owner, machine),
        TimeoutState<VoipEvent>(timeout),
        m_handled(handled),
        m_timedOut(timedOut) {}
  const char* getName() const override { return "TIMED"; }
  bool processEvent_i(const VoipEvent& event, std::string& next) override {
    // Staying put is the default: next names this state unless a branch below overwrites it, as
    // CANCEL does.
    next = getName();
    if (event.getType() == EventType::eACK) {
      m_handled.push_back(event.getName());
    } else if (event.getType() == EventType::eCANCEL) {
      next = "WAITING";
    } else if (event.getType() == EventType::eAPI_STOP || event.getType() == EventType::eAPI_KILL) {
      m_handled.push_back(event.getName());
    } else {
      logUnexpectedEvent(event);
    }
    return true;
  }
  bool processTimeout_i(const TimeoutEvent* /*timeout*/, std::string& next) override {
    next = "WAITING";
    // Runs before the machine has acted on next, so a callback that looks at the current state
    // must not expect WAITING yet.
    if (m_timedOut) m_timedOut();
    return true;
  }

private:
  std::vector<std::string>& m_handled;
  // A reference, not a copy: a test assigns the callback after the machine has built this state,
  // and the state must still see it.
  std::function<void()>& m_timedOut;
};

bool WaitingState::processEvent_i(const VoipEvent& event, std::string& next) {
  next = getName();
  if (event.getType() == EventType::eINVITE) {
    next = "TIMED";
  } else if (event.getType() == EventType::eACK) {
    // Puts the ACK in the machine's queue, to be handed out again after a change of state; next
    // still names WAITING, so the ACK alone causes none.
    unprocessedEvent();
  } else if (event.getType() != EventType::eINVALID) {
    // Other types are logged and dropped, not queued. eINVALID is exempt because start() and the
    // restart use it as a placeholder event, which deserves no warning.
    logUnexpectedEvent(event);
  }
  return true;
}

class ToyMachine : public VoipStateMachine<ToyCallIf> {
public:
  explicit ToyMachine(const ACE_Time_Value& timeout = ACE_Time_Value(5))
      : VoipStateMachine<ToyCallIf>(Logger("quorvel.voip.StateMachine.Toy")) {
    // The names given here must match the strings the states write to next, since a transition is
    // requested by name.
    setInitialStateName("WAITING");
    setInitialState(StatePtr(new WaitingState(*this, this)));
    addState("TIMED", StatePtr(new TimedState(*this, this, timeout, handled, timedOut)));
  }
  bool start(TimerScheduler& scheduler) {
    // The scheduler is handed over before the first state is entered, so it is in place when TIMED
    // needs its timer.
    TimeoutStateMachine::initialize(&scheduler, this);
    // The number itself is irrelevant; a non-null call interface lets a test see that done()
    // clears it.
    setCallIf(std::make_shared<int>(7));
    return goToInitialState(VoipEvent(EventType::eINVALID));
  }
  std::vector<std::string> handled;
  std::function<void()> timedOut;
};

class RecordingNetIf : public VoipStateMachineOwner {
public:
  void stateMachineOutOfService(const VoipStateMachineNoT&) override { ++outOfService; }
  int outOfService = 0;
};

class VoipStateMachineTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The end-of-call message holds a "%c" date, whose layout follows the locale;
    // DoneRunsOncePerCall matches the C form.
    std::setlocale(LC_ALL, "C");
    m_machine.configure(TSHandle<ROConfiguration>(), &m_netIf);
    m_machine.setCallId("call-1");
    ASSERT_TRUE(m_machine.start(m_scheduler));
  }

  RecordingNetIf m_netIf;
  ManualTimerScheduler m_scheduler;
  // Declared last so that it is destroyed first, while the owner and the scheduler it was given
  // still exist.
  ToyMachine m_machine;
};

TEST_F(VoipStateMachineTest, EveryEventAndSipMessageIsLogged) {
  LogCapture log("quorvel.voip.StateMachine.Toy", DEBUG);
  LogCapture messages("quorvel.sip.message", DEBUG);
  ASSERT_TRUE(m_machine.processEvent(RequestEvent(EventType::eINVITE, inviteWith(""))));
  EXPECT_TRUE(anyMessageHas(log, DEBUG, "VoipStateMachine processing event eINVITE"));
  EXPECT_TRUE(anyMessageHas(log, DEBUG, "WAITING --> TIMED"));
  EXPECT_TRUE(anyMessageHas(messages, DEBUG, "Received SIP request:\nINVITE sip:bob@127.0.0.1 SIP/2.0"));
  // TIMED does not expect a response, yet the SIP text is logged and the event still counts as
  // processed.
  ASSERT_TRUE(m_machine.processEvent(SipResponseEvent(EventType::eSIP_RESPONSE, responseWith(180, "Ringing"))));
  EXPECT_TRUE(anyMessageHas(messages, DEBUG, "Received SIP response:\nSIP/2.0 180 Ringing"));
}

TEST_F(VoipStateMachineTest, AnUnexpectedEventIsLoggedAndChangesNothing) {
  ASSERT_TRUE(m_machine.processEvent(VoipEvent(EventType::eINVITE)));
  // Capturing starts only after the move to TIMED, so the single warning counted below belongs to
  // the BYE.
  LogCapture log("quorvel.voip.StateMachine.Toy", WARN);
  EXPECT_TRUE(m_machine.processEvent(VoipEvent(EventType::eBYE)));
  ASSERT_EQ(1U, log.messages(WARN).size());
  EXPECT_NE(std::string::npos, log.messages(WARN)[0].find("unexpected event (eBYE) in state TIMED. ignoring"));
  EXPECT_STREQ("TIMED", m_machine.getCurrentStateName());
}

TEST_F(VoipStateMachineTest, DeferredEventsReplayInArrivalOrder) {
  ASSERT_TRUE(m_machine.processEvent(VoipEvent(EventType::eACK)));
  ASSERT_TRUE(m_machine.processEvent(VoipEvent(EventType::eAPI_STOP)));  // unexpected in WAITING
  ASSERT_TRUE(m_machine.processEvent(VoipEvent(EventType::eACK)));
  EXPECT_EQ(2U, m_machine.getEventQueueSize());
  // The queue holds the two ACKs, as eAPI_STOP was dropped. Entering TIMED replays them, giving
  // two handled entries and an empty queue.
  ASSERT_TRUE(m_machine.processEvent(VoipEvent(EventType::eINVITE)));
  EXPECT_EQ((std::vector<std::string>{"eACK", "eACK"}), m_machine.handled);
  EXPECT_EQ(0U, m_machine.getEventQueueSize());
}

TEST_F(VoipStateMachineTest, TimersAndApiEvents) {
  ASSERT_TRUE(m_machine.processEvent(VoipEvent(EventType::eINVITE)));
  ASSERT_EQ(1U, m_scheduler.m_timers.size());
  // Another state's timer: the state stays.
  int other = 0;
  // Only the address may serve as the timer's identity here, because no TimeoutData lies behind
  // it.
  EXPECT_TRUE(m_machine.processTimeout(ACE_Time_Value::zero, reinterpret_cast<const TimeoutData*>(&other)));
  EXPECT_STREQ("TIMED", m_machine.getCurrentStateName());
  EXPECT_TRUE(m_machine.stop());
  EXPECT_TRUE(m_machine.kill());
  EXPECT_EQ((std::vector<std::string>{"eAPI_STOP", "eAPI_KILL"}), m_machine.handled);
  // Its own timer.
  EXPECT_TRUE(m_scheduler.fire(m_scheduler.m_timers.begin()->first));
  EXPECT_STREQ("WAITING", m_machine.getCurrentStateName());
}

// The machine finds TIMED's timer, which it reaches through the one
// timeout-state interface that TimeoutState shares, on every way out.
TEST_F(VoipStateMachineTest, EveryWayOutOfATimedStateCancelsItsTimer) {
  const std::vector<std::pair<const char*, std::function<bool(ToyMachine&)>>> waysOut = {
      {"an event", [](ToyMachine& machine) { return machine.processEvent(VoipEvent(EventType::eCANCEL)); }},
      {"a restart", [](ToyMachine& machine) { return machine.goToInitialState(VoipEvent(EventType::eINVALID)); }},
  };
  // Each pass must end in WAITING, or the next INVITE would not enter TIMED and start a new timer.
  for (const auto& [way, leave] : waysOut) {
    SCOPED_TRACE(way);
    ASSERT_TRUE(m_machine.processEvent(VoipEvent(EventType::eINVITE)));
    ASSERT_EQ(1U, m_scheduler.m_timers.size());
    // The counter runs on across passes, so each pass compares against its own starting value.
    const int cancelled = m_scheduler.m_iCancelled;
    ASSERT_TRUE(leave(m_machine));
    EXPECT_STREQ("WAITING", m_machine.getCurrentStateName());
    EXPECT_TRUE(m_scheduler.m_timers.empty());
    EXPECT_EQ(cancelled + 1, m_scheduler.m_iCancelled);
  }
}

// The same on a task, as the plug-in runs its machines: the timer is the
// task's own and reaches the machine on the task thread.
TEST(VoipStateMachineOnTask, TimersAndApiEventsOnTheTaskThread) {
  VoipTestTask task;
  RecordingNetIf netIf;
  // Zero seconds plus 20000 microseconds: the timer expires after 20 ms.
  ToyMachine machine(ACE_Time_Value(0, 20000));
  std::promise<void> timedOut;
  // A promise can be set only once, so a second expiry would throw here.
  machine.timedOut = [&timedOut] { timedOut.set_value(); };
  bool started = false;
  bool otherTimer = false;
  std::string state;
  // The whole lambda occupies the task thread, so the timer cannot be handled in between, and
  // state reads TIMED even if 20 ms pass meanwhile.
  ASSERT_TRUE(task.run([&] {
    machine.configure(TSHandle<ROConfiguration>(), &netIf);
    machine.setCallId("call-t");
    started = machine.start(task) && machine.processEvent(VoipEvent(EventType::eINVITE));
    int other = 0;
    otherTimer = machine.processTimeout(ACE_Time_Value::zero, reinterpret_cast<const TimeoutData*>(&other));
    state = machine.getCurrentStateName();
    machine.stop();
    machine.kill();
  }));
  EXPECT_TRUE(started);
  EXPECT_TRUE(otherTimer);
  EXPECT_EQ("TIMED", state);
  ASSERT_EQ(std::future_status::ready, timedOut.get_future().wait_for(std::chrono::seconds(5)));
  // The promise is set inside the timeout handler, before the move to WAITING. Reading the state
  // in a further job on the same thread waits for that move to finish.
  ASSERT_TRUE(task.run([&] {
    state = machine.getCurrentStateName();
    machine.done();
  }));
  EXPECT_EQ("WAITING", state);
  EXPECT_EQ((std::vector<std::string>{"eAPI_STOP", "eAPI_KILL"}), machine.handled);
  EXPECT_EQ(1, netIf.outOfService);
}

TEST_F(VoipStateMachineTest, DoneRunsOncePerCall) {
  RecordingEndpointFactory factory;
  // The leg is built on a factory local to this test, while the fixture's machine outlives it;
  // done() leaves the machine without a leg before the factory goes.
  m_machine.setSipLeg(new MediaOnlyLeg(factory));
  LogCapture log("quorvel.voip.StateMachine.Toy", INFO);
  m_machine.done();
  m_machine.done();
  EXPECT_EQ(1, m_netIf.outOfService);
  EXPECT_EQ(nullptr, m_machine.getCallIf());
  EXPECT_EQ(nullptr, m_machine.getSipLeg());
  ASSERT_EQ(1U, log.messages(INFO).size());
  // "%c" in the C locale: "Tue Dec 15 06:02:28 2026".
  EXPECT_TRUE(std::regex_search(log.messages(INFO)[0],
                                std::regex("sip call ended [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}$")))
      << log.messages(INFO)[0];
  // A new call id makes done() effective again, so the owner's count goes from 1 to 2.
  m_machine.setCallId("call-2");
  m_machine.done();
  EXPECT_EQ(2, m_netIf.outOfService);
}

// The machine's per-call log file: opened by setCallId, closed by done.
TEST(VoipStateMachineCallFile, OpenedBySetCallIdClosedByDone) {
  CallLogFiles files("quorvel.voip.StateMachine.Toy");
  ASSERT_TRUE(files.isConfigured());
  {
    ToyMachine machine;
    machine.setCallId("call-f");
    EXPECT_TRUE(std::filesystem::exists(files.file("call-f")));
    QUORVEL_INFO(machine.getLogger(), "during the call");
    // Logging through the same logger continues after this, but the file must no longer receive
    // it.
    machine.done();
    QUORVEL_INFO(machine.getLogger(), "after the call");
  }
  const std::string text = readFile(files.file("call-f"));
  EXPECT_NE(std::string::npos, text.find("during the call\n"));
  EXPECT_NE(std::string::npos, text.find("sip call ended "));
  EXPECT_EQ(std::string::npos, text.find("after the call"));
}

TEST_F(VoipStateMachineTest, WriteGivesTheSummary) {
  // WAITING defers the ACK, which gives the summary a queued event to list.
  ASSERT_TRUE(m_machine.processEvent(VoipEvent(EventType::eACK)));
  std::ostringstream text;
  // The summary includes the seconds since initialization, so the exact match counts on this
  // running right after SetUp.
  m_machine.write(text);
  EXPECT_EQ(
      "State machine for call call-1, Current state: WAITING, Unprocessed event queue size: 1, Event 0 in queue = "
      "eACK, Initialized 0 sec ago,, m_bDone=0",
      text.str());
}

}  // namespace
}  // namespace Quorvel::Testing
