/*
 * Runs each notification on a worker from getAvailable or, when that gives none, on the calling
 * thread; both ways end in sRunJob, which a worker calls from its own loop. m_Mutex guards the
 * worker count and the idle list, and is released before a worker is made or a job runs. A worker
 * is counted before it exists, comes back through makeAvailable after each job, and leaves the
 * count through remove when its loop ends outside a shutdown.
 */
#include "KvThreadPool.h"

#include <quorvel/AceCleanupLogger>

#include <algorithm>

#include "KvException.h"
#include "KvObservable.h"
#include "KvThread.h"
#include "KvWorkerThread.h"

QUORVEL_FILE_LOGGER(poolLogger, "quorvel.kv.KvThreadPool")

KvThreadPool::KvThreadPool(KvHandle<KvThread> signalThread, unsigned maxThreadCount)
    : m_MaxThreadCount(maxThreadCount), m_SignalThread(signalThread) {}

void KvThreadPool::setMaxThreadCount(unsigned count) {
  KvMutexGuard lock(m_Mutex);
  // With 4 workers made, a count of 4 is taken and stops further growth, while 3 leaves the old
  // maximum in force.
  if (count >= m_ThreadCount) m_MaxThreadCount = count;
}

unsigned KvThreadPool::getThreadCount() {
  KvMutexGuard lock(m_Mutex);
  return m_ThreadCount;
}

unsigned KvThreadPool::getBusyCount() {
  KvMutexGuard lock(m_Mutex);
  // A worker still being made counts as busy, since getAvailable raises the count first: 5 counted
  // and 2 idle give 3.
  return m_ThreadCount - static_cast<unsigned>(m_Available.size());
}

unsigned KvThreadPool::getAvailableCount() {
  KvMutexGuard lock(m_Mutex);
  return static_cast<unsigned>(m_Available.size());
}

void KvThreadPool::setSignalThread(KvHandle<KvThread> thread) {
  KvMutexGuard lock(m_Mutex);
  m_SignalThread = thread;
}

KvHandle<KvWorkerThread> KvThreadPool::getAvailable() {
  {
    KvMutexGuard lock(m_Mutex);
    if (KvThread::sShuttingDown()) return {};
    if (!m_Available.empty()) {
      // The handle is copied before pop_back, so the worker stays referenced when the list lets go
      // of its own.
      KvHandle<KvWorkerThread> idle = m_Available.back();
      m_Available.pop_back();
      return idle;
    }
    if (m_ThreadCount >= m_MaxThreadCount) return {};
    // The place is taken under the lock and the worker made outside it. Were it counted only
    // afterwards, two callers at 9 of 10 could both pass the test and make 11.
    ++m_ThreadCount;
  }
  KvHandle<KvWorkerThread> made;
  try {
    made = createThread();
  } catch (KvHandle<KvException>&) {
    // Gives back the place taken above; otherwise each failed start would lower the number of
    // workers the pool can reach by one.
    uncount();
    throw;
  }
  // createThread returns nil when the shutdown began after the first check, so the place is given
  // back here too.
  if (made.isNil()) uncount();
  return made;
}

void KvThreadPool::uncount() {
  KvMutexGuard lock(m_Mutex);
  --m_ThreadCount;
}

KvHandle<KvWorkerThread> KvThreadPool::createThread() {
  // The shutdown may have begun since the check above: a thread made now
  // would only trip the stack's assertion.
  if (KvThread::sShuttingDown()) return {};
  KvHandle<KvWorkerThread> worker = new KvWorkerThread(this);
  worker->fork();
  return worker;
}

void KvThreadPool::doSourceNotifications(KvObservable* source, KvObject* data) {
  if (const KvHandle<KvWorkerThread> worker = getAvailable(); !worker.isNil()) {
    worker->doSourceNotifications(source, data);
  } else {
    mDoItYourSelf(SOURCE_NOTIFICATION, source, nullptr, data);
  }
}

void KvThreadPool::doObserverNotifications(KvObserver* observer, KvObject* data) {
  if (const KvHandle<KvWorkerThread> worker = getAvailable(); !worker.isNil()) {
    worker->doObserverNotifications(observer, data);
  } else {
    mDoItYourSelf(OBSERVER_NOTIFICATION, nullptr, observer, data);
  }
}

void KvThreadPool::mDoItYourSelf(unsigned kind, KvObservable* source, KvObserver* observer, KvObject* data) {
  // The handles keep the job's objects alive while it runs.
  KvHandle<KvObservable> heldSource(source);
  KvHandle<KvObserver> heldObserver(observer);
  KvHandle<KvObject> heldData(data);
  sRunJob(kind, source, observer, data, "catch exception in KvThreadPool::mDoItYourSelf(): ");
}

void KvThreadPool::sRunJob(unsigned kind, KvObservable* source, KvObserver* observer, KvObject* data,
                           const char* where) {
  // Only exceptions thrown as KvHandle<KvException> end here; any other type goes on to the
  // caller.
  try {
    // The kind decides which pointer is used: source must not be null for a source job, nor
    // observer for an observer job. Any other kind does nothing.
    if (kind == SOURCE_NOTIFICATION) {
      source->notifyObservers(data);
    } else if (kind == OBSERVER_NOTIFICATION) {
      observer->onNotification(KvHandle<KvObservable>(), data);
    }
  } catch (KvHandle<KvException>& exception) {
    // Exceptions from received messages are routine: never an assertion.
    QUORVEL_LOG(poolLogger(), KvThread::sShuttingDown() ? Quorvel::DEBUG : Quorvel::ERROR,
                where << exception->getMessageText());
  }
}

void KvThreadPool::makeAvailable(KvWorkerThread* worker) {
  if (KvThread::sShuttingDown()) return;
  KvMutexGuard lock(m_Mutex);
  // Added at the end, where getAvailable takes from, so the worker that finished last is the next
  // one used.
  m_Available.emplace_back(worker);
}

void KvThreadPool::remove(KvWorkerThread* worker) {
  KvMutexGuard lock(m_Mutex);
  auto idle = std::find_if(m_Available.begin(), m_Available.end(),
                           [worker](const KvHandle<KvWorkerThread>& held) { return held.get() == worker; });
  // A worker that ends without being idle is not in the list, but the count falls in either case.
  if (idle != m_Available.end()) m_Available.erase(idle);
  --m_ThreadCount;
}
