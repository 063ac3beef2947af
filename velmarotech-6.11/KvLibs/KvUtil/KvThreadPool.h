// Up to a maximum of worker threads that run notifications for a
// dispatcher. Idle workers are reused last in, first out; when none is idle
// and no more may be made, the calling thread does the job itself.
#pragma once

#include <vector>

#include "KvHandle.h"
#include "KvMutex.h"

class KvObject;
class KvObservable;
class KvObserver;
class KvThread;
class KvWorkerThread;

class KvThreadPool {
public:
  enum JobKind { NO_JOB = 0, SOURCE_NOTIFICATION = 1, OBSERVER_NOTIFICATION = 2 };

  KvThreadPool() : KvThreadPool(KvHandle<KvThread>(), 10) {}
  KvThreadPool(KvHandle<KvThread> signalThread, unsigned maxThreadCount);
  virtual ~KvThreadPool() = default;
  KvThreadPool(const KvThreadPool&) = delete;
  KvThreadPool& operator=(const KvThreadPool&) = delete;

  // Ignored below the number of workers already made.
  void setMaxThreadCount(unsigned count);
  unsigned getThreadCount();
  unsigned getBusyCount();
  unsigned getAvailableCount();
  void setSignalThread(KvHandle<KvThread> thread);

  void doSourceNotifications(KvObservable* source, KvObject* data);
  void doObserverNotifications(KvObserver* observer, KvObject* data);

  // Runs one job; a stack exception out of it is logged at ERROR (DEBUG
  // during shutdown) with `where` in front, never thrown on.
  static void sRunJob(unsigned kind, KvObservable* source, KvObserver* observer, KvObject* data, const char* where);

protected:
  // Null during shutdown: a pool that is shutting down makes no worker and
  // gives no job to one, which might already have ended. The handle keeps
  // the worker alive while the caller gives it its job.
  KvHandle<KvWorkerThread> getAvailable();
  virtual KvHandle<KvWorkerThread> createThread();

private:
  friend class KvWorkerThread;

  void makeAvailable(KvWorkerThread* worker);
  void remove(KvWorkerThread* worker);
  // A worker counted by getAvailable was not made after all.
  void uncount();
  void mDoItYourSelf(unsigned kind, KvObservable* source, KvObserver* observer, KvObject* data);

  unsigned m_MaxThreadCount;
  unsigned m_ThreadCount = 0;
  // Idle workers, each held; the most recent last.
  std::vector<KvHandle<KvWorkerThread>> m_Available;
  KvHandle<KvThread> m_SignalThread;
  KvMutex m_Mutex;
};
