// A counting semaphore with a maximum: a release past the maximum fails.
// Waits can be abandoned: wakeUp rouses every waiter, and a waiter whose
// abandon test holds returns without a permit. The thread event is one of
// these with a maximum of 1 (auto-reset: one wait consumes one signal).
//
// The count, the number of waiters and a wake-up generation share one
// futex word: a release that finds no waiter makes no system call, and a
// woken waiter takes its permit without a lock to hand back. A release
// touches the semaphore's memory only in the exchange that raises the
// count, so the waiter it lets go may destroy the semaphore at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class KvSemaphore {
public:
  static constexpr unsigned INFINITE = static_cast<unsigned>(-1);
  static constexpr unsigned MAXIMUM = 0xFFFF;

  // The texts name the failure of making (a maximum above MAXIMUM or an
  // initial count above the maximum) and of releasing (KvSystemError).
  KvSemaphore(unsigned initial, unsigned maximum, const char* createText = "CreateSemaphore",
              const char* releaseText = "ReleaseSemaphore");
  KvSemaphore(const KvSemaphore&) = delete;
  KvSemaphore& operator=(const KvSemaphore&) = delete;

  bool tryAcquire();
  // Waits at most ms milliseconds (INFINITE: no limit); false when the time
  // ran out or `abandon`, tested before each wait, holds.
  bool acquire(unsigned ms, const std::function<bool()>& abandon = {});
  // False, nothing changed, when the count is at its maximum.
  bool release();
  void wakeUp();

private:
  std::atomic<std::uint32_t> m_Word;
  const unsigned m_Maximum;
  const char* m_pReleaseText;
};
