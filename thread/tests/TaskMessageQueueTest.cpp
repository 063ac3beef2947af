// The bounded queue behind a task's activation queue wakes a thread waiting
// in a dequeue after the poster has let go of the queue's lock; every way
// of putting an entry in must still wake one waiter per entry, and a
// waiting dequeue ends as ACE's would: at its time-out, or when the queue
// is deactivated or pulsed.
#include <quorvel/ManageableTaskImplBase>

#include <atomic>
#include <cerrno>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <ace/Message_Block.h>
#include <ace/OS_NS_sys_time.h>

#include <gtest/gtest.h>

#include "TaskTestSupport.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

using Queue = ACE_Message_Queue<ACE_MT_SYNCH>;

struct WayIn {
  std::string name;
  std::function<int(ManageableTaskImplBase&, ACE_Message_Block*)> put;
};

std::vector<WayIn> waysIn() {
  return {
      {"enqueue_prio", [](ManageableTaskImplBase& task, ACE_Message_Block* entry) {
         return task.msg_queue()->enqueue_prio(entry);
       }},
      {"enqueue", [](ManageableTaskImplBase& task, ACE_Message_Block* entry) {
         return task.msg_queue()->enqueue(entry);
       }},
      {"enqueue_tail", [](ManageableTaskImplBase& task, ACE_Message_Block* entry) {
         return task.msg_queue()->enqueue_tail(entry);
       }},
      {"enqueue_head", [](ManageableTaskImplBase& task, ACE_Message_Block* entry) {
         return task.msg_queue()->enqueue_head(entry);
       }},
      {"enqueue_deadline", [](ManageableTaskImplBase& task, ACE_Message_Block* entry) {
         return task.msg_queue()->enqueue_deadline(entry);
       }},
      {"putq", [](ManageableTaskImplBase& task, ACE_Message_Block* entry) { return task.putq(entry); }},
      {"ungetq", [](ManageableTaskImplBase& task, ACE_Message_Block* entry) { return task.ungetq(entry); }},
  };
}

// Waits in a dequeue without a time-out; true once it got an entry.
std::future<bool> waitingDequeue(Queue& queue) {
  return std::async(std::launch::async, [&queue] {
    ACE_Message_Block* entry = nullptr;
    if (queue.dequeue_head(entry) == -1) return false;
    entry->release();
    return true;
  });
}

}  // namespace

// Two threads wait on an empty queue; two entries put in by the same way
// let both through.
TEST(TaskMessageQueue, EveryWayInWakesOneWaitingDequeuePerEntry) {
  for (const WayIn& way : waysIn()) {
    SCOPED_TRACE(way.name);
    RunningReactorTask task("never-started");
    Queue& queue = *task.msg_queue();
    std::future<bool> first = waitingDequeue(queue);
    std::future<bool> second = waitingDequeue(queue);
    ASSERT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    for (int i = 0; i < 2; ++i) ASSERT_NE(way.put(task, new ACE_Message_Block(ActivationQueue::s_uiEntrySize)), -1);
    const bool bothWoken = first.wait_for(kWaitBound) == std::future_status::ready &&
                           second.wait_for(kWaitBound) == std::future_status::ready;
    // A waiter left behind is released with a failure, so nothing hangs.
    queue.deactivate();
    EXPECT_TRUE(bothWoken);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(queue.is_empty());
  }
}

TEST(TaskMessageQueue, TimedDequeueOfAnEmptyQueueEndsWithEwouldblock) {
  RunningReactorTask task("never-started");
  Queue& queue = *task.msg_queue();
  ACE_Time_Value until = ACE_OS::gettimeofday() + msec(20);
  ACE_Message_Block* entry = nullptr;
  EXPECT_EQ(queue.dequeue_head(entry, &until), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_GE(ACE_OS::gettimeofday(), until);
}

// A dequeue asleep on the empty queue is let go with ESHUTDOWN, whichever
// way the queue stops taking.
TEST(TaskMessageQueue, DeactivationAndPulseReleaseAWaitingDequeue) {
  const std::vector<std::pair<std::string, std::function<int(Queue&)>>> stops = {
      {"deactivate", [](Queue& queue) { return queue.deactivate(); }},
      {"pulse", [](Queue& queue) { return queue.pulse(); }},
  };
  for (const auto& [name, stop] : stops) {
    SCOPED_TRACE(name);
    RunningReactorTask task("never-started");
    Queue& queue = *task.msg_queue();
    auto waiter = std::async(std::launch::async, [&queue] {
      ACE_Message_Block* entry = nullptr;
      const int result = queue.dequeue_head(entry);
      return std::make_pair(result, errno);
    });
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    stop(queue);
    const bool released = waiter.wait_for(kWaitBound) == std::future_status::ready;
    if (!released) {
      // An entry lets the waiter go, so that a fault fails the test
      // instead of hanging it.
      queue.activate();
      queue.enqueue_tail(new ACE_Message_Block(1));
    }
    ASSERT_TRUE(released);
    const auto [result, error] = waiter.get();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, ESHUTDOWN);
  }
}

// Posters on several threads, takers on several others, each taker asleep
// whenever the queue runs dry: every entry comes out, and the taker of the
// last one releases the others. A wake lost between a taker's last look
// and its sleep would leave an entry in the queue until the bound.
TEST(TaskMessageQueue, EntriesOfManyPostersReachSleepingTakers) {
  constexpr int kPosters = 4;
  constexpr int kTakers = 3;
  constexpr int kEach = 5000;
  RunningReactorTask task("never-started");
  Queue& queue = *task.msg_queue();
  std::atomic<int> taken{0};
  std::vector<std::future<void>> takers;
  for (int i = 0; i < kTakers; ++i) {
    takers.push_back(std::async(std::launch::async, [&queue, &taken] {
      ACE_Message_Block* entry = nullptr;
      while (queue.dequeue_head(entry) != -1) {
        entry->release();
        if (++taken == kPosters * kEach) queue.deactivate();
      }
    }));
  }
  std::vector<std::future<void>> posters;
  for (int i = 0; i < kPosters; ++i) {
    posters.push_back(std::async(std::launch::async, [&queue] {
      for (int n = 0; n < kEach; ++n) queue.enqueue_tail(new ACE_Message_Block(1));
    }));
  }
  for (auto& poster : posters) ASSERT_EQ(poster.wait_for(kWaitBound), std::future_status::ready);
  bool allEnded = true;
  for (auto& taker : takers) allEnded = taker.wait_for(kWaitBound) == std::future_status::ready && allEnded;
  EXPECT_TRUE(allEnded);
  EXPECT_EQ(taken, kPosters * kEach);
  if (!allEnded) queue.deactivate();   // lets the takers go so the test ends
}
