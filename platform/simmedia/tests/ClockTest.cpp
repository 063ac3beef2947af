/*
 * Drives the simulation clock in its two modes. In the manual cases the test thread moves time
 * with advance(), and actions and tick handlers have run by the time that call returns, so the
 * expected traces are exact and need no lock. In the real cases the clock calls back on a thread
 * of its own, so results cross over through promises or a mutex with a condition variable, and the
 * waits for them are bounded.
 */
#include <condition_variable>
#include <future>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simmedia/Clock.h"

using qsim::Clock;
using qsim::Phase;

namespace {

// What ran, with the simulation time it ran at.
class ClockTrace {
public:
  explicit ClockTrace(Clock& clock) : m_clock(clock) {}
  // The stamp is read while the callback runs, so "b@10" also proves that now() shows the action's
  // due time and not the target of the advance() in progress.
  void note(const std::string& what) { m_events.push_back(what + "@" + std::to_string(m_clock.now())); }
  const std::vector<std::string>& events() const { return m_events; }

private:
  Clock& m_clock;
  std::vector<std::string> m_events;
};

}  // namespace

TEST(ManualClock, RunsActionsInTimeOrderWithTiesInSchedulingOrderBetweenTheTicks) {
  Clock clock(Clock::Mode::Manual);
  ClockTrace trace(clock);
  clock.addTickHandler(Phase::Produce, [&](int64_t) { trace.note("tick"); });
  // Scheduled first but due last: order must come from the due time. The two actions at 10 tie and
  // keep the order they were scheduled in.
  clock.schedule(30, [&] { trace.note("a"); });
  clock.schedule(10, [&] { trace.note("b"); });
  clock.schedule(10, [&] { trace.note("c"); });
  // Due with a tick: the action runs first, so what it starts is in that tick.
  clock.schedule(20, [&] { trace.note("d"); });
  clock.advance(45);
  EXPECT_EQ(trace.events(), (std::vector<std::string>{"b@10", "c@10", "d@20", "tick@20", "a@30", "tick@40"}));
  // Time ends at the target, 45, not at the last event, 40. Ticks fall at 20 and 40, hence two.
  EXPECT_EQ(clock.now(), 45);
  EXPECT_EQ(clock.ticks(), 2u);
}

TEST(ManualClock, AdvancingInSmallStepsGivesTheSameOrder) {
  Clock clock(Clock::Mode::Manual);
  ClockTrace trace(clock);
  clock.addTickHandler(Phase::Consume, [&](int64_t now) { trace.note("tick" + std::to_string(now)); });
  clock.schedule(25, [&] { trace.note("x"); });
  // Nine steps of 5 reach 45, and no step is as long as a tick, so the clock must carry its place
  // in the tick from call to call.
  for (int i = 0; i < 9; ++i) clock.advance(5);
  EXPECT_EQ(trace.events(), (std::vector<std::string>{"tick20@20", "x@25", "tick40@40"}));
}

TEST(ManualClock, RunsTheTickPhasesInOrderAndHandlersInRegistrationOrder) {
  Clock clock(Clock::Mode::Manual);
  std::vector<std::string> order;
  // Registered against the phase order, so a clock that merely kept registration order would fail.
  clock.addTickHandler(Phase::Consume, [&](int64_t) { order.push_back("consume"); });
  clock.addTickHandler(Phase::Process, [&](int64_t) { order.push_back("process"); });
  clock.addTickHandler(Phase::Produce, [&](int64_t) { order.push_back("produce1"); });
  clock.addTickHandler(Phase::Produce, [&](int64_t) { order.push_back("produce2"); });
  clock.advance(20);
  EXPECT_EQ(order, (std::vector<std::string>{"produce1", "produce2", "process", "consume"}));
}

TEST(ManualClock, CancelledAndRemovedWorkDoesNotRun) {
  Clock clock(Clock::Mode::Manual);
  int ran = 0;
  int ticks = 0;
  const auto cancelled = clock.schedule(10, [&] { ++ran; });
  // Adds 10 where the cancelled action adds 1, so the sum tells which ran: 10 is this one alone,
  // 11 would be both.
  const auto kept = clock.schedule(10, [&] { ran += 10; });
  EXPECT_TRUE(clock.cancel(cancelled));
  const auto handler = clock.addTickHandler(Phase::Produce, [&](int64_t) { ++ticks; });
  clock.advance(20);
  EXPECT_EQ(ran, 10);
  // An action that has already run can no longer be cancelled.
  EXPECT_FALSE(clock.cancel(kept));
  clock.removeTickHandler(handler);
  // Passes the ticks at 40 and 60; a handler still registered would bring the count to 3.
  clock.advance(40);
  EXPECT_EQ(ticks, 1);
}

TEST(ManualClock, AnActionMayScheduleMoreAtTheSameInstant) {
  Clock clock(Clock::Mode::Manual);
  ClockTrace trace(clock);
  clock.addTickHandler(Phase::Produce, [&](int64_t) { trace.note("tick"); });
  clock.schedule(20, [&] {
    trace.note("first");
    // A delay of 0 is due at 20 as well, and still runs ahead of the tick at 20.
    clock.schedule(0, [&] { trace.note("second"); });
  });
  clock.advance(20);
  EXPECT_EQ(trace.events(), (std::vector<std::string>{"first@20", "second@20", "tick@20"}));
  clock.schedule(0, [&] { trace.note("now"); });
  // Runs what is due without moving time, so the stamp stays at 20.
  clock.runDue();
  EXPECT_EQ(trace.events().back(), "now@20");
}

TEST(RealClock, RunsTicksAndActionsOnItsEngineThread) {
  Clock clock(Clock::Mode::Real);
  std::promise<std::string> tickThread;
  std::once_flag once;
  clock.addTickHandler(Phase::Produce, [&](int64_t) {
    // Ticks repeat, and a second set_value() on the same promise would throw on the engine thread.
    std::call_once(once, [&] {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      tickThread.set_value(name);
    });
  });
  std::promise<int64_t> actionTime;
  clock.schedule(30, [&] { actionTime.set_value(clock.now()); });
  auto tick = tickThread.get_future();
  auto action = actionTime.get_future();
  ASSERT_EQ(tick.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(tick.get(), "qsim-engine");
  ASSERT_EQ(action.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // On real time an action may run late but not early, so only the lower bound is checked.
  EXPECT_GE(action.get(), 30);
  EXPECT_THROW(clock.advance(20), std::logic_error);
}

TEST(RealClock, RemovingAHandlerWaitsForTheTickThatRunsIt) {
  Clock clock(Clock::Mode::Real);
  std::mutex mutex;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;
  bool after = false;
  const auto id = clock.addTickHandler(Phase::Consume, [&](int64_t) {
    std::unique_lock<std::mutex> lock(mutex);
    if (after) ADD_FAILURE() << "handler ran after its removal";
    inside = true;
    cv.notify_all();
    // Holds the tick open until the test sets `release`. The wait gives up the mutex meanwhile,
    // which lets the test thread take it.
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
  }
  // The removal blocks while the handler is inside its tick, so it needs its own thread: this one
  // still has to set `release`.
  auto removal = std::async(std::launch::async, [&] {
    clock.removeTickHandler(id);
    std::lock_guard<std::mutex> guard(mutex);
    after = true;
  });
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Changed under the mutex, so the handler cannot miss the wake-up between testing the flag and
    // going to sleep.
    release = true;
  }
  cv.notify_all();
  removal.get();
  std::lock_guard<std::mutex> guard(mutex);
  EXPECT_TRUE(after);
}
