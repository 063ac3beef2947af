/*
 * Lets one observer hear several observables by putting this object between them. Each source gets
 * its own KvAggregatedObserver, owned by m_Sources and changed under m_Mutex. The final observer's
 * back link holds the handle that keeps this object alive, which is why its creator need not store
 * it.
 */
#include "KvMultiSourceObserver.h"

#include <algorithm>
#include <memory>

KvMultiSourceObserver::KvMultiSourceObserver(KvObserver* observer, KvObservable* source) {
  // Handles on `this` are made before the object is complete.
  AddRef();
  // The observer must already have a source. Both handles are taken before unlink, which drops the
  // links that may be all that keeps either object alive.
  KvHandle<KvObservable> former = observer->heldObservable();
  KvHandle<KvObserver> keep = observer;
  former->unlink();
  link(observer);
  // Works only after the unlink above, as attachObserver throws on a source that still has an
  // observer.
  addSource(former.get());
  addSource(source);
  // Gives back the constructor's count without deleting; the count taken by link remains.
  Release(false);
}

KvMultiSourceObserver::~KvMultiSourceObserver() { detachAll(); }

void KvMultiSourceObserver::addSource(KvObservable* source) {
  std::lock_guard<KvMutex> guard(m_Mutex);
  // Frees the aggregated observer should attachObserver throw.
  std::unique_ptr<KvAggregatedObserver> aggregated(new KvAggregatedObserver(this));
  source->attachObserver(aggregated.get());
  m_Sources.push_back(aggregated.release());
}

void KvMultiSourceObserver::removeSource(KvObservable* source) {
  std::lock_guard<KvMutex> guard(m_Mutex);
  auto found = std::find_if(m_Sources.begin(), m_Sources.end(),
                            [source](const KvAggregatedObserver* o) { return o->getObservable() == source; });
  if (found == m_Sources.end()) return;
  KvAggregatedObserver* aggregated = *found;
  m_Sources.erase(found);
  delete aggregated;
}

void KvMultiSourceObserver::detachAll() {
  std::lock_guard<KvMutex> guard(m_Mutex);
  for (KvAggregatedObserver* aggregated : m_Sources) delete aggregated;
  m_Sources.clear();
}

void KvMultiSourceObserver::onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) {
  KvHandle<KvObserver> observer = getObserver();
  // Hands on the original source, not this object, so the observer can tell who spoke.
  if (!observer.isNil()) observer->onNotification(source, data);
}

void KvMultiSourceObserver::detachObserver(KvHandle<KvObserver> observer) {
  // Must precede the base call, whose unlink may drop the last count of this object. A different
  // observer leaves the sources attached.
  if (observer.get() == getObserver().get()) detachAll();
  KvObservable::detachObserver(observer);
}
