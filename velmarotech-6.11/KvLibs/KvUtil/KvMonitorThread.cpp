/*
 * Serves timers from one thread, kept in a process-wide singleton, and starts watcher threads for
 * observables. Callers reach the scheduler through sGetCurrent or sServing, both of which prefer
 * the calling thread when it is itself a monitor. When run ends, it unhooks the scheduler and then
 * the singleton.
 */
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

KvMonitorThread* KvMonitorThread::sServing() {
  KvHandle<KvThread> current = KvThread::sGetCurrent();
  if (auto* monitor = dynamic_cast<KvMonitorThread*>(current.get())) return monitor;
  if (!KvThread::sShuttingDown()) return processMonitor().get();
  // Only a monitor still running serves: the shutdown has told it to end,
  // or it ended (or never ran) already.
  KvMonitorThread* monitor = processMonitor().peek();
  // The state is read once, so both tests below judge the same value; DETACHED stands in when
  // there is no monitor.
  const State state = monitor != nullptr ? monitor->getState() : DETACHED;
  return state == RUNNING || state == BLOCKED ? monitor : nullptr;
}

void KvMonitorThread::monitorObservable(KvObservable* observable) {
  // The handle keeps the watcher alive through both calls below.
  KvHandle<KvObserverThread> watcher = new KvObserverThread;
  watcher->fork();
  watcher->monitorObservable(observable);
}

void KvMonitorThread::run() {
  while (getState() != EXITING) {
    const int64_t next = m_Scheduler.processTimerEvents();
    // 0 means no timer is pending. Otherwise the time is divided by 1000: 2500 waits 2, while 400
    // would give 0 and is raised to 1, so a timer almost due never asks for a zero wait.
    wait(next == 0 ? INFINITE : static_cast<unsigned>(std::max<int64_t>(next / 1000, 1)));
  }
  m_Scheduler.setMonitorThread(nullptr);
  processMonitor().forget(this);
}
