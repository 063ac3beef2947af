#include "KvScheduler.h"

#include "KvMonitorThread.h"
#include "KvThread.h"
#include "KvTime.h"
#include "KvTimer.h"
#include "KvTimerDispatcher.h"
#include "KvTimerEvent.h"

KvScheduler::KvScheduler(KvMonitorThread* monitor) : m_Monitor(monitor) {}

long long KvScheduler::schedule(unsigned delayMs, KvObserver* observer, KvObject* data) {
  const int64_t due = KvTime::sGetCurrentTime().getAsLong() + static_cast<int64_t>(delayMs) * 1000;
  KvHandle<KvMonitorThread> monitor;
  {
    KvMutexGuard lock(m_Mutex);
    const int64_t earliest = m_Timers.empty() ? due + 1 : m_Timers.begin()->first;
    // A multimap inserts after the timers of an equal key.
    m_Timers.emplace(due, Timer(observer, data));
    if (due < earliest) monitor = m_Monitor;
  }
  if (!monitor.isNil()) monitor->signal();
  return due;
}

bool KvScheduler::cancel(KvObserver* observer, long long key) {
  if (key == 0) return false;
  if (observer == nullptr) return cancel(key);
  KvMutexGuard lock(m_Mutex);
  auto [first, last] = m_Timers.equal_range(key);
  for (auto timer = first; timer != last; ++timer) {
    if (timer->second.first->compareWith(observer) == 0) {
      m_Timers.erase(timer);
      return true;
    }
  }
  return false;
}

bool KvScheduler::cancel(long long key) {
  if (key == 0) return false;
  KvMutexGuard lock(m_Mutex);
  return m_Timers.erase(key) != 0;
}

int64_t KvScheduler::processTimerEvents() {
  for (;;) {
    Timer due;
    int64_t key = 0;
    {
      KvMutexGuard lock(m_Mutex);
      if (m_Timers.empty()) return 0;
      auto earliest = m_Timers.begin();
      const int64_t wait = earliest->first - KvTime::sGetCurrentTime().getAsLong();
      if (wait > 1000) return wait;
      key = earliest->first;
      due = earliest->second;
      m_Timers.erase(earliest);
    }
    // Shutdown drops pending timers; no dispatcher is made any more.
    if (KvThread::sShuttingDown()) continue;
    if (due.second.isNil()) due.second = new KvTimer(key);
    KvTimerDispatcher::getInstance()->addEvent(new KvTimerEvent(due.first.get(), due.second.get()));
  }
}

void KvScheduler::setMonitorThread(KvMonitorThread* monitor) {
  std::multimap<int64_t, Timer> dropped;
  KvMutexGuard lock(m_Mutex);
  if (monitor == nullptr) dropped.swap(m_Timers);
  m_Monitor = monitor;
}

unsigned KvScheduler::getSize() {
  KvMutexGuard lock(m_Mutex);
  return static_cast<unsigned>(m_Timers.size());
}
