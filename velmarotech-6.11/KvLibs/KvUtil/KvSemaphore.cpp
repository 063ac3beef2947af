/*
 * Implements a counting semaphore on one 32-bit futex word. An acquire first tries to lower the
 * count by compare-and-exchange; failing that, it adds itself to the waiter bits, sleeps on the
 * word and tries again. A release raises the count and enters the kernel only if the word showed
 * waiters. wakeUp changes the generation bits, so sleeping threads, and those about to sleep, run
 * their abandon test again.
 */
#include "KvSemaphore.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "KvSystemError.h"

namespace {

// The word: the count in the low 16 bits, the threads waiting in the next
// 12, a generation that each wakeUp advances in the top 4 (a waiter about
// to sleep then finds the word changed and looks again).
constexpr std::uint32_t kCountMask = 0xFFFF;
constexpr std::uint32_t kOneWaiter = 1u << 16;
constexpr std::uint32_t kWaiterMask = 0xFFFu << 16;
constexpr std::uint32_t kOneGeneration = 1u << 28;

static_assert(KvSemaphore::MAXIMUM == kCountMask);

long futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value, const timespec* at = nullptr) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, at, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// Gives an absolute time, as FUTEX_WAIT_BITSET expects, so going back to sleep after an
// interruption does not lengthen the total wait.
timespec deadlineAfter(unsigned ms) {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += ms / 1000;
  at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // Carries into the seconds: 0.7 s plus 1500 ms first gives 1 s and 1,200,000,000 ns, then 2 s
  // and 200,000,000 ns.
  if (at.tv_nsec >= 1000000000L) {
    ++at.tv_sec;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

}  // namespace

KvSemaphore::KvSemaphore(unsigned initial, unsigned maximum, const char* createText, const char* releaseText)
    : m_Word(initial), m_Maximum(maximum), m_pReleaseText(releaseText) {
  if (maximum > MAXIMUM || initial > maximum) KvSystemError::sThrow(createText, EINVAL);
}

bool KvSemaphore::tryAcquire() {
  std::uint32_t word = m_Word.load(std::memory_order_relaxed);
  while ((word & kCountMask) != 0) {
    if (m_Word.compare_exchange_weak(word, word - 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
  return false;
}

bool KvSemaphore::acquire(unsigned ms, const std::function<bool()>& abandon) {
  const timespec deadline = deadlineAfter(ms == INFINITE ? 0 : ms);
  for (;;) {
    if (tryAcquire()) return true;
    // Counted among the waiters before the abandon test: a wakeUp from
    // then on changes the word, so the wait below cannot miss it.
    const std::uint32_t word = m_Word.fetch_add(kOneWaiter, std::memory_order_acq_rel) + kOneWaiter;
    if (abandon && abandon()) {
      m_Word.fetch_sub(kOneWaiter, std::memory_order_relaxed);
      return false;
    }
    bool timedOut = false;
    // A release may have come between the failed try and the registration; then the sleep is
    // skipped and the loop tries again.
    if ((word & kCountMask) == 0) {
      const long result = ms == INFINITE ? futex(m_Word, FUTEX_WAIT_PRIVATE, word)
                                         : futex(m_Word, FUTEX_WAIT_BITSET_PRIVATE, word, &deadline);
      if (result == -1 && errno != EAGAIN && errno != EINTR) {
        if (errno != ETIMEDOUT) {
          m_Word.fetch_sub(kOneWaiter, std::memory_order_relaxed);
          KvSystemError::sThrow("WaitForSingleObject", errno);
        }
        timedOut = true;
      }
    }
    m_Word.fetch_sub(kOneWaiter, std::memory_order_relaxed);
    // A permit released just as the time ran out is still taken.
    if (timedOut) return tryAcquire();
  }
}

bool KvSemaphore::release() {
  std::uint32_t word = m_Word.load(std::memory_order_relaxed);
  do {
    if ((word & kCountMask) >= m_Maximum) return false;
  } while (!m_Word.compare_exchange_weak(word, word + 1, std::memory_order_release, std::memory_order_relaxed));
  // After a successful exchange, word holds the value it replaced, so the waiter bits are those of
  // that very moment.
  if ((word & kWaiterMask) != 0 && futex(m_Word, FUTEX_WAKE_PRIVATE, 1) == -1) {
    KvSystemError::sThrow(m_pReleaseText, errno);
  }
  return true;
}

void KvSemaphore::wakeUp() {
  // The carry out of the top four bits falls off, leaving the count and waiters unchanged.
  m_Word.fetch_add(kOneGeneration, std::memory_order_acq_rel);
  futex(m_Word, FUTEX_WAKE_PRIVATE, INT_MAX);
}
