/*
 * Spreads events over a fixed number of lane threads by key modulo lane count. One mutex guards
 * the lane slots, which stay nil until dispatch first picks them.
 */
#include "KvLanePool.h"

#include <functional>

#include "KvBaseEvent.h"
#include "KvThread.h"

KvLanePool::KvLanePool(unsigned laneCount) : m_Lanes(laneCount == 0 ? 1 : laneCount) {}

bool KvLanePool::setLaneCount(unsigned laneCount) {
  KvMutexGuard guard(m_Mutex);
  if (laneCount == 0) return false;
  // All slots are checked before any is replaced, so a refusal leaves the pool as it was.
  for (const KvHandle<KvLaneThread>& lane : m_Lanes) {
    if (!lane.isNil()) return false;
  }
  m_Lanes.assign(laneCount, KvHandle<KvLaneThread>());
  return true;
}

void KvLanePool::dispatch(std::size_t key, KvBaseEvent* event) {
  KvHandle<KvLaneThread> lane;
  {
    KvMutexGuard guard(m_Mutex);
    if (KvThread::sShuttingDown()) {
      // The pool owns the event from the call on, so an event refused at shutdown is deleted here.
      delete event;
      return;
    }
    // With 4 lanes, key 10 picks slot 2.
    KvHandle<KvLaneThread>& slot = m_Lanes[key % m_Lanes.size()];
    if (slot.isNil()) {
      slot = new KvLaneThread;
      slot->fork();
    }
    lane = slot;
  }
  // Outside the mutex: a full queue holds up this caller alone, not dispatches to other lanes.
  lane->addEvent(event);
}

unsigned KvLanePool::getStartedCount() {
  KvMutexGuard guard(m_Mutex);
  unsigned started = 0;
  for (const KvHandle<KvLaneThread>& lane : m_Lanes) started += lane.isNil() ? 0 : 1;
  return started;
}

bool KvLanePool::isSingleLane() {
  KvMutexGuard guard(m_Mutex);
  return m_Lanes.size() == 1;
}

std::size_t KvLanePool::sEndpointKey(uint32_t address, unsigned port) {
  // A port below 65536 fills just the 16 bits freed by the shift, so different peers give
  // different hash inputs: address 1, port 5060 gives 70596.
  return std::hash<unsigned long long>()((static_cast<unsigned long long>(address) << 16) ^ port);
}
