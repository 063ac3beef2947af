// A process-wide default object, made once on first use and replaceable;
// the replacement hands back the previous one.
#pragma once

#include <atomic>
#include <mutex>

#include "KvHandle.h"

template <class T>
class KvDefaultSlot {
public:
  explicit KvDefaultSlot(T* made) : m_Current(made), m_pShown(made) {}

  // Read on hot paths (a transaction's every state switch): no lock.
  T& get() { return *m_pShown.load(std::memory_order_acquire); }
  KvHandle<T> replace(T& next) {
    std::lock_guard<std::mutex> guard(m_Mutex);
    KvHandle<T> previous = m_Current;
    m_Current = &next;
    m_pShown.store(&next, std::memory_order_release);
    return previous;
  }

private:
  std::mutex m_Mutex;
  // Holds the current object; replaced under the lock.
  KvHandle<T> m_Current;
  // The same object, for reading.
  std::atomic<T*> m_pShown;
};
