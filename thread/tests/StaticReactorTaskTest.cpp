/*
 * Runs real threads through static-reactor tasks and a thread-pool reactor task, and checks the
 * names of work results. A test starts a task, queues requests that report back through gates,
 * atomics or a rendezvous, then stops it and waits until its threads are done before reading the
 * results. Requests capture test locals by reference, so that wait must come before the locals go
 * out of scope. Static-reactor tasks share one reactor that runs as long as one of them uses it,
 * so a test has to stop its tasks or it disturbs the tests after it.
 */
#include <quorvel/OS>
#include <quorvel/ParameterHashMap>
#include <quorvel/SharedTaskImpl>
#include <quorvel/StaticReactorTask>
#include <quorvel/StaticReactorTaskImpl>
#include <quorvel/TPReactorTask>
#include <quorvel/WorkerTask>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// A static-reactor task with a state waiter, which counts its onSvcExit
// calls and records what the task looked like at that moment.
class ProbeTask : public RunningTask<WorkerTask> {
public:
  explicit ProbeTask(const char* name, unsigned numThread = 1) : RunningTask<WorkerTask>(name) {
    // Done at construction because the thread count can be changed only while the task is stopped.
    setNumThread(numThread);
  }

  // Runs on a thread of the task. It counts the thread slots still filled: 0 means that every
  // thread had already given up its slot.
  void onSvcExit() override {
    ++svcExits;
    unsigned inside = 0;
    for (unsigned i = 0; i < getNumThread(); ++i) inside += getThreadT(i).valid();
    threadsInsideAtSvcExit = inside;
  }

  // A request has been run: the thread is in its loop, the static reactor started.
  bool roundTrip() {
    Gate ran;
    enqueue(newMO([&] { ran.open(); }), "round trip");
    return ran.wait();
  }
  std::atomic<int> svcExits{0};
  // Starts at an impossible count, so a check for 0 fails if onSvcExit never ran.
  std::atomic<unsigned> threadsInsideAtSvcExit{99};
};

