// Small pieces the task tests share: requests that run a function,
// deletion counters, a reactor task that reports RUNNING, and a waiter for
// task states. Every wait has a generous bound so a fault fails the test
// instead of hanging it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <ace/Method_Request.h>
#include <ace/Time_Value.h>

#include <quorvel/MOCallStatus>
#include <quorvel/ReactorTaskImpl>
#include <quorvel/Stoppable>
#include <quorvel/TaskStateObserver>
#include <quorvel/TimeoutProcessor>

#include "quorvel-testing/StateWaiter.h"

namespace Quorvel::Testing {

// A time span of the given milliseconds.
inline ACE_Time_Value msec(long value) {
  ACE_Time_Value time;
  time.msec(value);
  return time;
}

constexpr std::chrono::seconds kWaitBound{20};

// waitUntilDone() within the bound. Threads that never end cannot be
// unwound (the task's destructor would wait for them as well), so past the
// bound the test fails and the program ends there, instead of hanging until
// the test runner's time-out.
bool waitUntilDoneWithinBound(Stoppable& task);

// A request that runs a function and counts its deletions.
class FunctionMO : public ACE_Method_Request {
public:
  explicit FunctionMO(std::function<MOCallStatus()> body, std::atomic<int>* deletions = nullptr)
      : m_body(std::move(body)), m_pDeletions(deletions) {}
  ~FunctionMO() override {
    if (m_pDeletions != nullptr) ++*m_pDeletions;
  }
  int call() override { return m_body(); }

private:
  std::function<MOCallStatus()> m_body;
  std::atomic<int>* m_pDeletions;
};

inline FunctionMO* newMO(std::function<void()> body, std::atomic<int>* deletions = nullptr) {
  return new FunctionMO(
      [body = std::move(body)] {
        body();
        return MOCALL_SUCCESS;
      },
      deletions);
}

// A one-shot gate: open() lets every waiter through.
class Gate {
public:
  // Notifies under the lock: a waiter may destroy the gate once it is through.
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOpen = true;
    m_opened.notify_all();
  }
  bool wait(std::chrono::seconds bound = kWaitBound) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_opened.wait_for(lock, bound, [this] { return m_bOpen; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_bOpen = false;
};

// Holds a task's thread inside a request until released.
class Blocker {
public:
  explicit Blocker(ManageableTaskImplBase& task) {
    task.enqueue(new FunctionMO([this] {
                   m_entered.open();
                   m_release.wait();
                   return MOCALL_SUCCESS;
                 }),
                 "blocker");
    m_entered.wait();
  }
  void release() { m_release.open(); }

private:
  Gate m_entered;
  Gate m_release;
};

// A task of any kind that is RUNNING once its thread has entered its loop.
template <class TaskKind>
class RunningTask : public TaskKind {
public:
  template <class... Args>
  explicit RunningTask(Args&&... args) : TaskKind(std::forward<Args>(args)...) {
    Task::State current;
    this->addTaskStateObserver(&m_waiter, current);
  }
  ~RunningTask() override { this->removeTaskStateObserver(&m_waiter); }

  void onSvcEntry() override { this->setTaskState(Task::RUNNING_STATE); }

  StateWaiter& waiter() { return m_waiter; }
  bool startAndWaitRunning() { return this->start() && m_waiter.waitFor(Task::RUNNING_STATE, ++m_iRuns); }
  // Stops the task and waits for its thread; true when it ended STOPPED.
  bool stopAndWait() {
    return this->stop() && waitUntilDoneWithinBound(*this) && this->getTaskState() == Task::STOPPED_STATE;
  }

private:
  StateWaiter m_waiter;
  int m_iRuns = 0;
};

using RunningReactorTask = RunningTask<ReactorTaskImpl>;

// A timeout processor that counts its calls and its deletion.
class CountingProcessor : public TimeoutProcessor {
public:
  struct Counts {
    std::atomic<int> calls{0};
    std::atomic<int> callsBeforeDeletion{-1};
    std::atomic<int> deletions{0};
    std::atomic<unsigned long> lastThread{0};
    Gate deleted;
  };
  explicit CountingProcessor(Counts& counts, std::function<void()> onCall = {})
      : m_counts(counts), m_onCall(std::move(onCall)) {}
  ~CountingProcessor() override {
    m_counts.callsBeforeDeletion = m_counts.calls.load();
    ++m_counts.deletions;
    m_counts.deleted.open();
  }
  bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override;

private:
  Counts& m_counts;
  std::function<void()> m_onCall;
};

// Schedules timers of several shapes on a running task: each processor
// runs as often as asked, on the task's thread (getThreadT(0)), and is
// deleted once its timer has ended.
void expectTimersRunOnTheTaskThread(ManageableTaskImplBase& task);

}  // namespace Quorvel::Testing
