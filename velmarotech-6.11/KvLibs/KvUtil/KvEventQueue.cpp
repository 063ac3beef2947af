/*
 * Passes events from producers to one consumer through a ring that two semaphores pace. addItem
 * takes a free-slot permit, stores the event and releases an item permit; getItem takes the item
 * permit and gives the slot back. Both can leave without touching the ring when their thread is
 * ending.
 */
#include "KvEventQueue.h"

#include "KvBaseEvent.h"
#include "KvThread.h"

namespace {

// A few tries without waiting before the blocking wait; false when the
// calling stack thread is ending.
// `waiting`, when given, counts the threads blocked in the wait.
bool takePermit(KvSemaphore& semaphore, std::atomic<unsigned>* waiting = nullptr) {
  for (int poll = 0; poll < 5; ++poll) {
    if (semaphore.tryAcquire()) return true;
  }
  if (waiting != nullptr) ++*waiting;
  const bool taken = semaphore.acquire(KvSemaphore::INFINITE, &KvThread::sCurrentIsExiting);
  if (waiting != nullptr) --*waiting;
  return taken;
}

}  // namespace

KvEventQueue::KvEventQueue(Policy policy) : m_pLock(policy == LOCKED ? new KvMutex : nullptr) {}

KvEventQueue::~KvEventQueue() {
  for (; m_Count.load() > 0; --m_Count) {
    delete m_Ring[m_ReadIndex];
    m_ReadIndex = (m_ReadIndex + 1) % CAPACITY;
  }
}

void KvEventQueue::addItem(KvBaseEvent* event) {
  if (!takePermit(m_FreeSlots)) {
    delete event;
    return;
  }
  if (KvThread::sCurrentIsExiting()) {
    // Hands the permit back, since no slot was used; it can also let another blocked producer
    // through.
    m_FreeSlots.release();
    delete event;
    return;
  }
  // Serialises producers only; getItem takes no lock, and finds the slot filled because m_Items is
  // released after the store.
  if (m_pLock) m_pLock->lock();
  m_Ring[m_WriteIndex] = event;
  m_WriteIndex = (m_WriteIndex + 1) % CAPACITY;
  ++m_Count;
  if (m_pLock) m_pLock->unlock();
  m_Items.release();
}

KvBaseEvent* KvEventQueue::getItem() {
  if (!takePermit(m_Items, &m_WaitingConsumers)) return nullptr;
  if (KvThread::sCurrentIsExiting()) {
    m_Items.release();
    return nullptr;
  }
  KvBaseEvent* event = m_Ring[m_ReadIndex];
  m_Ring[m_ReadIndex] = nullptr;
  m_ReadIndex = (m_ReadIndex + 1) % CAPACITY;
  --m_Count;
  m_FreeSlots.release();
  return event;
}

void KvEventQueue::WakeUpAll() {
  m_FreeSlots.wakeUp();
  m_Items.wakeUp();
}