// Holds `count` requests of a task inside their call until all have arrived,
// so it passes only when they run at the same time.
class Rendezvous {
public:
  explicit Rendezvous(int count) : m_iCount(count) {}
  bool arriveAndWait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The last to arrive wakes the others and finds its own condition already true. With too few
    // threads the count is never reached, and the waiters return false after the bound instead of
    // hanging. The count is not reset, so an object serves for one meeting.
    if (++m_iArrived == m_iCount) m_all.notify_all();
    return m_all.wait_for(lock, kWaitBound, [this] { return m_iArrived >= m_iCount; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_all;
  int m_iCount;
  int m_iArrived = 0;
};

}  // namespace

// ---------------------------------------------------------------- static-reactor tasks

TEST(StaticReactorTask, ThreeThreadsRunRequestsSideBySideAndAllLeaveOnOneStop) {
  ProbeTask task("three", 3);
  ASSERT_TRUE(task.startAndWaitRunning());

  Rendezvous rendezvous(3);
  // Adds up the bool results, so it reaches 3 only if none of the waits timed out.
  std::atomic<int> met{0};
  // The requests run at the same time, and std::set must not be changed by two threads at once.
  std::mutex idsMutex;
  std::set<unsigned long> threadIds;
  for (int i = 0; i < 3; ++i) {
    task.enqueue(newMO([&] {
                   met += rendezvous.arriveAndWait();
                   std::lock_guard<std::mutex> lock(idsMutex);
                   threadIds.insert(OS::getCurrentThreadId());
                 }),
                 "rendezvous");
  }

  // The stop is queued behind the three requests, so they are run before the threads leave.
  ASSERT_TRUE(task.stop());
  ASSERT_TRUE(waitUntilDoneWithinBound(task));
  EXPECT_EQ(met, 3);
  // A thread inside the rendezvous cannot take a second request, so three meetings need three
  // different threads.
  EXPECT_EQ(threadIds.size(), 3u);
  EXPECT_EQ(task.svcExits, 1);
  EXPECT_EQ(task.threadsInsideAtSvcExit, 0u);   // run by the last one out
  // STOPPED once, after every thread had left.
  EXPECT_EQ(task.waiter().states(), (std::vector<Task::State>{Task::STARTING_STATE, Task::RUNNING_STATE,
                                                              Task::STOPPING_STATE, Task::STOPPED_STATE}));
  for (unsigned i = 0; i < 3; ++i) EXPECT_FALSE(task.getThreadT(i).valid()) << i;
}

TEST(StaticReactorTask, EarlyLeaverIsNotTheLastThread) {
  // The stop is queued before the threads start: the first thread out must
  // not take itself for the last while the others have not yet started.
  ProbeTask task("early", 3);
  ASSERT_TRUE(task.stop());
  ASSERT_TRUE(task.start());
  ASSERT_TRUE(waitUntilDoneWithinBound(task));
  // A count above 1 would mean that a thread took itself for the last one too soon.
  EXPECT_EQ(task.svcExits, 1);
  EXPECT_EQ(task.getTaskState(), Task::STOPPED_STATE);
}

TEST(StaticReactorTask, SecondStopWhileStoppingIsIgnored) {
  class SlowStopTask : public ProbeTask {
  public:
    using ProbeTask::ProbeTask;
    // Because the base version is not called, the task remains in its stopping state until the
    // test calls stopCompleted(). That leaves room for a second stop.
    void handleMOCallStop() override { ++stops; }   // completes only when told
    std::atomic<int> stops{0};
  } task("slow-stop");
  ASSERT_TRUE(task.startAndWaitRunning());
  LogCapture capture("quorvel.thread.StaticReactorTaskImpl", DEBUG);
  ASSERT_TRUE(task.stop());
  // Returns true like the first; that it was ignored shows only in the count and in the log.
  ASSERT_TRUE(task.stop());
  ASSERT_TRUE(task.stopCompleted());
  ASSERT_TRUE(waitUntilDoneWithinBound(task));
  EXPECT_EQ(task.stops, 1);
  EXPECT_TRUE(capture.contains(DEBUG, "Ignored MOCALL_STOP method object status because already stopping"));
}

TEST(StaticReactorTask, KillEndsEveryThread) {
  ProbeTask task("killed", 2);
  ASSERT_TRUE(task.startAndWaitRunning());
  // One call ends both threads, and the exit hook still runs just once.
  ASSERT_TRUE(task.kill());
  ASSERT_TRUE(waitUntilDoneWithinBound(task));
  EXPECT_EQ(task.getTaskState(), Task::STOPPED_STATE);
  EXPECT_EQ(task.svcExits, 1);
}

TEST(StaticReactorTask, ThreadCountChangesOnlyWhileStopped) {
  ProbeTask task("resized");
  ASSERT_TRUE(task.startAndWaitRunning());
  {
    // The inner scope ends the capture before the task is stopped and resized.
    LogCapture capture("quorvel.thread.StaticReactorTaskImpl", ERROR);
    EXPECT_FALSE(task.setNumThread(4));
    EXPECT_EQ(capture.messages(ERROR),
              std::vector<std::string>{"StaticReactorTaskImpl::setNumThread : not on the STOPPED state"});
  }
  EXPECT_EQ(task.getNumThread(), 1u);
  ASSERT_TRUE(task.stopAndWait());

  ASSERT_TRUE(task.setNumThread(4));
  // Zero is refused even while stopped, and the 4 set before stays in force: the rendezvous of
  // four below needs it.
  EXPECT_FALSE(task.setNumThread(0));
  ASSERT_TRUE(task.startAndWaitRunning());
  Rendezvous rendezvous(4);
  std::atomic<int> met{0};
  for (int i = 0; i < 4; ++i) task.enqueue(newMO([&] { met += rendezvous.arriveAndWait(); }), "rendezvous");
  ASSERT_TRUE(task.stopAndWait());
  EXPECT_EQ(met, 4);
  // The hook runs once per run, not once per thread: one run with one thread and one with four
  // give 2.
  EXPECT_EQ(task.svcExits, 2);
}

TEST(StaticReactorTask, StaticReactorRunsFromTheFirstUserToTheLast) {
  SharedTaskImpl& reactor = StaticReactorTask::getSharedReactor();
  // Holds only if no other task is using the shared reactor at this point.
  ASSERT_EQ(reactor.getTaskState(), Task::STOPPED_STATE);
  ProbeTask first("first");
  ProbeTask second("second");
  ASSERT_TRUE(first.startAndWaitRunning());
  // A request that has run proves that the thread reached its loop, so the reactor must be up when
  // its state is read.
  ASSERT_TRUE(first.roundTrip());
  EXPECT_NE(reactor.getTaskState(), Task::STOPPED_STATE);
  ASSERT_TRUE(second.startAndWaitRunning());
  ASSERT_TRUE(second.roundTrip());
  ASSERT_TRUE(first.stopAndWait());
  // The first task has gone, but the second still uses the reactor; it stops only when that one
  // leaves too.
  EXPECT_NE(reactor.getTaskState(), Task::STOPPED_STATE);
  ASSERT_TRUE(second.stopAndWait());
  EXPECT_EQ(reactor.getTaskState(), Task::STOPPED_STATE);

  // And it runs again for the next user.
  CountingProcessor::Counts counts;
  ASSERT_TRUE(first.startAndWaitRunning());
  // An interval of zero makes the timer fire once; its processor is then deleted, so the count is
  // final when the gate opens. A result of -1 would mean that scheduling failed.
  ASSERT_NE(first.scheduleTimer(new CountingProcessor(counts), nullptr, msec(1), ACE_Time_Value::zero, 0), -1);
  ASSERT_TRUE(counts.deleted.wait());
  EXPECT_EQ(counts.calls, 1);
  ASSERT_TRUE(first.stopAndWait());
}

// top and the debugger show a task's threads by its name, spaces left out
// and cut to the 15 characters a thread name holds.
TEST(StaticReactorTask, ItsThreadsCarryItsName) {
  // Spaces are removed before the cut: "Media Engine Task of the gateway" becomes
  // "MediaEngineTaskofthegateway", whose first 15 characters are "MediaEngineTask". Cutting first
  // would leave only "MediaEngineTa".
  const struct {
    const char* task;
    const char* thread;
  } cases[] = {{"Sip Call Task 3", "SipCallTask3"}, {"Media Engine Task of the gateway", "MediaEngineTask"}};
  for (const auto& c : cases) {
    ProbeTask task(c.task);
    ASSERT_TRUE(task.startAndWaitRunning());
    std::string name;
    Gate ran;
    task.enqueue(newMO([&] {
                   // Room for 15 characters and the closing null.
                   char buffer[16] = {};
                   ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
                   // Written before the gate opens and read by the test only after its wait, so
                   // the string needs no lock.
                   name = buffer;
                   ran.open();
                 }),
                 "name");
    ASSERT_TRUE(ran.wait());
    EXPECT_EQ(name, c.thread);
    ASSERT_TRUE(task.stopAndWait());
  }
}

TEST(StaticReactorTask, TimerProcessorsRunOnTheTaskThread) {
  ProbeTask task("timed");
  ASSERT_TRUE(task.startAndWaitRunning());
  // The thread the timers are checked against is the one that runs requests.
  std::atomic<unsigned long> taskThread{0};
  Gate ran;
  task.enqueue(newMO([&] {
                 taskThread = OS::getCurrentThreadId();
                 ran.open();
               }),
               "where");
  ASSERT_TRUE(ran.wait());
  // The id a thread reads for itself must be the one the task keeps in slot 0.
  EXPECT_EQ(taskThread, task.getThreadT(0).getValue());
  expectTimersRunOnTheTaskThread(task);
  ASSERT_TRUE(task.stopAndWait());
}

TEST(StaticReactorTask, CancelledTimerNeverRunsAndItsProcessorIsDeleted) {
  ProbeTask task("cancelled");
  ASSERT_TRUE(task.startAndWaitRunning());
  CountingProcessor::Counts counts;
  // The first expiry is an hour away, so the timer cannot fire before it is cancelled, and the
  // call count must stay 0.
  const long timerId = task.scheduleTimer(new CountingProcessor(counts), nullptr, ACE_Time_Value(3600), msec(5), 0);
  ASSERT_NE(timerId, -1);
  EXPECT_TRUE(task.cancelTimer(timerId, nullptr));
  ASSERT_TRUE(counts.deleted.wait());
  EXPECT_EQ(counts.calls, 0);
  ASSERT_TRUE(task.stopAndWait());
}

TEST(StaticReactorTask, TimerOfADestroyedTaskEndsAtItsNextExpiry) {
  // Another user keeps the static reactor running meanwhile.
  ProbeTask keeper("keeper");
  ASSERT_TRUE(keeper.startAndWaitRunning());
  // Declared outside the inner scope because the processor outlives the task and still reports its
  // deletion here.
  CountingProcessor::Counts counts;
  {
    ProbeTask task("short-lived");
    ASSERT_TRUE(task.startAndWaitRunning());
    // Repeats every millisecond, so an expiry soon follows the end of the task. The number of
    // calls before that depends on timing and is not checked.
    ASSERT_NE(task.scheduleTimer(new CountingProcessor(counts), nullptr, msec(1), msec(1), 0), -1);
    ASSERT_TRUE(task.stopAndWait());
  }
  ASSERT_TRUE(counts.deleted.wait());
  ASSERT_TRUE(keeper.stopAndWait());
}

TEST(StaticReactorTask, ThreadSlotsAndConfigCache) {
  ProbeTask task("slots", 2);
  EXPECT_FALSE(task.getThreadT(0).valid());
  ASSERT_TRUE(task.startAndWaitRunning());
  Fallible<unsigned long> firstThread;
  Gate seen;
  // The slot is read from inside a request, when the threads are certain to be running.
  task.enqueue(newMO([&] {
                 firstThread = task.getThreadT(0);
                 seen.open();
               }),
               "look");
  ASSERT_TRUE(seen.wait());
  EXPECT_TRUE(firstThread.valid());
  // Two threads use slots 0 and 1; an index past them gives an invalid value rather than an error.
  EXPECT_FALSE(task.getThreadT(2).valid());
  EXPECT_EQ(task.getReactor(), StaticReactorTask::getStaticReactor());
  ASSERT_TRUE(task.stopAndWait());
}

// ---------------------------------------------------------------- thread-pool reactor task

TEST(TPReactorTask, ThreadCountFromTheConfiguration) {
  struct Case {
    std::optional<int> value;
    bool configured;
    unsigned threads;   // a refused value leaves the count as it was (2)
  };
  // A missing parameter sets the count to 1, a positive one is taken as it is, and 0 or -1 make
  // configure() fail.
  const Case cases[] = {{std::nullopt, true, 1}, {3, true, 3}, {0, false, 2}, {-1, false, 2}};
  for (const Case& c : cases) {
    auto* parameters = new ParameterHashMap;
    if (c.value) parameters->setParameter(TPReactorTask::getNumThreadParamName(), ParameterValue(*c.value));
    const TSHandle<ROConfiguration> configuration(parameters);
    TPReactorTask task(nullptr, ManageableTaskImplBase::getDefaultConfiguration(), "pool");
    // Set to 2 so that an unchanged count can be told from the 1 that a missing parameter gives.
    task.setNumThread(2);
    LogCapture capture("quorvel.thread.TPReactorTask", ERROR);
    // In the failure text, -99 marks the case without a parameter.
    EXPECT_EQ(task.configure(configuration), c.configured) << c.value.value_or(-99);
    EXPECT_EQ(task.getNumThread(), c.threads) << c.value.value_or(-99);
    if (!c.configured) {
      EXPECT_EQ(capture.messages(ERROR),
                std::vector<std::string>{"quorvel.thread.TPReactorTask.numThread parameter must be > 0"});
    }
  }
}

TEST(TPReactorTask, PoolThreadsRunRequestsAndTheTaskRestarts) {
  auto* parameters = new ParameterHashMap;
  parameters->setParameter(TPReactorTask::getNumThreadParamName(), ParameterValue(3));
  TPReactorTask task(nullptr, TSHandle<ROConfiguration>(parameters), "pool");
  StateWaiter waiter;
  Task::State current;
  task.addTaskStateObserver(&waiter, current);
  // The same object is started twice, so whatever the first run leaves behind must not hinder the
  // second.
  for (int run = 1; run <= 2; ++run) {
    ASSERT_TRUE(task.start());
    std::atomic<int> ran{0};
    Gate done;
    for (int i = 0; i < 10; ++i) {
      task.enqueue(newMO([&] {
                     // The atomic increment gives each request its own number, so exactly one of
                     // the ten opens the gate.
                     if (++ran == 10) done.open();
                   }),
                   "work");
    }
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(task.stop());
    ASSERT_TRUE(waitUntilDoneWithinBound(task));
    EXPECT_EQ(task.getTaskState(), Task::STOPPED_STATE);
    EXPECT_EQ(task.thr_count(), 0u);
    // Waits for as many STOPPED reports as there have been runs: one in the first round, two in
    // the second.
    EXPECT_TRUE(waiter.waitFor(Task::STOPPED_STATE, run));
  }
  // One STOPPED per run, however many threads left.
  int stopped = 0;
  for (const Task::State s : waiter.states()) stopped += s == Task::STOPPED_STATE;
  EXPECT_EQ(stopped, 2);
  // The waiter is declared after the task and so destroyed before it; the task must not be left
  // with a pointer to it.
  task.removeTaskStateObserver(&waiter);
}

// ---------------------------------------------------------------- worker task

TEST(WorkerTask, WorkResultNames) {
  // The value 4 lies past the named results and gives the fallback text instead of a null pointer.
  const std::pair<int, const char*> cases[] = {
      {0, "WORK_SUCCESS"}, {1, "WORK_FAILURE"}, {2, "WORK_TIMEOUT"}, {3, "WORK_TASK_INTERNAL_ERROR"}, {4, "???"}};
  for (const auto& [value, name] : cases) {
    EXPECT_STREQ(WorkerTask::getWorkResultString(static_cast<WorkerTask::WorkResult>(value)), name);
  }
}
