#include "KvObserver.h"

#include "KvObservable.h"

KvObserver::~KvObserver() {
  // The observable's link counts this object: keep the count above 0 while
  // it goes, so that dropping it deletes nothing.
  AddRef();
  detach();
  Release(false);
}

void KvObserver::onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) {}

KvObservable* KvObserver::getObservable() const { return m_Observable.get(); }

void KvObserver::detach() {
  if (!m_Observable.isNil()) m_Observable->detachObserver(this);
}
