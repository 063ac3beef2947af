/*
 * Checks that one task can be shared by several users through an adapter that counts them, so that
 * the first start and the last stop or kill reach the task. A CountingTask beneath the adapter
 * counts the calls that get through and can hold a start or a wait at a gate. Threaded tests wait
 * for the "entered" gate, add a second thread, open the "release" gate and join both before
 * reading results. Where the second thread may arrive early or late, the checks accept both
 * orders.
 */
#include <quorvel/SharedTaskImpl>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "TaskTestSupport.h"

using Quorvel::ERROR;
using Quorvel::LimitedObjPtr;
using Quorvel::ManageableTask;
using Quorvel::SharedTaskAdapter;
using Quorvel::Task;
using Quorvel::TaskStateObserver;
using Quorvel::Testing::Gate;
using Quorvel::Testing::LogCapture;

namespace {

// An underlying task that counts the calls it gets; its start and its wait
// can be held at a gate.
class CountingTask : public ManageableTask {
public:
  bool start() override {
    // Decided on entry, before the gate can hold the call. With failedStarts at 1 the first start
    // fails and the second succeeds.
    const bool fail = ++starts <= failedStarts;
    // Opened before the hold, so a test that has waited for it knows that the call is inside the
    // task.
    startEntered.open();
    if (holdStart) startRelease.wait();
    return !fail;
  }
  bool stop() override { return ++stops, true; }
  bool kill() override { return ++kills, true; }
  bool waitUntilDone() override {
    ++waits;
    waitEntered.open();
    if (holdWait) waitRelease.wait();
    return true;
  }
  Task::State getTaskState() const override { return Task::STOPPED_STATE; }
  const char* getTaskName() const override { return "counting"; }
  bool addTaskStateObserver(LimitedObjPtr<TaskStateObserver>, Task::State& current) override {
    current = Task::STOPPED_STATE;
    return ++observerCalls, true;
  }
  bool removeTaskStateObserver(LimitedObjPtr<TaskStateObserver>) override { return ++observerCalls, true; }

  std::atomic<int> starts{0}, stops{0}, kills{0}, waits{0}, observerCalls{0};
  int failedStarts = 0;   // the first ones fail
  // Plain flags: the tests change them before their threads start or after they are joined.
  bool holdStart = false;
  bool holdWait = false;
  Gate startEntered, startRelease, waitEntered, waitRelease;
};

TEST(SharedTask, OnlyTheFirstStartAndTheLastStopReachTheTask) {
  CountingTask task;
  // The second argument false means that the last stop does not wait for the task, so
  // waitUntilDone() is called separately.
  SharedTaskAdapter<CountingTask> shared(&task, false);
  EXPECT_EQ(shared.getTask(), &task);
  EXPECT_TRUE(shared.start());
  EXPECT_TRUE(shared.start());
  EXPECT_EQ(task.starts, 1);
  EXPECT_TRUE(shared.stop());
  EXPECT_EQ(task.stops, 0);
  // A kill gives up a use just as a stop does. Two starts and one stop leave one user, so this
  // call is the last and reaches the task as a kill.
  EXPECT_TRUE(shared.kill());
  EXPECT_EQ(task.kills, 1);
  EXPECT_TRUE(shared.waitUntilDone());
  EXPECT_EQ(task.waits, 1);
  // Down again: the next start is a first start.
  EXPECT_TRUE(shared.start());
  EXPECT_EQ(task.starts, 2);
  EXPECT_TRUE(shared.stop());
  EXPECT_TRUE(shared.waitUntilDone());
}

TEST(SharedTask, CountingRulesAreEnforced) {
  CountingTask task;
  SharedTaskAdapter<CountingTask> shared(&task, true);
  LogCapture capture("quorvel.thread.SharedTask", ERROR);
  EXPECT_TRUE(shared.stop());   // no user, not running: nothing to do
  EXPECT_TRUE(shared.start());
  Task::State current;
  // Observers are refused while the task has a user, and the call does not get through to it.
  // After the last stop the same call is passed on.
  EXPECT_FALSE(shared.addTaskStateObserver(nullptr, current));
  EXPECT_FALSE(shared.removeTaskStateObserver(nullptr));
  EXPECT_EQ(task.observerCalls, 0);
  EXPECT_TRUE(shared.stop());   // the last stop, waiting for the task
  EXPECT_EQ(task.waits, 1);
  EXPECT_TRUE(shared.addTaskStateObserver(nullptr, current));
  EXPECT_EQ(task.observerCalls, 1);
  // One message for each of the two refused observer calls; the stop without a user logs nothing.
  EXPECT_EQ(capture.messages().size(), 2U);
}

TEST(SharedTask, AStartDuringTheLastStopWaitsAndStartsAgain) {
  CountingTask task;
  task.holdWait = true;
  SharedTaskAdapter<CountingTask> shared(&task, true);
  ASSERT_TRUE(shared.start());
  std::atomic<bool> stopped{false};
  std::thread stopper([&] { stopped = shared.stop(); });
  // From here the last stop is under way and held in its wait for the task.
  ASSERT_TRUE(task.waitEntered.wait());
  std::atomic<bool> restarted{false};
  std::thread starter([&] { restarted = shared.start(); });
  EXPECT_EQ(task.starts, 1);   // still held by the stop
  task.waitRelease.open();
  stopper.join();
  starter.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(restarted);
  EXPECT_EQ(task.starts, 2);
  task.holdWait = false;
  EXPECT_TRUE(shared.stop());
}

TEST(SharedTask, OneOfTwoWaitersDoesTheRealWait) {
  CountingTask task;
  task.holdWait = true;
  SharedTaskAdapter<CountingTask> shared(&task, false);
  ASSERT_TRUE(shared.start());
  ASSERT_TRUE(shared.stop());
  std::atomic<bool> first{false};
  std::thread waiter([&] { first = shared.waitUntilDone(); });
  // The first waiter is now inside the task's wait. The other thread joins it or arrives after it
  // has finished, and in both cases the task must see a single wait.
  ASSERT_TRUE(task.waitEntered.wait());
  std::atomic<bool> second{false};
  std::thread other([&] { second = shared.waitUntilDone(); });
  task.waitRelease.open();
  waiter.join();
  other.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(task.waits, 1);
}

TEST(SharedTask, AFailedStartFailsItsWaitersAndLeavesTheTaskStopped) {
  CountingTask task;
  task.holdStart = true;
  task.failedStarts = 1;
  SharedTaskAdapter<CountingTask> shared(&task, false);
  // Starts out as the opposite of the expected result, so the check below proves that the thread
  // stored its answer.
  std::atomic<bool> firstResult{true};
  std::thread first([&] { firstResult = shared.start(); });
  ASSERT_TRUE(task.startEntered.wait());
  std::atomic<bool> secondResult{false};
  std::thread second([&] { secondResult = shared.start(); });
  task.startRelease.open();
  first.join();
  second.join();
  EXPECT_FALSE(firstResult);
  // A second start that waited on the failed one fails with it without
  // touching the task; one that came after it is a first start again.
  EXPECT_EQ(task.starts, secondResult ? 2 : 1);
  // Brings both orders to the same point: the task started by its second call, with one user.
  if (!secondResult) {
    EXPECT_TRUE(shared.start());
  }
  EXPECT_EQ(task.starts, 2);
  EXPECT_TRUE(shared.stop());
  // One stop is enough to reach the task, so the failed start has left no user behind in the
  // count.
  EXPECT_EQ(task.stops, 1);
  EXPECT_TRUE(shared.waitUntilDone());
}

}  // namespace
