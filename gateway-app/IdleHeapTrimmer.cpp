#include "IdleHeapTrimmer.h"

#include <malloc.h>

namespace Quorvel {

bool IdleHeapTrimmer::Policy::trimAt(unsigned startedCalls) {
  if (startedCalls != m_lastCount) {
    m_lastCount = startedCalls;
    m_quietTrims = 0;
    return false;
  }
  if (m_quietTrims == QUIET_TRIMS) return false;
  ++m_quietTrims;
  return true;
}

IdleHeapTrimmer::IdleHeapTrimmer(Counter startedCalls, std::chrono::milliseconds period, Trim trim)
    : m_startedCalls(std::move(startedCalls)),
      m_period(period),
      m_trim(trim ? std::move(trim) : Trim([] { ::malloc_trim(0); })),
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
  while (!m_stopped.wait_for(lock, m_period, [this] { return m_stop; })) {
    lock.unlock();
    if (m_policy.trimAt(m_startedCalls())) m_trim();
    lock.lock();
  }
}

}  // namespace Quorvel
