#include "KvRecursiveLock.h"

// Marked waited for even when it was free: some other thread may still
// wait, and its taker's release must wake it.
void KvRecursiveLock::waitAndTake() {
  while (m_State.exchange(kWaited, std::memory_order_acquire) != kFree) {
    m_State.wait(kWaited, std::memory_order_relaxed);
  }
}
