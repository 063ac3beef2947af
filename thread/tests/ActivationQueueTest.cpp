#include <quorvel/ActivationQueue>
#include <quorvel/ManageableTaskImplBase>
#include <quorvel/QueueWaitPolicy>

#include <algorithm>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "TaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

const char* const s_szQueueLogger = "quorvel.thread.ManageableTaskImplBase.MessageQueue";
constexpr int kCapacity = 2048;

}  // namespace

TEST(ActivationQueue, EveryRequestCountsEightBytes) {
  std::atomic<int> deletions{0};  // outlives the task, which deletes the requests
  RunningReactorTask task("never-started");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(task.enqueue(newMO([] {}, &deletions), "post"));
  EXPECT_EQ(task.getActivationQueue().queue()->message_bytes(), 3 * ActivationQueue::s_uiEntrySize);
  EXPECT_EQ(task.getActivationQueue().method_count(), 3u);
  EXPECT_EQ(deletions, 0);
}

TEST(ActivationQueue, RequestsOfOnePosterRunInPostingOrder) {
  RunningReactorTask task("fifo");
  ASSERT_TRUE(task.startAndWaitRunning());
  std::vector<int> order;
  Gate done;
  for (int i = 0; i < 500; ++i) task.enqueue(newMO([&order, i] { order.push_back(i); }), "post");
  task.enqueue(newMO([&done] { done.open(); }), "post");
  ASSERT_TRUE(done.wait());
  ASSERT_TRUE(task.stopAndWait());
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(order[i], i);
}

// The task thread is held inside a request: 2048 posts fit, the next one
// waits for room, with one WARN before its wait and one DEBUG after it.
// Both come from the poster's own thread; they are checked before the stop,
// which may find the queue full again and wait (and log) in its turn.
TEST(ActivationQueue, FullQueueBlocksThePosterUntilThereIsRoom) {
  RunningReactorTask task("busy-task");
  ASSERT_TRUE(task.startAndWaitRunning());
  Blocker blocker(task);

  LogCapture capture(s_szQueueLogger, DEBUG);
  std::atomic<int> ran{0};
  for (int i = 0; i < kCapacity; ++i) ASSERT_TRUE(task.enqueue(newMO([&ran] { ++ran; }), "fill"));
  EXPECT_TRUE(task.getActivationQueue().is_full());
  EXPECT_TRUE(capture.events().empty());

  auto poster = std::async(std::launch::async, [&] { return task.enqueue(newMO([&ran] { ++ran; }), "one more"); });
  EXPECT_EQ(poster.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  blocker.release();
  ASSERT_EQ(poster.wait_for(kWaitBound), std::future_status::ready);
  EXPECT_TRUE(poster.get());
  EXPECT_EQ(capture.messages(WARN),
            std::vector<std::string>{"busy-task : task queue is full, high_watermark=16384 byte(s)"});
  EXPECT_EQ(capture.messages(DEBUG),
            std::vector<std::string>{"busy-task : task queue is no longer full, high_watermark=16384 byte(s)"});

  ASSERT_TRUE(task.stopAndWait());
  EXPECT_EQ(ran, kCapacity + 1);
}

// Tasks post to one another: a task's thread that found another task's
// queue full and waited could wait for good (that task may be posting back
// into its own full queue). Such posts go past the mark, with one WARN for
// the excursion and one INFO once the queue is back under it; a bounded post
// (a try) is still refused, so a caller can turn work away.
TEST(ActivationQueue, PostsFromATasksThreadGoPastAFullQueue) {
  RunningReactorTask poster("poster");
  RunningReactorTask busy("busy-task");
  ASSERT_TRUE(poster.startAndWaitRunning());
  ASSERT_TRUE(busy.startAndWaitRunning());
  LogCapture capture(s_szQueueLogger, DEBUG);
  std::atomic<int> ran{0};
  std::promise<int> tried;
  Gate posted;
  // Lives until the task has stopped: its thread may still be inside the
  // blocker's wait when the release returns.
  Blocker blocker(busy);
  ASSERT_TRUE(poster.enqueue(newMO([&] {
                               for (int i = 0; i < kCapacity + 10; ++i) busy.enqueue(newMO([&ran] { ++ran; }), "past");
                               ACE_Time_Value past = ACE_Time_Value::zero;
                               auto* request = newMO([] {});
                               const int result = busy.getActivationQueue().enqueue(request, &past);
                               if (result == -1) delete request;
                               tried.set_value(result == -1 ? errno : 0);
                               posted.open();
                             }),
                             "fill another task"));
  // Still blocked: the poster's thread did not wait for room.
  ASSERT_TRUE(posted.wait());
  EXPECT_EQ(tried.get_future().get(), EWOULDBLOCK);
  EXPECT_EQ(busy.getActivationQueue().method_count(), static_cast<size_t>(kCapacity + 10));
  blocker.release();
  ASSERT_TRUE(busy.stopAndWait());
  ASSERT_TRUE(poster.stopAndWait());
  EXPECT_EQ(ran, kCapacity + 10);
  // The stop, from this thread, may find the queue full and wait as before.
  const std::vector<std::string> warnings = capture.messages(WARN);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "busy-task : task queue is past its high_watermark=16384 byte(s); posts that must not wait go "
                       "on past it"),
            1);
  EXPECT_EQ(capture.messages(INFO),
            std::vector<std::string>{"busy-task : task queue is back under its high_watermark=16384 byte(s)"});
}

