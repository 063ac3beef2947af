#include "KvAggregatedObserver.h"

#include "KvObservable.h"

KvAggregatedObserver::~KvAggregatedObserver() {
  // The source's link counts the owner: keep it above 0 while detaching.
  AddRef();
  detach();
  Release(false);
  // The observer's own destructors count on this object, as its type then is.
  countOnItself();
}

void KvAggregatedObserver::onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) {
  m_pOwner->onNotification(source, data);
}
