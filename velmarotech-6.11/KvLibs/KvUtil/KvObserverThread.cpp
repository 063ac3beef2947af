/*
 * Runs a loop that sleeps until signalled, then keeps calling block() on the observable last
 * handed over, until that returns false, throws or the thread is exiting.
 */
#include "KvObserverThread.h"

#include "KvErrorStream.h"
#include "KvException.h"

void KvObserverThread::monitorObservable(KvObservable* observable) {
  {
    KvMutexGuard guard(m_Mutex);
    m_Observable = observable;
  }
  signal();
}

KvHandle<KvObservable> KvObserverThread::watched() {
  KvMutexGuard guard(m_Mutex);
  return m_Observable;
}

void KvObserverThread::run() {
  for (;;) {
    wait(INFINITE);
    if (getState() == EXITING) return;
    // The local handle keeps the observable alive through block(), with the mutex already
    // released.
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
      // Makes the next wait return at once, so an exception does not end the watching.
      signal();
    }
  }
}
