#include "KvObserverThread.h"

#include "KvErrorStream.h"
#include "KvException.h"

void KvObserverThread::monitorObservable(KvObservable* observable) {
  m_Mutex.lock();
  m_Observable = observable;
  m_Mutex.unlock();
  signal();
}

KvHandle<KvObservable> KvObserverThread::watched() {
  m_Mutex.lock();
  KvHandle<KvObservable> observable = m_Observable;
  m_Mutex.unlock();
  return observable;
}

void KvObserverThread::run() {
  for (;;) {
    wait(INFINITE);
    if (getState() == EXITING) return;
    KvHandle<KvObservable> observable = watched();
    if (observable.isNil()) continue;
    try {
      while (getState() != EXITING && observable->block()) {
      }
    } catch (KvHandle<KvException>& exception) {
      if (!sShuttingDown()) {
        KvOutputStream& debug = KvErrorStream::sGetDefault().getDebugStream(KvException::sDebugToken, 0);
        debug << "catch exception in KvObserverThread::block(): " << exception->getExceptionMessage() << '\n';
        debug.flush();
      }
      signal();
    }
  }
}
