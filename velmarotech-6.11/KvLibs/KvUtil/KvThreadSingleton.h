// The one instance of a stack thread class, made and started on first use,
// exactly once also when several threads ask first. It is never deleted
// while held here: threads may still use it while the process exits.
#pragma once

#include <atomic>
#include <mutex>

template <class T>
class KvThreadSingleton {
public:
  T* get() {
    if (T* made = m_pInstance.load(std::memory_order_acquire)) return made;
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_pInstance.load() == nullptr) {
      T* made = new T;
      made->AddRef();
      made->fork();
      m_pInstance.store(made, std::memory_order_release);
    }
    return m_pInstance.load();
  }
  // The instance, or null: never makes one.
  T* peek() const { return m_pInstance.load(std::memory_order_acquire); }
  // Drops the instance when it is this one; the next get makes another.
  void forget(T* instance) {
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_pInstance.load() != instance) return;
    m_pInstance.store(nullptr);
    instance->Release(true);
  }

private:
  std::atomic<T*> m_pInstance{nullptr};
  std::mutex m_Mutex;
};
