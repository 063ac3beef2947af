// The process-wide monitor thread: it sleeps until its scheduler's earliest
// timer is due and moves due timers to the timer dispatcher. It also starts
// one observer thread for each observable to be watched.
#pragma once

#include "KvScheduler.h"
#include "KvThread.h"

class KvObservable;

class KvMonitorThread : public KvThread {
public:
  KvMonitorThread();

  // The calling monitor thread, or the process-wide one (made on first use).
  static KvMonitorThread* sGetCurrent();

  void monitorObservable(KvObservable* observable);
  static void sMonitorObservable(KvObservable* observable) { sGetCurrent()->monitorObservable(observable); }
  long long monitorTime(unsigned delayMs, KvObserver* observer, KvObject* data) {
    return m_Scheduler.schedule(delayMs, observer, data);
  }
  // Key 0 (no timer) once the stack is shutting down and no monitor runs.
  static long long sMonitorTime(unsigned delayMs, KvObserver* observer, KvObject* data) {
    KvMonitorThread* monitor = sServing();
    return monitor != nullptr ? monitor->monitorTime(delayMs, observer, data) : 0;
  }
  static bool sCancelTime(KvObserver* observer, long long key) {
    KvMonitorThread* monitor = sServing();
    return monitor != nullptr && monitor->m_Scheduler.cancel(observer, key);
  }
  static bool sCancelTime(long long key) {
    KvMonitorThread* monitor = sServing();
    return monitor != nullptr && monitor->m_Scheduler.cancel(key);
  }

  void run() override;

  KvScheduler m_Scheduler;

private:
  // As sGetCurrent, but a shutdown makes no new monitor: null once the
  // process monitor is ending. Timers armed then would never be served.
  static KvMonitorThread* sServing();
};
