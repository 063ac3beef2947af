#include <quorvel/ParameterHashMap>
#include <quorvel/TPReactorTask>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// Threads that each post a number of requests to a task whenever a round
// begins; kept from round to round, so that a round costs no thread start.
class Posters {
public:
  Posters(ManageableTaskImplBase& task, int posters, int requests, std::atomic<int>& ran) {
    for (int p = 0; p < posters; ++p) {
      m_threads.emplace_back([this, &task, requests, &ran] {
        for (int round = 1; waitForRound(round); ++round) {
          for (int i = 0; i < requests; ++i) task.enqueue(newMO([&ran] { ++ran; }), "work");
          std::lock_guard<std::mutex> lock(m_mutex);
          ++m_uiPosted;
          m_changed.notify_all();
        }
      });
    }
  }
  ~Posters() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bQuit = true;
      m_changed.notify_all();
    }
    for (std::thread& thread : m_threads) thread.join();
  }

  // Starts a round and waits until every poster has posted its requests.
  bool postRound() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_uiRound;
    m_changed.notify_all();
    return m_changed.wait_for(lock, kWaitBound, [this] { return m_uiPosted == m_uiRound * m_threads.size(); });
  }

private:
  bool waitForRound(unsigned round) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_bQuit || m_uiRound >= round; });
    return !m_bQuit;
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  size_t m_uiRound = 0;
  size_t m_uiPosted = 0;
  bool m_bQuit = false;
  std::vector<std::thread> m_threads;
};

}  // namespace

// Pool threads race for the last requests of a run: one that finds the
// queue empty after all must not wait in it, or it never leaves and the
// task never stops. The race is rare, so the task runs many short runs.
TEST(TPReactorTask, EveryPoolThreadLeavesAtTheStopWhileTheyRaceForRequests) {
  constexpr int kRuns = 2000;
  constexpr int kPosters = 4;
  constexpr int kRequests = 50;
  StateWaiter waiter;
  auto* parameters = new ParameterHashMap;
  parameters->setParameter(TPReactorTask::getNumThreadParamName(), ParameterValue(3));
  TPReactorTask task(nullptr, TSHandle<ROConfiguration>(parameters), "racing");
  Task::State current;
  task.addTaskStateObserver(&waiter, current);
  const LogCapture quiet("quorvel", WARN);   // each run would log its threads' start and times

  std::atomic<int> ran{0};
  {
    Posters posters(task, kPosters, kRequests, ran);
    for (int run = 1; run <= kRuns; ++run) {
      ASSERT_TRUE(task.start());
      ASSERT_TRUE(posters.postRound());
      ASSERT_TRUE(task.stop());
      if (!waiter.waitFor(Task::STOPPED_STATE, run)) {
        // Frees the thread that waits in the queue, so that the task can go.
        task.getActivationQueue().queue()->deactivate();
        task.waitUntilDone();
        FAIL() << "a pool thread did not leave in run " << run;
      }
      ASSERT_TRUE(task.waitUntilDone());
    }
  }
  EXPECT_EQ(ran, kRuns * kPosters * kRequests);
  task.removeTaskStateObserver(&waiter);
}
