#include "KvObserver.h"

#include "KvObservable.h"

KvObserver::~KvObserver() {
  // Read without the lock, as in ~KvObservable: most observers were never
  // attached, and then there is nothing to undo.
  if (m_Observable.isNil()) return;
  // The observable's link counts this object: keep the count above 0 while
  // it goes, so that dropping it deletes nothing.
  AddRef();
  detach();
  Release(false);
}

void KvObserver::onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) {}

KvObservable* KvObserver::getObservable() const { return heldObservable().get(); }

KvHandle<KvObservable> KvObserver::heldObservable() const {
  std::lock_guard<std::mutex> guard(m_LinkMutex);
  return m_Observable;
}

void KvObserver::detach() {
  if (const KvHandle<KvObservable> observable = heldObservable(); !observable.isNil()) observable->detachObserver(this);
}
