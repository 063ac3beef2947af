// A bounded ring of 4096 events with blocking producers and one consumer.
// A producer or consumer whose stack thread is told to end gives up: its
// event is deleted, its take returns null. The queue owns what it holds.
#pragma once

#include <atomic>
#include <memory>

#include "KvMutex.h"
#include "KvSemaphore.h"

class KvBaseEvent;

class KvEventQueue {
public:
  enum Policy { UNLOCKED = 0, LOCKED = 1 };
  static constexpr unsigned CAPACITY = 4096;

  explicit KvEventQueue(Policy policy = UNLOCKED);
  ~KvEventQueue();
  KvEventQueue(const KvEventQueue&) = delete;
  KvEventQueue& operator=(const KvEventQueue&) = delete;

  void addItem(KvBaseEvent* event);
  // The oldest event, or null when the calling thread is ending.
  KvBaseEvent* getItem();
  // Rouses blocked producers and the consumer, so that ending ones leave.
  void WakeUpAll();
  unsigned getSize() const { return m_Count.load(); }
  // Consumers waiting in getItem for an event.
  unsigned getWaitingConsumers() const { return m_WaitingConsumers.load(); }

private:
  KvSemaphore m_FreeSlots{CAPACITY, CAPACITY};
  KvSemaphore m_Items{0, CAPACITY};
  KvBaseEvent* m_Ring[CAPACITY] = {};
  unsigned m_ReadIndex = 0;
  unsigned m_WriteIndex = 0;
  std::atomic<unsigned> m_Count{0};
  std::atomic<unsigned> m_WaitingConsumers{0};
  std::unique_ptr<KvMutex> m_pLock;
};
