#include <gtest/gtest.h>

#include "StateMachineTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

ACE_Time_Value seconds(long s) { return ACE_Time_Value(s); }

// Two timeout states A (1s) and B (2s), a state without a timer N, and
// C whose entry hands on to A. A's timeout leads to B.
class TimeoutStateMachineTest : public ::testing::Test {
protected:
  TimeoutStateMachineTest() {
    m_pA = timeoutState({"A", &m_trace, "", {{"toB", "B"}, {"toN", "N"}, {"toC", "C"}}, {}, {}, "B"}, seconds(1));
    m_pB = timeoutState({"B", &m_trace, "", {{"toA", "A"}}, {}, {}, "", "N"}, seconds(2));
    m_pC = timeoutState({"C", &m_trace, "A"}, seconds(3));
    m_machine.setInitialStateName("A");
    m_machine.setInitialState(m_pA);
    m_machine.addState("B", m_pB);
    m_machine.addState("C", m_pC);
    m_machine.addState("N", CountedObjPtr<ScriptNoTimeoutState, ReferenceCount>(
                                new ScriptNoTimeoutState({"N", &m_trace, "", {{"toA", "A"}}})));
    EXPECT_TRUE(m_machine.initialize(&m_scheduler, &m_machine));
  }
  ~TimeoutStateMachineTest() override { m_machine.reset(); }   // states cancel while the scheduler lives

  static CountedObjPtr<ScriptTimeoutState, ReferenceCount> timeoutState(Script script, const ACE_Time_Value& t) {
    return CountedObjPtr<ScriptTimeoutState, ReferenceCount>(new ScriptTimeoutState(std::move(script), t));
  }
  bool send(const char* name) { return m_machine.processEvent(TestEvent(name)); }
  long onlyTimer() const {
    EXPECT_EQ(1u, m_scheduler.m_timers.size());
    return m_scheduler.m_timers.empty() ? -1 : m_scheduler.m_timers.begin()->first;
  }

  ManualTimerScheduler m_scheduler;
  Trace m_trace;
  TestTimeoutMachine m_machine;
  CountedObjPtr<ScriptTimeoutState, ReferenceCount> m_pA, m_pB, m_pC;
};

TEST_F(TimeoutStateMachineTest, TimerIsArmedOnlyWhenTheStateStays) {
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  const long timerA = onlyTimer();
  EXPECT_EQ(seconds(1), m_scheduler.m_delays[timerA]);

  // C hands on to A at once: C arms nothing, A is armed afresh.
  ASSERT_TRUE(send("toC"));
  EXPECT_STREQ("A", m_machine.getCurrentStateName());
  const long timerA2 = onlyTimer();
  EXPECT_NE(timerA, timerA2);
  EXPECT_EQ(seconds(1), m_scheduler.m_delays[timerA2]);
  EXPECT_FALSE(m_pC->isPending());
}

TEST_F(TimeoutStateMachineTest, OwnTimeoutIsDeliveredAndNotRearmedOnStay) {
  LogCapture log("quorvel.thread.TimeoutState");
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  ASSERT_TRUE(m_scheduler.fire(onlyTimer()));
  EXPECT_STREQ("B", m_machine.getCurrentStateName());
  EXPECT_TRUE(log.contains(DEBUG, "got a timeout in state A. Event : TIMEOUT"));
  EXPECT_FALSE(m_pA->isPending());
  EXPECT_TRUE(m_pB->isPending());
}

// Every way out of a state cancels its timer: an ordinary event, another
// state's late timeout, a restart.
TEST_F(TimeoutStateMachineTest, TimerIsCancelledOnEveryExit) {
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  ASSERT_TRUE(send("toB"));   // by processEvent_i
  EXPECT_FALSE(m_pA->isPending());
  const long timerB = onlyTimer();

  // A timeout of A (its own was cancelled) reaching B: B leaves for N on
  // another state's timeout, and its timer goes too.
  TestTimeoutEvent lateOfA(ACE_Time_Value::zero, static_cast<const TimeoutData*>(m_pA.get()));
  ASSERT_TRUE(m_machine.processEvent(lateOfA));
  EXPECT_STREQ("N", m_machine.getCurrentStateName());
  EXPECT_EQ(0u, m_scheduler.m_timers.count(timerB));
  EXPECT_FALSE(m_pB->isPending());

  ASSERT_TRUE(send("toA"));
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("restart")));   // cancels A's, re-arms it
  EXPECT_EQ(1u, m_scheduler.m_timers.size());
  EXPECT_TRUE(m_pA->isPending());
}

