#include <quorvel/JThread>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <ace/Thread_Manager.h>
#include <gtest/gtest.h>

#include <quorvel/JRunnableImpl>
#include <quorvel-testing/CapturingAppender.h>

#include "TaskTestSupport.h"

using Quorvel::DEBUG;
using Quorvel::ERROR;
using Quorvel::JRunnableImpl;
using Quorvel::JThread;
using Quorvel::Task;
using Quorvel::Testing::Gate;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::StateWaiter;
using Quorvel::Testing::waitUntilDoneWithinBound;

namespace {

// A runnable whose body the test supplies; it counts terminate() calls.
class TestRunnable : public JRunnableImpl {
public:
  using Body = std::function<unsigned long(TestRunnable&)>;
  explicit TestRunnable(Body body) : m_body(std::move(body)) {}

  const char* getName() const override { return "TestRunnable"; }
  bool terminate() override {
    ++m_iTerminations;
    return JRunnableImpl::terminate();
  }
  int terminations() const { return m_iTerminations; }

  // The loop of a real body: running until asked to end. `running`, when
  // given, opens once the runnable is RUNNING.
  unsigned long runUntilTerminated(Gate* running = nullptr) {
    runnableRunning();
    if (running != nullptr) running->open();
    while (!terminationRequested()) std::this_thread::yield();
    return 7;
  }
  using JRunnableImpl::runnableRunning;
  using JRunnableImpl::runnableStopping;

protected:
  unsigned long run_i() override { return m_body(*this); }

private:
  Body m_body;
  std::atomic<int> m_iTerminations{0};
};

class JThreadTest : public ::testing::Test {
protected:
  void make(TestRunnable::Body body) {
    m_pRunnable = new TestRunnable(std::move(body));
    m_pThread = std::make_unique<JThread>(m_pRunnable, m_threadManager);
    Task::State current = Task::RUNNING_STATE;
    ASSERT_TRUE(m_pThread->addTaskStateObserver(&m_waiter, current));
    EXPECT_EQ(current, Task::STOPPED_STATE);
  }
  void TearDown() override {
    if (m_pThread) {
      m_pThread->kill();
      waitUntilDoneWithinBound(*m_pThread);
    }
  }

