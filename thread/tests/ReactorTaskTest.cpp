/*
 * Runs a reactor task on a real thread and checks how its loop takes requests, ends and starts
 * again. A test posts requests with enqueue(), waits on a Gate that the last of them opens on the
 * loop thread, and then reads what the requests wrote. The loop ends through stopAndWait(), a
 * request that answers MOCALL_STOP_COMPLETED, or a continueSVC() that returns false. Deletion
 * counters show whether requests still queued at that point are freed without being run.
 */
#include <quorvel/OS>
#include <quorvel/ReactorTaskImpl>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// Counts how often the loop asks whether to go on: once before each
// request and once more when it finds the queue empty.
class CountingReactorTask : public RunningReactorTask {
public:
  using RunningReactorTask::RunningReactorTask;
  bool continueSVC() override {
    // Counted before the answer is given, so a refusing call is included in the total.
    ++asked;
    return !refuse;
  }
  std::atomic<int> asked{0};
  std::atomic<bool> refuse{false};
};

class NamedConfiguration : public ROConfiguration {
public:
  void getParameter(const char* name, ParameterValue& value) const override {
    ++lookups;
    // For another name the value is left untouched, but the lookup is still counted.
    if (std::string(name) == "quorvel.test.value") value = 42;
  }
  mutable std::atomic<int> lookups{0};
};

}  // namespace

TEST(ReactorTask, EarlyPostsRunInOrderInOneDrain) {
  CountingReactorTask task("early");
  std::vector<int> askedBefore;
  // Posted before the thread exists, so all three wait in the queue. The loop asks ahead of each
  // request, so the first one sees a count of 1, the second 2 and the third 3.
  for (int i = 0; i < 3; ++i) task.enqueue(newMO([&] { askedBefore.push_back(task.asked); }), "early");
  Gate done;
  // Queued last, so once the gate is open the vector is complete and can be read from this thread.
  task.enqueue(newMO([&done] { done.open(); }), "marker");
  ASSERT_TRUE(task.startAndWaitRunning());
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(askedBefore, (std::vector<int>{1, 2, 3}));
  ASSERT_TRUE(task.stopAndWait());
}

TEST(ReactorTask, StopCompletedEndsTheLoopAndDropsWhatIsLeft) {
  RunningReactorTask task("ending");
  std::atomic<int> ran{0};
  std::atomic<int> deletions{0};
  // This answer ends the loop from inside a request, without a call to stop().
  task.enqueue(new FunctionMO([] { return MOCALL_STOP_COMPLETED; }), "end");
  task.enqueue(newMO([&ran] { ++ran; }, &deletions), "left");
  task.enqueue(newMO([&ran] { ++ran; }, &deletions), "left");
  ASSERT_TRUE(task.start());
  ASSERT_TRUE(waitUntilDoneWithinBound(task));
  EXPECT_EQ(task.getTaskState(), Task::STOPPED_STATE);
  EXPECT_EQ(ran, 0);
  // Neither request left behind has run, yet both objects are deleted by the time the task is
  // done.
  EXPECT_EQ(deletions, 2);
}

TEST(ReactorTask, ContinueSVCEndsTheLoop) {
  CountingReactorTask task("refusing");
  ASSERT_TRUE(task.startAndWaitRunning());
  LogCapture capture("quorvel.thread.ReactorTaskImplBase", DEBUG);
  // Set before the post, so the question asked ahead of the new request already meets the refusal.
  task.refuse = true;
  std::atomic<int> deletions{0};
  task.enqueue(newMO([] {}, &deletions), "never run");
  ASSERT_TRUE(waitUntilDoneWithinBound(task));
  EXPECT_EQ(task.getTaskState(), Task::STOPPED_STATE);
  EXPECT_EQ(deletions, 1);
  EXPECT_TRUE(capture.contains(DEBUG, "stopping task refusing because continueSVC returned false"));
}

TEST(ReactorTask, ThreadIdIsValidOnlyInTheLoop) {
  RunningReactorTask task("ids");
  EXPECT_FALSE(task.getThreadT(0).valid());
  ASSERT_TRUE(task.startAndWaitRunning());
  // A plain variable is enough: the loop thread writes it before opening the gate, and this thread
  // reads it after the wait.
  unsigned long seen = 0;
  Gate done;
  task.enqueue(newMO([&] {
                 seen = OS::getCurrentThreadId();
                 done.open();
               }),
               "where");
  ASSERT_TRUE(done.wait());
  ASSERT_TRUE(task.getThreadT(0).valid());
  EXPECT_EQ(task.getThreadT(0).getValue(), seen);
  EXPECT_FALSE(task.getThreadT(1).valid());
  ASSERT_TRUE(task.stopAndWait());
  EXPECT_FALSE(task.getThreadT(0).valid());
}

// Each post comes before the thread is back in its loop: the notification
// it sends must not be swallowed by what the last run left behind.
TEST(ReactorTask, RunsAgainAfterAStop) {
  RunningReactorTask task("again");
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(task.start());
    Gate done;
    task.enqueue(newMO([&done] { done.open(); }), "work");
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(task.stopAndWait());
  }
}

TEST(ReactorTask, ConfigurationCacheIsBoundOnTheTaskThread) {
  // The raw pointer is kept to read the lookup counter and to compare it with what the cache
  // holds.
  auto* configuration = new NamedConfiguration;
  const TSHandle<ROConfiguration> handle(configuration);
  RunningReactorTask task("configured");
  ASSERT_TRUE(task.configure(handle));
  ASSERT_TRUE(task.startAndWaitRunning());
  int first = 0;
  int second = 0;
  Gate done;
  task.enqueue(newMO([&] {
                 const ConfigCache& cache = *task.getConfigCache();
                 cache.getIntParameter("quorvel.test.value", first);
                 cache.getIntParameter("quorvel.test.value", second);
                 done.open();
               }),
               "read");
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(first, 42);
  EXPECT_EQ(second, 42);
  // The counter covers lookups under every name, so 1 means that the second read was answered from
  // the cache and that no other parameter was asked for.
  EXPECT_EQ(configuration->lookups, 1);
  EXPECT_EQ(task.getConfigCache()->getConfiguration().get(), configuration);
  EXPECT_EQ(task.getConfigCache()->getOwnerThread().getValue(), task.getThreadT(0).getValue());
  ASSERT_TRUE(task.stopAndWait());
}

TEST(ReactorTask, ThreadTimesAreReportedWhenTheThreadEnds) {
  RunningReactorTask task("profiled");
  LogCapture capture("quorvel.profiling", DEBUG);
  ASSERT_TRUE(task.startAndWaitRunning());
  ASSERT_TRUE(task.stopAndWait());
  const auto messages = capture.messages(DEBUG);
  ASSERT_EQ(messages.size(), 1u);
  // With a start position of 0, rfind can match at the very beginning alone, which makes this a
  // prefix test.
  EXPECT_EQ(messages[0].rfind("profiled ReactorTaskImpl time statistics : kernel=", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find(".user="), std::string::npos);
  EXPECT_NE(messages[0].find(".k+u="), std::string::npos);
}
