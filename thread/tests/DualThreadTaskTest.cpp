#include <quorvel/DualThreadTaskImpl>
#include <quorvel/OS>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <ace/Reactor.h>
#include <ace/Thread_Manager.h>
#include <log4cplus/consoleappender.h>

#include <gtest/gtest.h>

#include "TaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

using DualThreadTask = RunningTask<DualThreadTaskImpl>;

const char* const s_szTaskLogger = "quorvel.thread.DualThreadTaskImpl";

// Whether the kernel still knows a thread of this process.
bool threadAlive(unsigned long threadId) {
  return std::filesystem::exists("/proc/self/task/" + std::to_string(threadId));
}

// A joined thread's kernel task may linger for a moment after the join.
bool threadEnds(unsigned long threadId) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  while (threadAlive(threadId)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs a request on the task and waits for it.
template <class Body>
bool runOnTask(ManageableTaskImplBase& task, Body body) {
  Gate done;
  task.enqueue(newMO([&] {
                 body();
                 done.open();
               }),
               "runOnTask");
  return done.wait();
}

// A plain reactor timer: records the thread that dispatches it.
class ThreadRecorder : public ACE_Event_Handler {
public:
  int handle_timeout(const ACE_Time_Value&, const void*) override {
    thread = OS::getCurrentThreadId();
    fired.open();
    return 0;
  }
  std::atomic<unsigned long> thread{0};
  Gate fired;
};

// The thread that runs the task's reactor, seen from a timer of its own;
// the recorder outlives the task.
unsigned long reactorThreadOf(DualThreadTaskImpl& task, ThreadRecorder& recorder) {
  if (task.getReactor()->schedule_timer(&recorder, nullptr, ACE_Time_Value::zero) == -1) return 0;
  return recorder.fired.wait() ? recorder.thread.load() : 0;
}

}  // namespace

TEST(DualThreadTask, RequestsRunOnTheTaskThreadAndTimersFireOnTheReactorThread) {
  ThreadRecorder recorder;
  DualThreadTask task("dual");
  LogCapture capture(s_szTaskLogger, DEBUG);
  ASSERT_TRUE(task.startAndWaitRunning());
  const Fallible<unsigned long> taskThread = task.getThreadT(0);
  ASSERT_TRUE(taskThread.valid());
  EXPECT_FALSE(task.getThreadT(1).valid());

  unsigned long requestThread = 0;
  ASSERT_TRUE(runOnTask(task, [&] { requestThread = OS::getCurrentThreadId(); }));
  EXPECT_EQ(requestThread, taskThread.getValue());

  const unsigned long reactorThread = reactorThreadOf(task, recorder);
  ASSERT_TRUE(task.getReactorThreadT().valid());
  EXPECT_EQ(reactorThread, task.getReactorThreadT().getValue());
  EXPECT_NE(reactorThread, taskThread.getValue());

  EXPECT_TRUE(capture.contains(DEBUG, "Task dual has thread id " + std::to_string(taskThread.getValue())));
  EXPECT_TRUE(capture.contains(
      DEBUG, "DualThreadTaskImpl::ReactorTask dual has thread id " + std::to_string(reactorThread)));

  expectTimersRunOnTheTaskThread(task);

  ASSERT_TRUE(task.stopAndWait());
  EXPECT_FALSE(task.getThreadT(0).valid());
  EXPECT_FALSE(task.getReactorThreadT().valid());
}

TEST(DualThreadTask, BothThreadsRunOnTheTasksThreadManager) {
  ACE_Thread_Manager manager;
  ThreadRecorder recorder;
  DualThreadTask task("managed");
  task.setThreadManager(&manager);
  ASSERT_TRUE(task.startAndWaitRunning());
  ASSERT_NE(reactorThreadOf(task, recorder), 0u);
  EXPECT_EQ(manager.count_threads(), 2u);
  ASSERT_TRUE(task.stopAndWait());
  EXPECT_EQ(manager.count_threads(), 0u);
}

namespace {

// Completes its stop itself, as a task with stop work does.
class SelfStoppingTask : public DualThreadTask {
public:
  using DualThreadTask::DualThreadTask;
  void handleMOCallStop() override { stopCompleted(); }
};

}  // namespace