  ACE_Thread_Manager m_threadManager;
  StateWaiter m_waiter;
  TestRunnable* m_pRunnable = nullptr;
  std::unique_ptr<JThread> m_pThread;
};

using States = std::vector<Task::State>;

TEST_F(JThreadTest, RunsThroughTheWholeCycleAndCanStartAgain) {
  make([](TestRunnable& r) { return r.runUntilTerminated(); });
  EXPECT_STREQ(m_pThread->getTaskName(), "TestRunnable");
  for (int run = 1; run <= 2; ++run) {
    ASSERT_TRUE(m_pThread->start());
    ASSERT_TRUE(m_waiter.waitFor(Task::RUNNING_STATE, run));
    EXPECT_TRUE(m_pThread->stop());
    ASSERT_TRUE(waitUntilDoneWithinBound(*m_pThread));
    ASSERT_TRUE(m_waiter.waitFor(Task::STOPPED_STATE, run));
    EXPECT_EQ(m_pThread->getTaskState(), Task::STOPPED_STATE);
    EXPECT_EQ(m_pRunnable->getTaskState(), Task::STOPPED_STATE);
  }
  const States cycle{Task::STARTING_STATE, Task::RUNNING_STATE, Task::STOPPING_STATE, Task::STOPPED_STATE};
  States twice = cycle;
  twice.insert(twice.end(), cycle.begin(), cycle.end());
  EXPECT_EQ(m_waiter.states(), twice);
}

TEST_F(JThreadTest, ABodyThatReturnsAtOnceGoesStraightToStopped) {
  make([](TestRunnable&) { return 3UL; });
  ASSERT_TRUE(m_pThread->start());
  ASSERT_TRUE(waitUntilDoneWithinBound(*m_pThread));
  ASSERT_TRUE(m_waiter.waitFor(Task::STOPPED_STATE));
  EXPECT_EQ(m_waiter.states(), (States{Task::STARTING_STATE, Task::STOPPING_STATE, Task::STOPPED_STATE}));
}

TEST_F(JThreadTest, AStopBeforeTheBodyRunsWinsOverItsLaterRunning) {
  Gate stopped;
  make([&](TestRunnable& r) {
    stopped.wait();
    return r.runUntilTerminated();
  });
  ASSERT_TRUE(m_pThread->start());
  EXPECT_TRUE(m_pThread->stop());
  EXPECT_EQ(m_pThread->getTaskState(), Task::STOPPING_STATE);
  stopped.open();
  ASSERT_TRUE(waitUntilDoneWithinBound(*m_pThread));
  ASSERT_TRUE(m_waiter.waitFor(Task::STOPPED_STATE));
  EXPECT_EQ(m_waiter.states(), (States{Task::STARTING_STATE, Task::STOPPING_STATE, Task::STOPPED_STATE}));
  EXPECT_EQ(m_pRunnable->terminations(), 1);
}

TEST_F(JThreadTest, StopIsOnceButKillAsksAgain) {
  Gate release;
  make([&](TestRunnable& r) {
    r.runnableRunning();
    release.wait();
    return 0UL;
  });
  EXPECT_TRUE(m_pThread->stop());   // stopped: nothing to ask
  EXPECT_EQ(m_pRunnable->terminations(), 0);
  ASSERT_TRUE(m_pThread->start());
  ASSERT_TRUE(m_waiter.waitFor(Task::RUNNING_STATE));
  EXPECT_TRUE(m_pThread->stop());
  EXPECT_TRUE(m_pThread->stop());
  EXPECT_EQ(m_pRunnable->terminations(), 1);
  EXPECT_TRUE(m_pThread->kill());
  EXPECT_EQ(m_pRunnable->terminations(), 2);
  release.open();
  ASSERT_TRUE(waitUntilDoneWithinBound(*m_pThread));
  ASSERT_TRUE(m_waiter.waitFor(Task::STOPPED_STATE));
  EXPECT_TRUE(m_pThread->kill());
  EXPECT_EQ(m_pRunnable->terminations(), 2);
}

TEST_F(JThreadTest, ObserversAndTheRunnableChangeOnlyWhileStopped) {
  // The runnable logs its new state after its observers have heard it: the
  // capture starts only once the thread is quiet, so it sees the refusals alone.
  Gate running;
  Gate release;
  make([&](TestRunnable& r) {
    r.runnableRunning();
    running.open();
    release.wait();
    return 0UL;
  });
  StateWaiter late;
  ASSERT_TRUE(m_pThread->start());
  ASSERT_TRUE(running.wait());
  ASSERT_TRUE(m_waiter.waitFor(Task::RUNNING_STATE));
  {
    LogCapture capture("quorvel.thread", ERROR);
    Task::State current;
    EXPECT_FALSE(m_pThread->addTaskStateObserver(&late, current));
    EXPECT_FALSE(m_pThread->removeTaskStateObserver(&m_waiter));
    EXPECT_FALSE(m_pRunnable->setRunningObserver(nullptr));
    EXPECT_EQ(capture.messages().size(), 3U);
  }
  release.open();
  ASSERT_TRUE(waitUntilDoneWithinBound(*m_pThread));
  ASSERT_TRUE(m_waiter.waitFor(Task::STOPPED_STATE));
  EXPECT_FALSE(m_pThread->removeTaskStateObserver(&late));
  EXPECT_TRUE(m_pThread->removeTaskStateObserver(&m_waiter));
}

TEST(JThread, StartsNothingWithoutARunnable) {
  ACE_Thread_Manager threadManager;
  JThread thread(nullptr, threadManager);
  EXPECT_STREQ(thread.getTaskName(), "???");
  LogCapture capture("quorvel.thread.JThread", ERROR);
  EXPECT_FALSE(thread.start());
  EXPECT_EQ(thread.getTaskState(), Task::STOPPED_STATE);
  EXPECT_EQ(capture.messages().size(), 1U);
}

TEST(JRunnableImpl, RunReturnsTheBodysResultAndLogsTermination) {
  Gate running;
  TestRunnable runnable([&](TestRunnable& r) { return r.runUntilTerminated(&running); });
  LogCapture capture("quorvel.thread.JRunnableImpl", DEBUG);
  std::atomic<unsigned long> result{0};
  std::thread body([&] { result = runnable.run(); });
  EXPECT_TRUE(running.wait());
  EXPECT_EQ(runnable.getTaskState(), Task::RUNNING_STATE);
  EXPECT_TRUE(runnable.terminate());
  body.join();
  EXPECT_EQ(result, 7UL);
  EXPECT_FALSE(runnable.terminationRequested());   // cleared for the next run
  EXPECT_TRUE(capture.contains(Quorvel::DEBUG,
                               "JRunnableImpl::terminate : temination requested for JRunnable TestRunnable"));
  EXPECT_TRUE(capture.contains(Quorvel::DEBUG, "TestRunnable state = RUNNING"));
  EXPECT_TRUE(capture.contains(Quorvel::DEBUG, "TestRunnable state = STOPPED"));
}

}  // namespace
