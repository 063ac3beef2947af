/*
 * Keeps pending processors in a map under one mutex and runs each on a single thread when its
 * deadline comes. schedule and cancel change the map from other threads; schedule also wakes run,
 * which looks for the earliest deadline afresh after every wait. A processor is owned by its map
 * entry until it is cancelled or run takes it out.
 */
#include "WatchdogTimer.h"

#include <ace/OS_NS_sys_time.h>

namespace Quorvel {

WatchdogTimer& WatchdogTimer::getInstance() {
  static WatchdogTimer watchdog;
  return watchdog;
}

WatchdogTimer::~WatchdogTimer() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = true;
  }
  m_changed.notify_all();
  // Joined without the mutex, which run needs to see m_bStopping; a processor being run is waited
  // for.
  if (m_thread.joinable()) m_thread.join();
}

long WatchdogTimer::schedule(TimeoutProcessor* processor, const ACE_Time_Value& delay) {
  std::unique_ptr<TimeoutProcessor> owned(processor);
  // A steady clock, so setting the system time does not move the deadline. A delay of 1.5 s gives
  // 1 * 1000000 + 500000 = 1500000 microseconds.
  const auto deadline = Clock::now() + std::chrono::microseconds(delay.sec() * 1000000LL + delay.usec());
  long timerId;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    timerId = m_lNextId--;
    m_timers.emplace(timerId, Entry{deadline, std::move(owned)});
    if (!m_thread.joinable()) m_thread = std::thread(&WatchdogTimer::run, this);
  }
  m_changed.notify_all();
  return timerId;
}

bool WatchdogTimer::cancel(long timerId) {
  // Declared outside the block, so the processor is deleted after the mutex is released and its
  // destructor may call back in.
  std::unique_ptr<TimeoutProcessor> cancelled;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end()) return false;
    cancelled = std::move(found->second.processor);
    m_timers.erase(found);
  }
  return true;
}

void WatchdogTimer::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_bStopping) {
    auto next = m_timers.begin();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
      if (it->second.deadline < next->second.deadline) next = it;
    }
    if (next == m_timers.end()) {
      m_changed.wait(lock);
      continue;
    }
    // A copy: the entry may be cancelled while this thread waits.
    const Clock::time_point deadline = next->second.deadline;
    if (Clock::now() < deadline) {
      m_changed.wait_until(lock, deadline);
      continue;
    }
    // Taken out before unlocking: cancel now answers false for this timer, and the processor may
    // itself call schedule or cancel without a deadlock.
    std::unique_ptr<TimeoutProcessor> due = std::move(next->second.processor);
    m_timers.erase(next);
    lock.unlock();
    due->processTimeout(ACE_OS::gettimeofday(), nullptr);
    due.reset();
    lock.lock();
  }
}

}  // namespace Quorvel