// A thread that holds what a task may need to make room (the SIP stack's
// threads) marks itself, and its posts go past the mark too.
TEST(ActivationQueue, ThreadThatMustNotWaitPostsPastAFullQueue) {
  RunningReactorTask task("busy-task");
  ASSERT_TRUE(task.startAndWaitRunning());
  std::atomic<int> ran{0};
  Blocker blocker(task);
  auto poster = std::async(std::launch::async, [&] {
    QueueWaitPolicy::neverWaitOnThisThread();
    for (int i = 0; i < kCapacity + 1; ++i) task.enqueue(newMO([&ran] { ++ran; }), "past");
  });
  ASSERT_EQ(poster.wait_for(kWaitBound), std::future_status::ready);
  EXPECT_TRUE(QueueWaitPolicy::mayWaitOnThisThread());   // the mark stays with its thread
  blocker.release();
  ASSERT_TRUE(task.stopAndWait());
  EXPECT_EQ(ran, kCapacity + 1);
}

// A thread's body that tests call on their own thread marks it only while
// it runs.
TEST(ActivationQueue, AWaitPolicyScopeMarksItsThreadWhileItLasts) {
  {
    const QueueWaitPolicy::NeverWaitScope outer;
    { const QueueWaitPolicy::NeverWaitScope inner; }
    EXPECT_FALSE(QueueWaitPolicy::mayWaitOnThisThread());
  }
  EXPECT_TRUE(QueueWaitPolicy::mayWaitOnThisThread());
}

TEST(ActivationQueue, DeactivationReleasesAWaitingPoster) {
  RunningReactorTask task("never-started");
  for (int i = 0; i < kCapacity; ++i) ASSERT_TRUE(task.enqueue(newMO([] {}), "fill"));
  std::atomic<int> deletions{0};
  LogCapture capture("quorvel.thread", DEBUG);
  auto poster = std::async(std::launch::async, [&] { return task.enqueue(newMO([] {}, &deletions), "late"); });
  ASSERT_EQ(poster.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  task.getActivationQueue().queue()->deactivate();
  ASSERT_EQ(poster.wait_for(kWaitBound), std::future_status::ready);
  EXPECT_TRUE(poster.get());   // a stopped task drops posts; not the poster's error
  EXPECT_EQ(deletions, 1);
  EXPECT_TRUE(capture.contains(
      DEBUG, "failed to enqueue method object : queue is NOT in the activated state. Task is probably stopped"));
}

TEST(ActivationQueue, PostToAStoppedTaskIsDroppedAndAnsweredTrue) {
  RunningReactorTask task("stopped");
  ASSERT_TRUE(task.startAndWaitRunning());
  ASSERT_TRUE(task.stopAndWait());
  std::atomic<int> deletions{0};
  std::atomic<int> ran{0};
  EXPECT_TRUE(task.enqueue(newMO([&ran] { ++ran; }, &deletions), "too late"));
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(task.getActivationQueue().is_empty());
}

TEST(ActivationQueue, TimedPostToAFullQueueFailsAndLeavesTheRequestWithTheCaller) {
  RunningReactorTask task("timed");
  for (int i = 0; i < kCapacity; ++i) ASSERT_TRUE(task.enqueue(newMO([] {}), "fill"));
  std::atomic<int> deletions{0};
  ACE_Time_Value past = ACE_Time_Value::zero;
  auto* request = newMO([] {}, &deletions);
  EXPECT_EQ(task.getActivationQueue().enqueue(request, &past), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(deletions, 0);
  delete request;
  EXPECT_EQ(task.getActivationQueue().method_count(), static_cast<size_t>(kCapacity));
}

TEST(ActivationQueue, RefusalByAnActiveQueueIsAnError) {
  // A message queue that refuses every entry while active.
  struct RefusingQueue : ACE_Message_Queue<ACE_MT_SYNCH> {
    int enqueue_i(ACE_Message_Block*) override {
      errno = EINVAL;
      return -1;
    }
  } refusing;
  ActivationQueue queue(&refusing);
  std::atomic<int> deletions{0};
  LogCapture capture("quorvel.thread.Task", DEBUG);
  EXPECT_FALSE(Task::enqueue(queue, newMO([] {}, &deletions), "CallEngine::getCall"));
  EXPECT_FALSE(Task::enqueue(queue, newMO([] {}, &deletions), nullptr));
  EXPECT_EQ(deletions, 2);
  EXPECT_EQ(capture.messages(ERROR),
            (std::vector<std::string>{"failed to enqueue method object : Invalid argument : CallEngine::getCall",
                                      "failed to enqueue method object : Invalid argument : "}));
  EXPECT_EQ(refusing.message_count(), 0u);
}

TEST(ActivationQueue, AllocatorRefusesWhatItDoesNotImplement) {
  LogCapture capture("quorvel.thread.ActivationQueue", ERROR);
  void* pointer = nullptr;
  EXPECT_EQ(ActivationQueue::getAllocator().bind("x", pointer), 0);
  EXPECT_EQ(ActivationQueue::getAllocator().find("x"), 0);
  const auto messages = capture.messages(ERROR);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind("Assertion failed (Not implemented : ActivationQueue::Allocator::bind)", 0), 0u)
      << messages[0];
  EXPECT_EQ(messages[1].rfind("Assertion failed (Not implemented : ActivationQueue::Allocator::find)", 0), 0u);
}

TEST(ActivationQueue, AllocatorFillsOnCalloc) {
  auto& allocator = ActivationQueue::getAllocator();
  auto* bytes = static_cast<unsigned char*>(allocator.calloc(3, 4, 'z'));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes[i], 'z');
  allocator.free(bytes);
}
