/*
 * Bounds a blocking wait by moving it to a helper thread, and checks timers by reading a
 * processor's counts after its deletion. The timer check blocks the calling thread, so it must not
 * run on the task's own.
 */
#include "TaskTestSupport.h"

#include <quorvel/OS>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace Quorvel::Testing {

bool waitUntilDoneWithinBound(Stoppable& task) {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<bool> result;
  std::thread waiter([&] {
    const bool done = task.waitUntilDone();
    std::lock_guard<std::mutex> lock(mutex);
    result = done;
    ended.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a result stored before this wait begins.
    if (!ended.wait_for(lock, kWaitBound, [&] { return result.has_value(); })) {
      ADD_FAILURE() << "waitUntilDone() has not returned within " << kWaitBound.count() << " s";
      // abort() need not flush stdio, so the failure text could be lost.
      std::fflush(stdout);
      std::abort();
    }
  }
  waiter.join();
  return *result;
}

bool CountingProcessor::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
  m_counts.lastThread = OS::getCurrentThreadId();
  // Counted before the callback, which therefore sees 1 during the first call.
  ++m_counts.calls;
  if (m_onCall) m_onCall();
  return true;
}

void expectTimersRunOnTheTaskThread(ManageableTaskImplBase& task) {
  struct Case {
    const char* name;
    long intervalMsec;
    unsigned count;
    int expectedCalls;
  };
  // A count matters only with an interval: 0 ms with count 5 still expects one call.
  const Case cases[] = {
      {"one-shot", 0, 0, 1},
      {"interval zero with a count", 0, 5, 1},
      {"three repetitions", 5, 3, 3},
  };
  ACE_Time_Value delay;
  delay.msec(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ACE_Time_Value interval;
    interval.msec(c.intervalMsec);
    CountingProcessor::Counts counts;
    const long timerId = task.scheduleTimer(new CountingProcessor(counts), nullptr, delay, interval, c.count);
    ASSERT_NE(timerId, -1);
    // The processor's destructor opens this gate last, so the counts below are final.
    ASSERT_TRUE(counts.deleted.wait());
    EXPECT_EQ(counts.callsBeforeDeletion, c.expectedCalls);
    EXPECT_EQ(counts.deletions, 1);
    EXPECT_EQ(counts.lastThread, task.getThreadT(0).getValue());
    EXPECT_FALSE(task.cancelTimer(timerId, nullptr));
  }
}

}  // namespace Quorvel::Testing
