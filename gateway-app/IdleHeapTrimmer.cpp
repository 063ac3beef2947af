/*
 * A background thread samples a call counter once per period and trims the heap when the count has
 * not moved since the last sample. A run of trims is capped until the count changes again.
 */
#include "IdleHeapTrimmer.h"

#ifdef QUORVEL_WITH_JEMALLOC
#include <jemalloc/jemalloc.h>
#else
#include <malloc.h>
#endif

namespace Quorvel {

bool IdleHeapTrimmer::Policy::trimAt(unsigned startedCalls) {
  if (startedCalls != m_lastCount) {
    m_lastCount = startedCalls;
    m_quietTrims = 0;
    return false;
  }
  // Unchanged samples beyond QUIET_TRIMS trim nothing, so an idle process is not trimmed forever.
  if (m_quietTrims == QUIET_TRIMS) return false;
  ++m_quietTrims;
  return true;
}

void IdleHeapTrimmer::returnFreePages() {
#ifdef QUORVEL_WITH_JEMALLOC
  // Every arena's unused dirty pages, at once rather than at jemalloc's own
  // decay, which runs only as the process allocates.
  static_assert(MALLCTL_ARENAS_ALL == 4096, "the arena index below names all arenas");
  ::mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
#else
  ::malloc_trim(0);
#endif
}

IdleHeapTrimmer::IdleHeapTrimmer(Counter startedCalls, std::chrono::milliseconds period, Trim trim)
    : m_startedCalls(std::move(startedCalls)),
      m_period(period),
      m_trim(trim ? std::move(trim) : Trim(returnFreePages)),
      m_thread([this] { run(); }) {}

IdleHeapTrimmer::~IdleHeapTrimmer() {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_stopped.notify_all();
  m_thread.join();
}

void IdleHeapTrimmer::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The wait yields false on a time-out, which leads to a sample, and true once m_stop is set,
  // which ends the loop.
  while (!m_stopped.wait_for(lock, m_period, [this] { return m_stop; })) {
    // Counting and trimming run unlocked, so the destructor can set m_stop meanwhile.
    lock.unlock();
    if (m_policy.trimAt(m_startedCalls())) m_trim();
    lock.lock();
  }
}

}  // namespace Quorvel
