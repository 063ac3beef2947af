#include <quorvel/ManageableTaskManageableImpl>
#include <quorvel/ParameterHashMap>
#include <quorvel/UserDefHandlerOrderTaskManager>
#include <quorvel/UserDefHandlerTaskManager>

#include <ace/Method_Request.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

const char* const s_szManagerLogger = "quorvel.thread.TaskManager";
using Entries = std::vector<std::string>;

// What the managers asked of the fake tasks, in order.
class Journal {
public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(entry);
  }
  Entries entries() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }

private:
  std::mutex m_mutex;
  Entries m_entries;
};

// A task whose state changes only when the test reports it, except that a
// start makes it STARTING at once, as a real task's does.
class FakeTask : public ManageableTaskManageableImpl {
public:
  FakeTask(const char* name, Journal& journal, bool startAnswer = true)
      : ManageableTaskManageableImpl(name), m_journal(journal), m_bStartAnswer(startAnswer) {}

  bool start() override {
    m_journal.add(std::string("start ") + getTaskName());
    if (m_bStartAnswer && getTaskState() == Task::STOPPED_STATE) setTaskState(Task::STARTING_STATE);
    return m_bStartAnswer;
  }
  bool stop() override { return note("stop"); }
  bool kill() override { return note("kill"); }
  bool waitUntilDone() override { return note("wait"); }

  void report(Task::State state) { setTaskState(state); }

private:
  bool note(const char* what) {
    m_journal.add(std::string(what) + " " + getTaskName());
    return true;
  }

  Journal& m_journal;
  const bool m_bStartAnswer;
};

// Opens its gate once every request queued ahead of it, and every request
// those queued in turn, has run, or once the task's loop has ended.
class SettleMO : public ACE_Method_Request {
public:
  SettleMO(ManageableTaskImplBase& task, Gate& settled) : m_task(task), m_settled(settled) {}
  ~SettleMO() override {
    if (!m_bPassedOn) m_settled.open();
  }
  int call() override {
    if (!m_task.getActivationQueue().is_empty()) {
      m_bPassedOn = true;
      m_task.enqueue(new SettleMO(m_task, m_settled), "settle");
    }
    return MOCALL_SUCCESS;
  }

private:
  ManageableTaskImplBase& m_task;
  Gate& m_settled;
  bool m_bPassedOn = false;
};

// A manager of fake tasks, with what it asked of them and the states it
// went through.
template <class Manager>
class ManagerFixture {
public:
  explicit ManagerFixture(const char* name = "manager") : m_manager(name) {
    Task::State current;
    m_manager.addTaskStateObserver(&m_states, current);
  }
  ~ManagerFixture() {
    if (m_manager.getTaskState() != Task::STOPPED_STATE) {
      m_manager.kill();
      for (FakeTask* task : m_tasks) task->report(Task::STOPPED_STATE);
      waitUntilDoneWithinBound(m_manager);
    }
    m_manager.removeTaskStateObserver(&m_states);
  }

  FakeTask& add(const char* name, bool startAnswer = true) {
    auto* task = new FakeTask(name, m_journal, startAnswer);
    m_tasks.push_back(task);
    EXPECT_TRUE(m_manager.addTask(TaskManager::TaskHandle(task)));
    return *task;
  }

  // The manager has run every request posted to it so far, and those they
  // posted.
  void settle() {
    Gate settled;
    m_manager.enqueue(new SettleMO(m_manager, settled), "settle");
    ASSERT_TRUE(settled.wait());
  }
  // The journal since the last call.
  Entries journal() {
    settle();
    Entries all = m_journal.entries();
    Entries fresh(all.begin() + static_cast<std::ptrdiff_t>(m_uiSeen), all.end());
    m_uiSeen = all.size();
    return fresh;
  }
  Task::State state() {
    settle();
    return m_manager.getTaskState();
  }
  // Reports STOPPED for every task and waits for the manager.
  bool stopAllAndWait() {
    for (FakeTask* task : m_tasks) task->report(Task::STOPPED_STATE);
    return m_states.waitFor(Task::STOPPED_STATE, ++m_iStops) && waitUntilDoneWithinBound(m_manager);
  }

  Manager m_manager;
  StateWaiter m_states;

private:
  Journal m_journal;
  std::vector<FakeTask*> m_tasks;   // owned by the manager
  std::size_t m_uiSeen = 0;
  int m_iStops = 0;
};

