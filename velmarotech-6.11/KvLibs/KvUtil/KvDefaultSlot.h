// A process-wide default object, made once on first use and replaceable;
// the replacement hands back the previous one.
#pragma once

#include <mutex>

#include "KvHandle.h"

template <class T>
class KvDefaultSlot {
public:
  explicit KvDefaultSlot(T* made) : m_Current(made) {}

  T& get() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return *m_Current;
  }
  KvHandle<T> replace(T& next) {
    std::lock_guard<std::mutex> guard(m_Mutex);
    KvHandle<T> previous = m_Current;
    m_Current = &next;
    return previous;
  }

private:
  std::mutex m_Mutex;
  KvHandle<T> m_Current;
};
