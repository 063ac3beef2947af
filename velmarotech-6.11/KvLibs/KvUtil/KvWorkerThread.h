// A pool thread with one job slot: it sleeps until given a job, runs it and
// goes back to its pool.
#pragma once

#include "KvThread.h"

class KvThreadPool;

class KvWorkerThread : public KvThread {
public:
  explicit KvWorkerThread(KvThreadPool* pool);

  void doSourceNotifications(KvObservable* source, KvObject* data);
  void doObserverNotifications(KvObserver* observer, KvObject* data);
  void run() override;

private:
  void give(unsigned kind, KvObservable* source, KvObserver* observer, KvObject* data);

  // Written by the giver before the signal, read by this thread after it.
  unsigned m_Kind = 0;
  KvHandle<KvObservable> m_Source;
  KvHandle<KvObserver> m_Observer;
  KvHandle<KvObject> m_Data;
  KvThreadPool* m_pPool;
};