using Unordered = ManagerFixture<UserDefHandlerTaskManager>;
using Ordered = ManagerFixture<UserDefHandlerOrderTaskManager>;

}  // namespace

TEST(TaskManager, OrderedManagerStartsAndStopsItsTasksInTurn) {
  Ordered fixture;
  FakeTask& first = fixture.add("first");
  FakeTask& second = fixture.add("second");
  FakeTask& third = fixture.add("third");
  ASSERT_TRUE(fixture.m_manager.start());
  EXPECT_EQ(fixture.journal(), Entries{"start first"});
  first.report(Task::RUNNING_STATE);
  EXPECT_EQ(fixture.journal(), Entries{"start second"});
  second.report(Task::RUNNING_STATE);
  EXPECT_EQ(fixture.journal(), Entries{"start third"});
  EXPECT_EQ(fixture.state(), Task::STARTING_STATE);
  third.report(Task::RUNNING_STATE);
  EXPECT_EQ(fixture.state(), Task::RUNNING_STATE);
  EXPECT_EQ(fixture.journal(), Entries{});

  ASSERT_TRUE(fixture.m_manager.stop());
  EXPECT_EQ(fixture.journal(), Entries{"stop third"});
  third.report(Task::STOPPING_STATE);
  EXPECT_EQ(fixture.journal(), Entries{"stop second"});
  second.report(Task::STOPPING_STATE);
  EXPECT_EQ(fixture.journal(), Entries{"stop first"});
  first.report(Task::STOPPING_STATE);
  EXPECT_EQ(fixture.state(), Task::STOPPING_STATE);
  ASSERT_TRUE(fixture.stopAllAndWait());
  EXPECT_EQ(fixture.m_manager.getTaskState(), Task::STOPPED_STATE);
  EXPECT_EQ(fixture.journal(), (Entries{"wait third", "wait second", "wait first"}));
}

TEST(TaskManager, UnorderedManagerStartsAndStopsAllItsTasksAtOnce) {
  Unordered fixture;
  FakeTask& a = fixture.add("a");
  FakeTask& b = fixture.add("b");
  ASSERT_TRUE(fixture.m_manager.start());
  EXPECT_EQ(fixture.journal(), (Entries{"start a", "start b"}));
  a.report(Task::RUNNING_STATE);
  EXPECT_EQ(fixture.state(), Task::STARTING_STATE);
  b.report(Task::RUNNING_STATE);
  EXPECT_EQ(fixture.state(), Task::RUNNING_STATE);

  ASSERT_TRUE(fixture.m_manager.stop());
  EXPECT_EQ(fixture.journal(), (Entries{"stop b", "stop a"}));
  b.report(Task::STOPPED_STATE);
  EXPECT_EQ(fixture.state(), Task::STOPPING_STATE);
  ASSERT_TRUE(fixture.stopAllAndWait());
}

// Nothing would report: a stop, or a kill, completes at once.
TEST(TaskManager, EmptyUnorderedManagerRunsAndEndsAtOnce) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill" : "stop");
    Unordered fixture;
    ASSERT_TRUE(fixture.m_manager.start());
    ASSERT_TRUE(fixture.m_states.waitFor(Task::RUNNING_STATE));
    ASSERT_TRUE(kill ? fixture.m_manager.kill() : fixture.m_manager.stop());
    ASSERT_TRUE(waitUntilDoneWithinBound(fixture.m_manager));
    EXPECT_EQ(fixture.m_states.states(), (std::vector<Task::State>{Task::STARTING_STATE, Task::RUNNING_STATE,
                                                                    Task::STOPPING_STATE, Task::STOPPED_STATE}));
  }
}

// A stopped manager starts again, and its tasks with it.
TEST(TaskManager, ManagerRunsAgainAfterAStop) {
  Ordered fixture;
  FakeTask& a = fixture.add("a");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(fixture.m_manager.start());
    EXPECT_EQ(fixture.journal(), Entries{"start a"});
    a.report(Task::RUNNING_STATE);
    ASSERT_TRUE(fixture.m_states.waitFor(Task::RUNNING_STATE, run));
    ASSERT_TRUE(fixture.m_manager.stop());
    ASSERT_TRUE(fixture.stopAllAndWait());
    EXPECT_EQ(fixture.journal(), (Entries{"stop a", "wait a"}));
  }
}

