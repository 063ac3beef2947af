#include "KvMonitorThread.h"

#include <algorithm>

#include "KvObserverThread.h"
#include "KvThreadSingleton.h"

namespace {
KvThreadSingleton<KvMonitorThread>& processMonitor() {
  static KvThreadSingleton<KvMonitorThread> instance;
  return instance;
}
}  // namespace

KvMonitorThread::KvMonitorThread() : m_Scheduler(this) {}

KvMonitorThread* KvMonitorThread::sGetCurrent() {
  KvHandle<KvThread> current = KvThread::sGetCurrent();
  if (auto* monitor = dynamic_cast<KvMonitorThread*>(current.get())) return monitor;
  return processMonitor().get();
}

void KvMonitorThread::monitorObservable(KvObservable* observable) {
  KvHandle<KvObserverThread> watcher = new KvObserverThread;
  watcher->fork();
  watcher->monitorObservable(observable);
}

void KvMonitorThread::run() {
  while (getState() != EXITING) {
    const int64_t next = m_Scheduler.processTimerEvents();
    wait(next == 0 ? INFINITE : static_cast<unsigned>(std::max<int64_t>(next / 1000, 1)));
  }
  m_Scheduler.setMonitorThread(nullptr);
  processMonitor().forget(this);
}
