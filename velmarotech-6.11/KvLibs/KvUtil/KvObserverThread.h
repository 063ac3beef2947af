// Watches one observable: calls its block step in a loop until it returns
// false, then sleeps until signalled again (in practice, until shutdown).
#pragma once

#include "KvMutex.h"
#include "KvThread.h"

class KvObserverThread : public KvThread {
public:
  KvObserverThread() = default;

  // Keeps the observable and wakes the thread.
  void monitorObservable(KvObservable* observable);
  void run() override;

private:
  KvHandle<KvObservable> watched();

  KvHandle<KvObservable> m_Observable;
  KvMutex m_Mutex;
};