TEST(TaskManager, AddingATaskIsRefusedForANullTaskATakenNameOrAManagerThatRuns) {
  Unordered fixture;
  Journal other;
  LogCapture capture(s_szManagerLogger, ERROR);
  fixture.add("a");
  EXPECT_FALSE(fixture.m_manager.addTask(TaskManager::TaskHandle(new FakeTask("a", other))));
  EXPECT_FALSE(fixture.m_manager.addTask(TaskManager::TaskHandle(), "null"));
  ASSERT_TRUE(fixture.m_manager.start());
  EXPECT_FALSE(fixture.m_manager.addTask(TaskManager::TaskHandle(new FakeTask("b", other))));
  const Entries errors = capture.messages(ERROR);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "adding a task to task manager. Task with name a already there");
  EXPECT_EQ(errors[1].rfind("Assertion failed (!in_hTask.isNull())", 0), 0u) << errors[1];
  EXPECT_EQ(errors[2].rfind("Assertion failed (getTaskState() == Task::STOPPED_STATE)", 0), 0u) << errors[2];
  // Only the first task is in the list.
  EXPECT_EQ(fixture.journal(), Entries{"start a"});
  EXPECT_EQ(other.entries(), Entries{});
}

// A task that reports STOPPED or STOPPING while the manager starts makes
// the manager stop the tasks it started.
template <class Fixture>
void checkFailedStart(Task::State failure, const Entries& started, const Entries& stopped) {
  SCOPED_TRACE(Task::getStateString(failure));
  Fixture fixture("failing");
  FakeTask& a = fixture.add("a");
  fixture.add("b");
  LogCapture capture(s_szManagerLogger, INFO);
  ASSERT_TRUE(fixture.m_manager.start());
  EXPECT_EQ(fixture.journal(), started);
  a.report(failure);
  EXPECT_EQ(fixture.journal(), stopped);
  EXPECT_EQ(capture.messages(INFO), Entries{"One task failed to start, stopping TaskManager failing"});
  ASSERT_TRUE(fixture.stopAllAndWait());
}

TEST(TaskManager, TaskThatFailsToStartStopsItsManager) {
  checkFailedStart<Unordered>(Task::STOPPED_STATE, {"start a", "start b"}, {"stop b"});
  checkFailedStart<Unordered>(Task::STOPPING_STATE, {"start a", "start b"}, {"stop b", "stop a"});
  checkFailedStart<Ordered>(Task::STOPPED_STATE, {"start a"}, {});
  checkFailedStart<Ordered>(Task::STOPPING_STATE, {"start a"}, {"stop a"});
}

// A refused start stops the tasks started so far, whatever the kind of
// manager; the later tasks are never started.
TEST(TaskManager, RefusedStartStopsTheManager) {
  {
    Unordered fixture;
    fixture.add("a");
    fixture.add("b", false);
    fixture.add("c");
    LogCapture capture(s_szManagerLogger, ERROR);
    ASSERT_TRUE(fixture.m_manager.start());
    EXPECT_EQ(fixture.journal(), (Entries{"start a", "start b", "stop a"}));
    EXPECT_EQ(capture.messages(ERROR), Entries{"TaskManager::start : failed to start task b"});
    ASSERT_TRUE(fixture.stopAllAndWait());
  }
  {
    Ordered fixture;
    FakeTask& a = fixture.add("a");
    fixture.add("b", false);
    fixture.add("c");
    ASSERT_TRUE(fixture.m_manager.start());
    a.report(Task::RUNNING_STATE);
    EXPECT_EQ(fixture.journal(), (Entries{"start a", "start b", "stop a"}));
    ASSERT_TRUE(fixture.stopAllAndWait());
  }
}

// The stop is run before the starts have been reported: the tasks just
// started are stopped all the same.
TEST(TaskManager, StopBeforeTheFirstReportsStopsTheStartedTasks) {
  Unordered fixture;
  fixture.add("a");
  fixture.add("b");
  ASSERT_TRUE(fixture.m_manager.stop());   // queued ahead of the reports
  ASSERT_TRUE(fixture.m_manager.start());
  EXPECT_EQ(fixture.journal(), (Entries{"start a", "start b", "stop b", "stop a"}));
  EXPECT_EQ(fixture.state(), Task::STOPPING_STATE);
  ASSERT_TRUE(fixture.stopAllAndWait());
}

