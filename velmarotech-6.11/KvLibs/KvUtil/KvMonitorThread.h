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
  static long long sMonitorTime(unsigned delayMs, KvObserver* observer, KvObject* data) {
    return sGetCurrent()->monitorTime(delayMs, observer, data);
  }
  static bool sCancelTime(KvObserver* observer, long long key) {
    return sGetCurrent()->m_Scheduler.cancel(observer, key);
  }
  static bool sCancelTime(long long key) { return sGetCurrent()->m_Scheduler.cancel(key); }

  void run() override;

  KvScheduler m_Scheduler;
};
