// A counting semaphore with a maximum: a release past the maximum fails.
// Waits can be abandoned: wakeUp rouses every waiter, and a waiter whose
// abandon test holds returns without a permit. The thread event is one of
// these with a maximum of 1 (auto-reset: one wait consumes one signal).
#pragma once

#include <pthread.h>

#include <functional>

class KvSemaphore {
public:
  static constexpr unsigned INFINITE = static_cast<unsigned>(-1);

  // The texts name the failure of making and of releasing (KvSystemError).
  KvSemaphore(unsigned initial, unsigned maximum, const char* createText = "CreateSemaphore",
              const char* releaseText = "ReleaseSemaphore");
  ~KvSemaphore();
  KvSemaphore(const KvSemaphore&) = delete;
  KvSemaphore& operator=(const KvSemaphore&) = delete;

  bool tryAcquire();
  // Waits at most ms milliseconds (INFINITE: no limit); false when the time
  // ran out or `abandon`, tested under the lock before each wait, holds.
  bool acquire(unsigned ms, const std::function<bool()>& abandon = {});
  // False, nothing changed, when the count is at its maximum.
  bool release();
  void wakeUp();

private:
  pthread_mutex_t m_Mutex;
  pthread_cond_t m_Condition;
  unsigned m_Count;
  const unsigned m_Maximum;
  const char* m_pReleaseText;
};
