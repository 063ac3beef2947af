#include <quorvel/ParameterHashMap>
#include <quorvel/TPReactorTask>

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "TaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

// Pool threads race for the last requests of a run: one that finds the
// queue empty after all must not wait in it, or it never leaves and the
// task never stops. Each run holds every pool thread in a request while the
// run's requests queue up, then lets them all race for those at once.
TEST(TPReactorTask, EveryPoolThreadLeavesAtTheStopWhileTheyRaceForRequests) {
  constexpr int kRuns = 300;
  constexpr int kThreads = 3;
  constexpr int kRequests = 20;
  StateWaiter waiter;
  auto* parameters = new ParameterHashMap;
  parameters->setParameter(TPReactorTask::getNumThreadParamName(), ParameterValue(kThreads));
  TPReactorTask task(nullptr, TSHandle<ROConfiguration>(parameters), "racing");
  Task::State current;
  task.addTaskStateObserver(&waiter, current);
  const LogCapture quiet("quorvel", WARN);   // each run would log its threads' start and times

  std::atomic<int> ran{0};
  for (int run = 1; run <= kRuns; ++run) {
    ASSERT_TRUE(task.start());
    // Each blocker is posted once the one before holds its thread, so that
    // a free thread takes it: in the end every pool thread is held.
    std::vector<std::unique_ptr<Blocker>> held;
    for (int t = 0; t < kThreads; ++t) held.push_back(std::make_unique<Blocker>(task));
    for (int i = 0; i < kRequests; ++i) task.enqueue(newMO([&ran] { ++ran; }), "work");
    for (const auto& blocker : held) blocker->release();
    ASSERT_TRUE(task.stop());
    if (!waiter.waitFor(Task::STOPPED_STATE, run)) {
      // Frees the thread that waits in the queue, so that the task can go.
      task.getActivationQueue().queue()->deactivate();
      task.waitUntilDone();
      FAIL() << "a pool thread did not leave in run " << run;
    }
    ASSERT_TRUE(task.waitUntilDone());
    ASSERT_EQ(ran, run * kRequests);
  }
  task.removeTaskStateObserver(&waiter);
}
