#include <quorvel/EventCount>

#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ace/Time_Value.h>

namespace Quorvel {

bool EventCount::wait(uint32_t key, const ACE_Time_Value* until) {
  timespec deadline{};
  if (until != nullptr) {
    deadline.tv_sec = until->sec();
    deadline.tv_nsec = until->usec() * 1000L;
  }
  // Counted before the kernel compares the word: a notifier that moved the
  // count before this either changed the word the kernel looks at, or sees
  // this sleeper and wakes it.
  m_sleepers.fetch_add(1, std::memory_order_seq_cst);
  const long result = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_count),
                              FUTEX_WAIT_BITSET_PRIVATE | FUTEX_CLOCK_REALTIME, key,
                              until != nullptr ? &deadline : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
  // Woken by a notifier, which has counted this sleeper out: the notifiers
  // after it then make no system call for a thread already on its way.
  if (result == 0) return true;
  const int error = errno;
  m_sleepers.fetch_sub(1, std::memory_order_relaxed);
  return error != ETIMEDOUT;
}

void EventCount::notify(int sleepers) {
  m_count.fetch_add(1, std::memory_order_seq_cst);
  if (m_sleepers.load(std::memory_order_seq_cst) == 0) return;
  const long woken = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_count), FUTEX_WAKE_PRIVATE,
                             sleepers < 0 ? INT_MAX : sleepers, nullptr, nullptr, 0);
  if (woken > 0) m_sleepers.fetch_sub(static_cast<uint32_t>(woken), std::memory_order_relaxed);
}

}  // namespace Quorvel
