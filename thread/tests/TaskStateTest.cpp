#include <quorvel/ManageableTaskManageableImpl>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

// A task without threads: only its name, state and observers.
class PlainTask : public ManageableTaskManageableImpl {
public:
  using ManageableTaskManageableImpl::ManageableTaskManageableImpl;
  bool start() override { return true; }
  bool kill() override { return true; }
  bool stop() override { return true; }
  bool waitUntilDone() override { return true; }
};

class RecordingObserver : public TaskStateObserver {
public:
  explicit RecordingObserver(std::string tag = "") : m_tag(std::move(tag)) {}
  void newTaskState(const char* taskName, Task::State state) override {
    seen.push_back(m_tag + taskName + ":" + Task::getStateString(state));
  }
  std::vector<std::string> seen;

private:
  std::string m_tag;
};

}  // namespace

TEST(TaskState, StateTexts) {
  EXPECT_STREQ(Task::getStateString(Task::STOPPED_STATE), "STOPPED");
  EXPECT_STREQ(Task::getStateString(Task::STARTING_STATE), "STARTING");
  EXPECT_STREQ(Task::getStateString(Task::RUNNING_STATE), "RUNNING");
  EXPECT_STREQ(Task::getStateString(Task::STOPPING_STATE), "STOPPING");

  LogCapture capture("quorvel.thread.Task", TRACE);
  EXPECT_STREQ(Task::getStateString(static_cast<Task::State>(7)), "???");
  EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{"Invalid task state 7"});
}

TEST(TaskState, LegalTransitionTable) {
  using S = Task::State;
  const S states[] = {Task::STOPPED_STATE, Task::STARTING_STATE, Task::RUNNING_STATE, Task::STOPPING_STATE};
  // Rows: from; columns: to.
  const bool expected[4][4] = {
      {true, true, true, false},
      {true, true, true, true},
      {true, false, true, true},
      {true, false, false, true},
  };
  for (int from = 0; from < 4; ++from) {
    for (int to = 0; to < 4; ++to) {
      EXPECT_EQ(TaskWithStateImpl::validateTaskStateChange(states[from], states[to]), expected[from][to])
          << Task::getStateString(states[from]) << " --> " << Task::getStateString(states[to]);
    }
  }
}

TEST(TaskState, OutOfRangeFromIsReportedAndIllegal) {
  LogCapture capture("quorvel.thread.TaskWithState", TRACE);
  EXPECT_FALSE(TaskWithStateImpl::validateTaskStateChange(static_cast<Task::State>(9), Task::STOPPED_STATE));
  ASSERT_EQ(capture.messages(ERROR).size(), 1u);
  EXPECT_EQ(capture.messages(ERROR)[0].rfind("Assertion failed (0)", 0), 0u) << capture.messages(ERROR)[0];
}

TEST(TaskState, InvalidChangeText) {
  LogCapture capture("quorvel.test.TaskState", TRACE);
  const Logger logger("quorvel.test.TaskState");
  TaskWithStateImpl::logInvalidTaskChange(Task::STOPPED_STATE, Task::STOPPING_STATE, "CallEngine", WARN, logger);
  TaskWithStateImpl::logInvalidTaskChange(Task::RUNNING_STATE, Task::STARTING_STATE, nullptr, WARN, logger);
  EXPECT_EQ(capture.messages(WARN), (std::vector<std::string>{"CallEngine : invalid task state change : STOPPED --> STOPPING",
                                                               "Invalid task state change : RUNNING --> STARTING"}));
}

TEST(TaskState, ObserversAreToldOnceInRegistrationOrder) {
  PlainTask task("engine");
  RecordingObserver first("1-");
  RecordingObserver second("2-");
  Task::State current = Task::RUNNING_STATE;
  ASSERT_TRUE(task.addTaskStateObserver(&first, current));
  EXPECT_EQ(current, Task::STOPPED_STATE);
  ASSERT_TRUE(task.addTaskStateObserver(&second, current));

  LogCapture capture("quorvel.thread.ManageableTask", DEBUG);
  task.setTaskState(Task::STARTING_STATE);
  task.setTaskState(Task::STARTING_STATE);   // the same again: nobody is told, nothing is logged
  task.setTaskState(Task::RUNNING_STATE);

  EXPECT_EQ(first.seen, (std::vector<std::string>{"1-engine:STARTING", "1-engine:RUNNING"}));
  EXPECT_EQ(second.seen, (std::vector<std::string>{"2-engine:STARTING", "2-engine:RUNNING"}));
  EXPECT_EQ(capture.messages(DEBUG),
            (std::vector<std::string>{"engine state = STARTING", "engine state = RUNNING"}));
}

TEST(TaskState, ObserverRegisteredTwiceIsToldTwiceAndRemovedOnce) {
  PlainTask task("t");
  RecordingObserver observer;
  RecordingObserver stranger;
  Task::State current;
  task.addTaskStateObserver(&observer, current);
  task.addTaskStateObserver(&observer, current);
  task.setTaskState(Task::STARTING_STATE);
  EXPECT_EQ(observer.seen.size(), 2u);

  EXPECT_TRUE(task.removeTaskStateObserver(&observer));
  task.setTaskState(Task::RUNNING_STATE);
  EXPECT_EQ(observer.seen.size(), 3u);

  EXPECT_TRUE(task.removeTaskStateObserver(&observer));
  EXPECT_FALSE(task.removeTaskStateObserver(&observer));
  EXPECT_FALSE(task.removeTaskStateObserver(&stranger));
}

TEST(TaskState, AddingGivesTheCurrentState) {
  PlainTask task("t");
  task.setTaskState(Task::RUNNING_STATE);
  RecordingObserver observer;
  Task::State current = Task::STOPPED_STATE;
  EXPECT_TRUE(task.addTaskStateObserver(&observer, current));
  EXPECT_EQ(current, Task::RUNNING_STATE);
}

TEST(TaskState, NullObserverIsRefused) {
  PlainTask task("t");
  LogCapture capture("quorvel.thread.ManageableTask", TRACE);
  Task::State current;
  EXPECT_FALSE(task.addTaskStateObserver(nullptr, current));
  ASSERT_EQ(capture.messages(ERROR).size(), 1u);
  EXPECT_NE(capture.messages(ERROR)[0].find("! in_pStateObserver.isNull()"), std::string::npos);
}

TEST(TaskState, ObserverMayRemoveItselfWhileTold) {
  PlainTask task("t");
  struct SelfRemoving : TaskStateObserver {
    PlainTask* task = nullptr;
    int told = 0;
    void newTaskState(const char*, Task::State) override {
      ++told;
      task->removeTaskStateObserver(this);
    }
  } leaving;
  leaving.task = &task;
  RecordingObserver staying;
  Task::State current;
  task.addTaskStateObserver(&leaving, current);
  task.addTaskStateObserver(&staying, current);
  task.setTaskState(Task::STARTING_STATE);
  task.setTaskState(Task::RUNNING_STATE);
  EXPECT_EQ(leaving.told, 1);
  EXPECT_EQ(staying.seen.size(), 2u);
}

TEST(TaskState, UnnamedTasksGetDistinctUUIDNames) {
  PlainTask a;
  PlainTask b(nullptr);
  EXPECT_FALSE(std::string(a.getTaskName()).empty());
  EXPECT_NE(std::string(a.getTaskName()), std::string(b.getTaskName()));
  EXPECT_STREQ(a.getLogName(), a.getTaskName());
}