TEST(TaskManager, RunningManagerStopsWhenNoTaskRunsAnyMore) {
  Unordered fixture;
  FakeTask& a = fixture.add("a");
  FakeTask& b = fixture.add("b");
  ASSERT_TRUE(fixture.m_manager.start());
  a.report(Task::RUNNING_STATE);
  b.report(Task::RUNNING_STATE);
  ASSERT_TRUE(fixture.m_states.waitFor(Task::RUNNING_STATE));
  fixture.journal();
  a.report(Task::STOPPED_STATE);
  EXPECT_EQ(fixture.state(), Task::RUNNING_STATE);
  b.report(Task::STOPPING_STATE);
  // Only b is left to stop: a is down.
  EXPECT_EQ(fixture.journal(), Entries{"stop b"});
  b.report(Task::STOPPED_STATE);
  ASSERT_TRUE(waitUntilDoneWithinBound(fixture.m_manager));
  EXPECT_EQ(fixture.m_manager.getTaskState(), Task::STOPPED_STATE);
}

TEST(TaskManager, ReportsOfUnknownTasksAndIllegalChangesAreIgnored) {
  Unordered fixture;
  FakeTask& a = fixture.add("a");
  ASSERT_TRUE(fixture.m_manager.start());
  a.report(Task::RUNNING_STATE);
  ASSERT_TRUE(fixture.m_states.waitFor(Task::RUNNING_STATE));
  LogCapture capture(s_szManagerLogger, ERROR);
  fixture.m_manager.newTaskState("ghost", Task::STOPPED_STATE);
  a.report(Task::STARTING_STATE);
  EXPECT_EQ(fixture.state(), Task::RUNNING_STATE);
  // The two reports reach the manager from different threads, in either order.
  Entries errors = capture.messages(ERROR);
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (Entries{"Task manager failed to retrieve task with name ghost",
                             "a : invalid task state change : RUNNING --> STARTING"}));
  // The entry kept RUNNING: a's next report, STOPPED, is legal from there.
  capture.clear();
  ASSERT_TRUE(fixture.m_manager.stop());
  ASSERT_TRUE(fixture.stopAllAndWait());
  EXPECT_EQ(capture.messages(ERROR), Entries{});
}

TEST(TaskManager, KillStopsEveryRemainingTaskAtOnce) {
  {
    Unordered fixture;
    fixture.add("a");
    fixture.add("b");
    ASSERT_TRUE(fixture.m_manager.start());
    fixture.journal();
    ASSERT_TRUE(fixture.m_manager.kill());
    EXPECT_EQ(fixture.journal(), (Entries{"kill b", "kill a"}));
    EXPECT_EQ(fixture.m_manager.getTaskState(), Task::STOPPING_STATE);
    ASSERT_TRUE(fixture.stopAllAndWait());
  }
  {
    Ordered fixture;
    FakeTask& a = fixture.add("a");
    FakeTask& b = fixture.add("b");
    fixture.add("c");
    ASSERT_TRUE(fixture.m_manager.start());
    a.report(Task::RUNNING_STATE);
    b.report(Task::RUNNING_STATE);
    fixture.journal();
    ASSERT_TRUE(fixture.m_manager.kill());
    EXPECT_EQ(fixture.journal(), (Entries{"stop c", "stop b", "stop a"}));
    ASSERT_TRUE(fixture.stopAllAndWait());
  }
}

// A task that outlives its manager no longer reports to it.
TEST(TaskManager, DestroyedManagerNoLongerObservesItsTasks) {
  Journal journal;
  auto* task = new FakeTask("survivor", journal);
  const TaskManager::TaskHandle survivor(task);
  {
    UserDefHandlerTaskManager manager("short-lived");
    ASSERT_TRUE(manager.addTask(survivor));
  }
  // Under the sanitizers, a report reaching the manager would be a use
  // after its end.
  task->report(Task::STARTING_STATE);
  task->report(Task::STOPPED_STATE);
  EXPECT_EQ(task->getTaskState(), Task::STOPPED_STATE);
}

// A task added later may hold proxies into an earlier one and use them as
// it goes: the manager lets its tasks go in the reverse order of adding.
template <class Manager>
Entries endingOrder() {
  class EndingTask : public FakeTask {
  public:
    EndingTask(const char* name, Journal& journal) : FakeTask(name, journal), m_journal(journal) {}
    ~EndingTask() override { m_journal.add(std::string("end ") + getTaskName()); }

  private:
    Journal& m_journal;
  };
  Journal journal;
  {
    Manager manager("owner");
    for (const char* name : {"engine", "sip", "pstn"}) {
      EXPECT_TRUE(manager.addTask(TaskManager::TaskHandle(new EndingTask(name, journal))));
    }
  }
  return journal.entries();
}