// The fixture's states leave out the base's exit action: leaving still
// cancels, so coming back arms one fresh timer and no early timeout is left.
TEST_F(TimeoutStateMachineTest, ReturningToAStateArmsExactlyOneFreshTimer) {
  LogCapture log("quorvel.thread.TimeoutState");
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  const long first = onlyTimer();
  ASSERT_TRUE(send("toB"));
  EXPECT_EQ(0u, m_scheduler.m_timers.count(first));
  EXPECT_FALSE(m_pA->isPending());

  ASSERT_TRUE(send("toA"));
  const long second = onlyTimer();
  EXPECT_NE(first, second);
  EXPECT_EQ(seconds(1), m_scheduler.m_delays[second]);
  EXPECT_TRUE(log.messages(ERROR).empty());   // no timer armed over a pending one

  m_trace.clear();
  ASSERT_TRUE(m_scheduler.fire(second));
  EXPECT_EQ((Trace{"A:own-timeout", "A-exit", "B-entry"}), m_trace);
  EXPECT_STREQ("B", m_machine.getCurrentStateName());
}

TEST_F(TimeoutStateMachineTest, StaleTimeoutIsNeverDelivered) {
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  // The timer fires but its expiry is still on its way when A is left.
  ManualTimerScheduler::Timer late = m_scheduler.take(onlyTimer());
  ASSERT_TRUE(send("toN"));
  m_trace.clear();
  EXPECT_TRUE(late.m_pProcessor->processTimeout(ACE_Time_Value::zero, late.m_pData));
  EXPECT_TRUE(m_trace.empty());
  EXPECT_STREQ("N", m_machine.getCurrentStateName());
}

TEST_F(TimeoutStateMachineTest, OtherTimeoutsStayByDefault) {
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  ASSERT_TRUE(send("toN"));
  TestTimeoutEvent foreign(ACE_Time_Value::zero, static_cast<const TimeoutData*>(m_pB.get()));
  m_trace.clear();
  EXPECT_TRUE(m_machine.processEvent(foreign));
  EXPECT_EQ((Trace{"N:other-timeout"}), m_trace);
  EXPECT_STREQ("N", m_machine.getCurrentStateName());
}

TEST(TimeoutStateMachineInitTest, NullSchedulerOrProcessorArmsNothing) {
  ManualTimerScheduler scheduler;
  Trace trace;
  TestTimeoutMachine machine;
  machine.setInitialStateName("A");
  machine.setInitialState(CountedObjPtr<ScriptTimeoutState, ReferenceCount>(
      new ScriptTimeoutState({"A", &trace}, ACE_Time_Value(1))));
  EXPECT_FALSE(machine.initialize(&scheduler, nullptr));
  EXPECT_FALSE(machine.initialize(nullptr, &machine));
  ASSERT_TRUE(machine.goToInitialState(TestEvent("start")));
  EXPECT_TRUE(scheduler.m_timers.empty());
}

TEST(TimeoutStateMachineInitTest, StateWithoutTimeoutArmsNothing) {
  ManualTimerScheduler scheduler;
  Trace trace;
  TestTimeoutMachine machine;
  machine.setInitialStateName("A");
  machine.setInitialState(CountedObjPtr<ScriptTimeoutState, ReferenceCount>(
      new ScriptTimeoutState({"A", &trace}, ACE_Time_Value::max_time)));
  ASSERT_TRUE(machine.initialize(&scheduler, &machine));
  ASSERT_TRUE(machine.goToInitialState(TestEvent("start")));
  EXPECT_TRUE(scheduler.m_timers.empty());
  machine.reset();
}

// A final state may have no state object: handing the scheduler to every
// state and restarting from the final state both pass it by.
TEST(TimeoutStateMachineInitTest, AFinalStateWithoutObjectIsPassedBy) {
  ManualTimerScheduler scheduler;
  Trace trace;
  TestTimeoutMachine machine;
  machine.setInitialStateName("A");
  machine.setInitialState(CountedObjPtr<ScriptTimeoutState, ReferenceCount>(
      new ScriptTimeoutState({"A", &trace, "", {{"end", "F"}}}, ACE_Time_Value(1))));
  machine.addFinalState("F", TestTimeoutMachine::StatePtr());
  ASSERT_TRUE(machine.initialize(&scheduler, &machine));
  ASSERT_TRUE(machine.goToInitialState(TestEvent("start")));
  machine.processEvent(TestEvent("end"));
  ASSERT_TRUE(machine.isInFinalState());
  EXPECT_TRUE(scheduler.m_timers.empty());
  ASSERT_TRUE(machine.initialize(&scheduler, &machine));
  ASSERT_TRUE(machine.goToInitialState(TestEvent("again")));
  EXPECT_STREQ("A", machine.getCurrentStateName());
  EXPECT_EQ(1u, scheduler.m_timers.size());
  machine.reset();
}

}  // namespace
