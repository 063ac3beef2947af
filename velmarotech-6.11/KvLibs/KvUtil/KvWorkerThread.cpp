/*
 * Sleeps on its event until give stores a job and signals, runs the job, then offers itself to the
 * pool again. The job fields have no lock: the pool hands a worker to one caller at a time.
 */
#include "KvWorkerThread.h"

#include "KvObservable.h"
#include "KvThreadPool.h"

KvWorkerThread::KvWorkerThread(KvThreadPool* pool) : m_pPool(pool) {}

void KvWorkerThread::doSourceNotifications(KvObservable* source, KvObject* data) {
  give(KvThreadPool::SOURCE_NOTIFICATION, source, nullptr, data);
}

void KvWorkerThread::doObserverNotifications(KvObserver* observer, KvObject* data) {
  give(KvThreadPool::OBSERVER_NOTIFICATION, nullptr, observer, data);
}

void KvWorkerThread::give(unsigned kind, KvObservable* source, KvObserver* observer, KvObject* data) {
  m_Source = source;
  m_Observer = observer;
  m_Data = data;
  m_Kind = kind;
  // Must come last, as run reads the job fields once it wakes.
  signal();
}

void KvWorkerThread::run() {
  for (;;) {
    wait(INFINITE);
    if (getState() == EXITING) break;
    // A wake-up without a job just waits again.
    if (m_Kind == KvThreadPool::NO_JOB) continue;
    KvThreadPool::sRunJob(m_Kind, m_Source.get(), m_Observer.get(), m_Data.get(),
                          "Catched a KvException in KvWorkerThread::run(): ");
    // The job is cleared before makeAvailable: once listed, the worker may be given its next job,
    // which later clearing would wipe out.
    m_Kind = KvThreadPool::NO_JOB;
    m_Source = nullptr;
    m_Observer = nullptr;
    m_Data = nullptr;
    if (m_pPool != nullptr) m_pPool->makeAvailable(this);
  }
  if (m_pPool != nullptr && !sShuttingDown()) m_pPool->remove(this);
}