TEST(TaskManager, TasksEndInTheReverseOrderOfTheirAdding) {
  const Entries expected{"end pstn", "end sip", "end engine"};
  EXPECT_EQ(endingOrder<UserDefHandlerTaskManager>(), expected);
  EXPECT_EQ(endingOrder<UserDefHandlerOrderTaskManager>(), expected);
}

// With quorvel.traceShutdown, the stop turns the tracing of the task
// framework on; without it, nothing changes.
TEST(TaskManager, TraceShutdownSetsTheLogLevelsWhenTheStopBegins) {
  const char* const loggers[] = {"quorvel.ace", "quorvel", "quorvel.thread", "quorvel.thread.TaskManager"};
  for (const bool traceShutdown : {false, true}) {
    SCOPED_TRACE(traceShutdown);
    LogCapture capture(s_szManagerLogger, NOT_SET);
    std::vector<LogLevel> saved;
    for (const char* name : loggers) {
      saved.push_back(Logger(name).getLogLevel());
      Logger(name).setLogLevel(ERROR);
    }
    auto* configuration = new ParameterHashMap;
    configuration->setBoolParameter(UserDefHandlerTaskManager::getTraceShutdownParamName(), traceShutdown);
    Unordered fixture;
    ASSERT_TRUE(fixture.m_manager.configure(TSHandle<ROConfiguration>(configuration)));
    ASSERT_TRUE(fixture.m_manager.start());
    ASSERT_TRUE(fixture.m_states.waitFor(Task::RUNNING_STATE));
    EXPECT_EQ(Logger("quorvel.thread").getLogLevel(), ERROR);
    ASSERT_TRUE(fixture.m_manager.stop());
    ASSERT_TRUE(waitUntilDoneWithinBound(fixture.m_manager));
    const std::vector<LogLevel> expected =
        traceShutdown ? std::vector<LogLevel>{WARN, TRACE, TRACE, TRACE} : std::vector<LogLevel>(4, ERROR);
    std::vector<LogLevel> levels;
    for (const char* name : loggers) levels.push_back(Logger(name).getLogLevel());
    EXPECT_EQ(levels, expected);
    EXPECT_EQ(capture.contains(DEBUG, "Tracing shutdown"), traceShutdown);
    for (std::size_t i = 0; i < saved.size(); ++i) Logger(loggers[i]).setLogLevel(saved[i]);
  }
}

// Real tasks, one of which never completes its stop: stop-kill-exit's kill
// timer kills the manager, which kills its tasks; the stop then completes
// and closing cancels the recorded timers.
TEST(TaskManager, KillTimerEndsAStopThatATaskHoldsUp) {
  struct StubbornTask : RunningReactorTask {
    using RunningReactorTask::RunningReactorTask;
    void handleMOCallStop() override {}
  };
  auto* stubborn = new StubbornTask("stubborn");
  auto* willing = new RunningReactorTask("willing");
  UserDefHandlerTaskManager manager("holder");
  ASSERT_TRUE(manager.addTask(TaskManager::TaskHandle(willing)));
  ASSERT_TRUE(manager.addTask(TaskManager::TaskHandle(stubborn)));
  StateWaiter states;
  Task::State current;
  ASSERT_TRUE(manager.addTaskStateObserver(&states, current));
  ASSERT_TRUE(manager.start());
  ASSERT_TRUE(states.waitFor(Task::RUNNING_STATE));
  ASSERT_TRUE(willing->waiter().waitFor(Task::RUNNING_STATE));

  LogCapture capture("quorvel.thread.ManageableTaskImplBase", ERROR);
  ACE_Time_Value killDelay;
  killDelay.msec(20);
  ASSERT_TRUE(manager.stopKillExit(killDelay, ACE_Time_Value(3600)));
  ASSERT_TRUE(waitUntilDoneWithinBound(manager));
  EXPECT_EQ(manager.getTaskState(), Task::STOPPED_STATE);
  EXPECT_EQ(stubborn->getTaskState(), Task::STOPPED_STATE);
  EXPECT_EQ(willing->getTaskState(), Task::STOPPED_STATE);
  EXPECT_EQ(capture.messages(ERROR), Entries{"failed to stop task holder. Killing"});
  EXPECT_FALSE(manager.getKillTimerId().valid());
  EXPECT_FALSE(manager.getExitTimerId().valid());
  manager.removeTaskStateObserver(&states);
}