// However the run ends, both threads end; the task then runs again, with a
// working reactor.
TEST(DualThreadTask, StopAndKillEndBothThreadsAndTheTaskRunsAgain) {
  struct Case {
    const char* name;
    bool selfStopping;
    bool (*end)(ManageableTaskImplBase&);
  };
  const Case cases[] = {
      {"stop completed by the task", true, [](ManageableTaskImplBase& t) { return t.stop(); }},
      {"stop through the default kill", false, [](ManageableTaskImplBase& t) { return t.stop(); }},
      {"kill", false, [](ManageableTaskImplBase& t) { return t.kill(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::list<ThreadRecorder> recorders;
    std::unique_ptr<DualThreadTask> task(c.selfStopping ? new SelfStoppingTask("ending")
                                                        : new DualThreadTask("ending"));
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      ASSERT_TRUE(task->startAndWaitRunning());
      const unsigned long taskThread = task->getThreadT(0).getValue();
      const unsigned long reactorThread = reactorThreadOf(*task, recorders.emplace_back());
      ASSERT_TRUE(threadAlive(taskThread));
      ASSERT_TRUE(threadAlive(reactorThread));
      EXPECT_EQ(task->getReactorThreadT().getValue(), reactorThread);

      CountingProcessor::Counts counts;
      ASSERT_NE(task->scheduleTimer(new CountingProcessor(counts), nullptr, msec(1), ACE_Time_Value::zero, 0), -1);
      ASSERT_TRUE(counts.deleted.wait());
      EXPECT_EQ(counts.callsBeforeDeletion, 1);
      EXPECT_EQ(counts.lastThread, taskThread);

      ASSERT_TRUE(c.end(*task));
      ASSERT_TRUE(task->waitUntilDone());
      EXPECT_EQ(task->getTaskState(), Task::STOPPED_STATE);
      EXPECT_TRUE(threadEnds(taskThread));
      EXPECT_TRUE(threadEnds(reactorThread));
      EXPECT_FALSE(task->getReactorThreadT().valid());
    }
    const std::vector<Task::State> cycle = {Task::STARTING_STATE, Task::RUNNING_STATE, Task::STOPPING_STATE,
                                            Task::STOPPED_STATE};
    std::vector<Task::State> twice = cycle;
    twice.insert(twice.end(), cycle.begin(), cycle.end());
    EXPECT_EQ(task->waiter().states(), twice);
  }
}

TEST(DualThreadTask, RequestsLeftWhenTheLoopEndsAreDeletedUnexecuted) {
  struct Case {
    const char* name;
    bool (*end)(ManageableTaskImplBase&);
  };
  const Case cases[] = {
      {"stop completed",
       [](ManageableTaskImplBase& t) {
         return t.enqueue(new FunctionMO([] { return MOCALL_STOP_COMPLETED; }), "end");
       }},
      {"kill", [](ManageableTaskImplBase& t) { return t.kill(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DualThreadTask task("leftovers");
    std::atomic<int> ran{0};
    std::atomic<int> deletions{0};
    ASSERT_TRUE(c.end(task));
    for (int i = 0; i < 3; ++i) task.enqueue(newMO([&ran] { ++ran; }, &deletions), "left");
    ASSERT_TRUE(task.start());
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_EQ(task.getTaskState(), Task::STOPPED_STATE);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(deletions, 3);
  }
}

// A kill that finds the queue full while the reactor thread waits to post
// an expiry: the join of the reactor thread does not wait for room.
TEST(DualThreadTask, KillWithAFullQueueDoesNotWaitForTheReactorThreadsPost) {
  LogCapture capture("quorvel.thread.ManageableTaskImplBase.MessageQueue", WARN);
  const std::string waitsForRoom = "full : task queue is full, high_watermark=16384 byte(s)";

  // Waits, inside its kill, until the reactor thread waits for room again.
  struct WaitingTask : DualThreadTask {
    using DualThreadTask::DualThreadTask;
    void handleMOCallKill() override {
      DualThreadTask::handleMOCallKill();
      waitedAgain = capture->waitFor(WARN, *waitsForRoom);
    }
    LogCapture* capture = nullptr;
    const std::string* waitsForRoom = nullptr;
    std::atomic<bool> waitedAgain{false};
  } task("full");
  task.capture = &capture;
  task.waitsForRoom = &waitsForRoom;
  ASSERT_TRUE(task.startAndWaitRunning());

  const int capacity = static_cast<int>(ManageableTaskImplBase::MessageQueue::s_uiWatermark / 8);
  std::atomic<int> deletions{0};
  {
    Blocker blocker(task);
    ASSERT_TRUE(task.kill());
    for (int i = 1; i < capacity; ++i) task.enqueue(newMO([] {}, &deletions), "filler");
    CountingProcessor::Counts counts;
    ASSERT_NE(task.scheduleTimer(new CountingProcessor(counts), nullptr, msec(1), msec(1), 0), -1);
    ASSERT_TRUE(capture.waitFor(WARN, waitsForRoom));
    capture.clear();   // the reactor thread waits until the kill is taken out
    blocker.release();
    ASSERT_TRUE(task.waiter().waitFor(Task::STOPPED_STATE));
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_TRUE(task.waitedAgain);
    EXPECT_EQ(counts.calls, 0);
    EXPECT_EQ(counts.deletions, 1);
  }
  EXPECT_EQ(deletions, capacity - 1);
}

namespace {

class RefusingTask : public DualThreadTask {
public:
  using DualThreadTask::DualThreadTask;
  bool continueSVC() override { return !refuse; }
  std::atomic<bool> refuse{false};
};

}  // namespace

// The loop ends at once; the reactor thread runs on until the task is
// destroyed, which ends it.
TEST(DualThreadTask, ContinueSVCEndsOnlyTheTaskThread) {
  ThreadRecorder recorder;
  unsigned long reactorThread = 0;
  {
    RefusingTask task("refusing");
    ASSERT_TRUE(task.startAndWaitRunning());
    task.refuse = true;
    task.enqueue(newMO([] {}), "wake-up");   // the loop asks again after it
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_EQ(task.getTaskState(), Task::STOPPED_STATE);

    reactorThread = reactorThreadOf(task, recorder);
    ASSERT_NE(reactorThread, 0u);
    EXPECT_EQ(reactorThread, task.getReactorThreadT().getValue());
    EXPECT_TRUE(threadAlive(reactorThread));
  }
  EXPECT_TRUE(threadEnds(reactorThread));
}

// Destroyed as soon as its loop has ended, the task may find its reactor
// thread still starting: that thread no longer reads the task, whose
// destruction has begun (ThreadSanitizer sees the read otherwise).
TEST(DualThreadTask, ATaskWhoseLoopEndsAtOnceIsDestroyedWhileItsReactorThreadStarts) {
  for (int round = 0; round < 20; ++round) {
    RefusingTask task("brief");
    task.refuse = true;
    ASSERT_TRUE(task.start());
    ASSERT_TRUE(waitUntilDoneWithinBound(task));
    EXPECT_EQ(task.getTaskState(), Task::STOPPED_STATE);
  }
}

// A queue deactivated under the task answers null for good: the loop ends
// instead of reporting null requests for ever.
TEST(DualThreadTask, DeactivatedQueueEndsTheLoop) {
  DualThreadTask task("deactivated");
  ASSERT_TRUE(task.startAndWaitRunning());
  LogCapture capture(s_szTaskLogger, ERROR);
  task.getActivationQueue().queue()->deactivate();
  ASSERT_TRUE(task.waiter().waitFor(Task::STOPPED_STATE));
  ASSERT_TRUE(task.waitUntilDone());
  EXPECT_TRUE(capture.messages(ERROR).empty());
}

// Whatever became of the task, its pending timers end with it and their
// processors are deleted uncalled.
TEST(DualThreadTask, PendingTimersEndWithTheTask) {
  struct Case {
    const char* name;
    int runs;
  };
  const Case cases[] = {{"never started", 0}, {"stopped after a run", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingProcessor::Counts counts;
    {
      DualThreadTask task("pending");
      for (int run = 0; run < c.runs; ++run) {
        ASSERT_TRUE(task.startAndWaitRunning());
        ASSERT_TRUE(task.stopAndWait());
      }
      ASSERT_NE(task.scheduleTimer(new CountingProcessor(counts), nullptr, ACE_Time_Value(3600),
                                   ACE_Time_Value::zero, 0),
                -1);
    }
    EXPECT_EQ(counts.deletions, 1);
    EXPECT_EQ(counts.calls, 0);
  }
}

// A stop ends the timers of the run; one set while the task is stopped
// waits for the next run.
TEST(DualThreadTask, TimersOfARunEndWithItAndLaterOnesWaitForTheNext) {
  DualThreadTask task("runs");
  ASSERT_TRUE(task.startAndWaitRunning());
  CountingProcessor::Counts ofTheRun;
  ASSERT_NE(task.scheduleTimer(new CountingProcessor(ofTheRun), nullptr, ACE_Time_Value(3600), msec(10), 0), -1);
  ASSERT_TRUE(task.stopAndWait());
  EXPECT_EQ(ofTheRun.deletions, 1);
  EXPECT_EQ(ofTheRun.calls, 0);

  CountingProcessor::Counts ofTheNext;
  ASSERT_NE(task.scheduleTimer(new CountingProcessor(ofTheNext), nullptr, msec(1), ACE_Time_Value::zero, 0), -1);
  ASSERT_TRUE(task.startAndWaitRunning());
  ASSERT_TRUE(ofTheNext.deleted.wait());
  EXPECT_EQ(ofTheNext.callsBeforeDeletion, 1);
  EXPECT_EQ(ofTheNext.lastThread, task.getThreadT(0).getValue());
  ASSERT_TRUE(task.stopAndWait());
}

TEST(DualThreadTask, ConfigurationCacheIsBoundOnTheTaskThread) {
  struct Configuration : ROConfiguration {
    void getParameter(const char* name, ParameterValue& value) const override {
      ++lookups;
      if (std::string(name) == "quorvel.test.value") value = 42;
    }
    mutable std::atomic<int> lookups{0};
  };
  auto* configuration = new Configuration;
  const TSHandle<ROConfiguration> handle(configuration);
  DualThreadTask task(handle, "configured");
  ASSERT_TRUE(task.startAndWaitRunning());
  int first = 0;
  int second = 0;
  ASSERT_TRUE(runOnTask(task, [&] {
    task.getConfigCache()->getIntParameter("quorvel.test.value", first);
    task.getConfigCache()->getIntParameter("quorvel.test.value", second);
  }));
  EXPECT_EQ(first, 42);
  EXPECT_EQ(second, 42);
  EXPECT_EQ(configuration->lookups, 1);
  EXPECT_EQ(task.getConfigCache()->getOwnerThread().getValue(), task.getThreadT(0).getValue());
  ASSERT_TRUE(task.stopAndWait());
}

TEST(DualThreadTask, ThreadTimesAreReportedWhenTheTaskThreadEnds) {
  DualThreadTask task("profiled");
  LogCapture capture("quorvel.profiling", DEBUG);
  ASSERT_TRUE(task.startAndWaitRunning());
  ASSERT_TRUE(task.stopAndWait());
  const auto messages = capture.messages(DEBUG);
  const std::vector<std::string> prefixes = {
      "profiled task time statistics : kernel=",
      "profiled task method object call time statistics : kernel=",
      "profiled task method object dequeue time statistics : kernel=",
  };
  ASSERT_EQ(messages.size(), prefixes.size());
  for (size_t i = 0; i < prefixes.size(); ++i) {
    EXPECT_EQ(messages[i].rfind(prefixes[i], 0), 0u) << messages[i];
    EXPECT_NE(messages[i].find(".k+u="), std::string::npos) << messages[i];
  }
}

namespace {

// A user no one else runs as: its processes are this process's threads.
constexpr uid_t s_uiLoneUser = 54321;

int threadsOfLoneUser() {
  int threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0) threads += std::stoul(line.substr(4)) == s_uiLoneUser;
    }
  }
  return threads;
}

// The count once it has come down to `expected`, or the last count seen
// when it has not within the bound: a joined thread's kernel task may
// linger for a moment after the join, one left running never goes.
int threadsOfLoneUserSettledTo(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  int threads = threadsOfLoneUser();
  while (threads > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    threads = threadsOfLoneUser();
  }
  return threads;
}

// Lets the process start `extra` more threads from now on.
bool limitThreads(int extra) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) != 0) return false;
  limit.rlim_cur = static_cast<rlim_t>(threadsOfLoneUser() + extra);
  return setrlimit(RLIMIT_NPROC, &limit) == 0;
}

bool unlimitThreads() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NPROC, &limit) == 0;
}

}  // namespace

