// The timer table of the monitor thread, ordered by due time. A timer's
// key is its due time in microseconds; timers with equal due times keep
// the order in which they were scheduled.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "KvHandle.h"
#include "KvMutex.h"
#include "KvObserver.h"

class KvMonitorThread;

class KvScheduler {
public:
  explicit KvScheduler(KvMonitorThread* monitor);
  KvScheduler(const KvScheduler&) = delete;
  KvScheduler& operator=(const KvScheduler&) = delete;

  // The key; a new earliest timer wakes the monitor thread.
  long long schedule(unsigned delayMs, KvObserver* observer, KvObject* data);
  // Key 0: false. A null observer removes every timer of the key;
  // otherwise the first whose observer compares equal.
  bool cancel(KvObserver* observer, long long key);
  bool cancel(long long key);
  // Posts every due timer (due within 1 ms counts) to the timer dispatcher;
  // the microseconds to the next timer, or 0 when none is left.
  int64_t processTimerEvents();
  // Null drops every timer.
  void setMonitorThread(KvMonitorThread* monitor);
  unsigned getSize();

private:
  using Timer = std::pair<KvHandle<KvObserver>, KvHandle<KvObject>>;

  std::multimap<int64_t, Timer> m_Timers;
  KvHandle<KvMonitorThread> m_Monitor;
  KvMutex m_Mutex;
};
