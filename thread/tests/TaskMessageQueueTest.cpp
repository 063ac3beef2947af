// The bounded queue behind a task's activation queue wakes a thread waiting
// in a dequeue after the poster has let go of the queue's lock; every way
// of putting an entry in must still wake one waiter per entry.
#include <quorvel/ManageableTaskImplBase>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include <ace/Message_Block.h>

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