// Out of threads: the start fails and leaves no thread behind, whichever of
// the two could not be made; the task starts once threads can be made again.
// The child runs as a user of its own, so that the thread limit counts only
// its own threads (root is not limited).
TEST(DualThreadTask, FailedOpenLeavesNoThreadAndTheTaskStartsLater) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run the child as a user of its own";
  const auto result = runInChild([] {
    Logger(s_szTaskLogger).addAppender(log4cplus::SharedAppenderPtr(new log4cplus::ConsoleAppender(true, true)));
    DualThreadTask task("unopened");
    if (setuid(s_uiLoneUser) != 0) {
      std::printf("cannot change user\n");
      return;
    }
    for (int extra = 0; extra <= 1; ++extra) {
      const int before = threadsOfLoneUser();
      if (!limitThreads(extra)) return;
      const bool started = task.start();
      const int after = threadsOfLoneUserSettledTo(before);
      if (!unlimitThreads()) return;
      std::printf("extra=%d started=%d state=%s reactor=%d threads=%+d\n", extra, started,
                  Task::getStateString(task.getTaskState()), task.getReactorThreadT().valid(), after - before);
    }
    std::printf("restarted=%d\n", task.startAndWaitRunning() && task.stopAndWait());
  });
  if (result.output.find("cannot change user") != std::string::npos) GTEST_SKIP() << result.output;
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
  EXPECT_NE(result.output.find("extra=0 started=0 state=STOPPED reactor=0 threads=+0"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("extra=1 started=0 state=STOPPED reactor=0 threads=+0"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("Failed to open task unopened"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("restarted=1"), std::string::npos) << result.output;
}
