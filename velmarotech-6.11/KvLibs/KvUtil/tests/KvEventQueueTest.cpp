/*
 * Tests the event queue as a bounded hand-over between threads: a full queue holds its producer
 * back, each producer's order survives, and a blocked consumer can be woken to end. Events are
 * allocated by the producer and deleted by whoever takes them, so ownership travels with the
 * pointer. The last test reaches the queue through a running dispatcher instead of calling getItem
 * itself.
 */
#include <gtest/gtest.h>

#include <quorvel-testing/Sanitizers.h>

#include <atomic>
#include <future>
#include <thread>

#include "KvEventQueue.h"
#include "KvRuntimeSupport.h"

namespace {

// Records who queued the event and its place in that producer's run. Consumers cast down to this
// type without a check, so the queues they drain must hold nothing else.
class KvSequenceEvent : public KvBaseEvent {
public:
  KvSequenceEvent(int producer, int sequence) : m_Producer(producer), m_Sequence(sequence) {}
  int m_Producer;
  int m_Sequence;
};

TEST(KvEventQueue, FullQueueBlocksTheProducerUntilOneIsTaken) {
  KvEventQueue queue;
  for (unsigned i = 0; i < KvEventQueue::CAPACITY; ++i) queue.addItem(new KvSequenceEvent(0, static_cast<int>(i)));
  EXPECT_EQ(KvEventQueue::CAPACITY, queue.getSize());

  std::promise<void> started;
  std::atomic<bool> added{false};
  std::thread producer([&] {
    started.set_value();
    queue.addItem(new KvSequenceEvent(0, static_cast<int>(KvEventQueue::CAPACITY)));
    added = true;
  });
  // Without this wait, a thread slow to start could pass for one blocked in addItem.
  started.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(added.load()) << "the 4097th event went in without a free slot";

  delete queue.getItem();
  const bool unblocked = kvEventually([&] { return added.load(); });
  if (!unblocked) delete queue.getItem();  // let the producer finish before failing
  producer.join();
  // Asserted only after the join, because leaving the test with a joinable thread would call
  // std::terminate.
  ASSERT_TRUE(unblocked);
  EXPECT_EQ(KvEventQueue::CAPACITY, queue.getSize());
  // Event 0 was taken above, so what remains runs from 1 to the late event, numbered CAPACITY.
  for (unsigned i = 1; i <= KvEventQueue::CAPACITY; ++i) {
    std::unique_ptr<KvSequenceEvent> event(static_cast<KvSequenceEvent*>(queue.getItem()));
    ASSERT_EQ(static_cast<int>(i), event->m_Sequence);
  }
}

// ThreadSanitizer makes each hand-over some twenty times dearer.
constexpr int kEventsPerProducer = Quorvel::Testing::kThreadSanitizer ? 20000 : 100000;

TEST(KvEventQueue, LockedQueueKeepsEveryProducersOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = kEventsPerProducer;
  KvEventQueue queue(KvEventQueue::LOCKED);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < kEach; ++i) queue.addItem(new KvSequenceEvent(p, i));
    });
  }
  std::vector<int> next(kProducers, 0);
  unsigned largest = 0;
  for (int taken = 0; taken < kProducers * kEach; ++taken) {
    largest = std::max(largest, queue.getSize());
    std::unique_ptr<KvSequenceEvent> event(static_cast<KvSequenceEvent*>(queue.getItem()));
    // Producers may interleave in any way; only the numbers of one producer must rise by one each
    // time.
    ASSERT_EQ(next[event->m_Producer]++, event->m_Sequence) << "producer " << event->m_Producer;
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(std::vector<int>(kProducers, kEach), next);
  EXPECT_LE(largest, KvEventQueue::CAPACITY);
  EXPECT_EQ(0u, queue.getSize());
}

TEST(KvEventQueue, WakeUpAllEndsTheLoopOfATerminatedDispatcher) {
  KvHandle<KvTestDispatcher> dispatcher = new KvTestDispatcher;
  dispatcher->fork();
  KvHandle<KvListeningObserver> observer = new KvListeningObserver;
  // One handled event proves that the loop runs, so its end later on cannot be confused with a
  // thread that never started.
  dispatcher->addEvent(new KvUDPEvent(observer.get(), nullptr));
  ASSERT_TRUE(observer->waitForCount(1));
  ASSERT_TRUE(kvPoolIdle(*dispatcher));

  // The dispatcher has gone back to waiting for its next event.
  ASSERT_TRUE(kvEventually([&] { return dispatcher->getEventQueue()->getWaitingConsumers() == 1; }));
  dispatcher->terminate();
  EXPECT_FALSE(kvThreadEnded(dispatcher->getToken())) << "terminate alone cannot reach a consumer blocked in getItem";
  // Comes after terminate, so that the woken consumer has a reason to leave its loop and not wait
  // again.
  dispatcher->getEventQueue()->WakeUpAll();
  EXPECT_TRUE(kvEventually([&] { return kvThreadEnded(dispatcher->getToken()); }));
  EXPECT_TRUE(kvPoolIdle(*dispatcher));
}

}  // namespace
