// A recursive lock for data locked often and briefly (a parameter list on
// each look-up and each write): taken and let go with one atomic step each
// when no other thread wants it, where a mutex of the thread library takes
// some thirty steps for each.
#pragma once

#include <atomic>
#include <thread>

class KvRecursiveLock {
public:
  KvRecursiveLock() = default;
  KvRecursiveLock(const KvRecursiveLock&) = delete;
  KvRecursiveLock& operator=(const KvRecursiveLock&) = delete;

  void lock() {
    const std::thread::id self = std::this_thread::get_id();
    // Only the owner stores its own id, so only the owner can read it here.
    if (m_Owner.load(std::memory_order_relaxed) == self) {
      ++m_Depth;
      return;
    }
    int state = kFree;
    if (!m_State.compare_exchange_strong(state, kTaken, std::memory_order_acquire)) waitAndTake();
    m_Owner.store(self, std::memory_order_relaxed);
    m_Depth = 1;
  }
  void unlock() {
    if (--m_Depth != 0) return;
    m_Owner.store(std::thread::id(), std::memory_order_relaxed);
    if (m_State.exchange(kFree, std::memory_order_release) == kWaited) m_State.notify_one();
  }

private:
  // Free, taken, or taken while another thread may wait (its release then
  // wakes one).
  enum : int { kFree, kTaken, kWaited };

  // Blocks until the lock is free, then takes it marked as waited for.
  void waitAndTake();

  std::atomic<int> m_State{kFree};
  std::atomic<std::thread::id> m_Owner{};
  // Read and written by the owner alone.
  unsigned m_Depth = 0;
};
