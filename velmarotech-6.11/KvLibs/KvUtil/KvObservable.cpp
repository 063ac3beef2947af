#include "KvObservable.h"

#include "KvException.h"
#include "KvMultiSourceObserver.h"

KvObservable::~KvObservable() {
  // No other thread may reach an object being destroyed, so its link is
  // read without the lock: most observables (every stream a parse reads)
  // never had an observer.
  if (m_Observer.isNil()) return;
  KvHandle<KvObserver> former = getObserver();
  if (former.isNil()) return;
  // Dropping the links and handing out `this` below would otherwise count
  // this object down to 0 and delete it a second time.
  AddRef();
  unlink();
  try {
    former->onNotification(this, new KvException("Disconnecting"));
  } catch (KvHandle<KvException>&) {
    // Nothing may leave a destructor.
  }
  Release(false);
}

void KvObservable::onNotification(KvHandle<KvObservable>, KvHandle<KvObject> data) { notifyObservers(data); }

void KvObservable::attachObserver(KvHandle<KvObserver> observer) {
  if (!getObserver().isNil()) {
    KvException::sThrow("KvObservable::attachObserver() ... The current implementation only allows a single observer");
  }
  KvObservable* current = observer->getObservable();
  if (current == nullptr) {
    link(observer.get());
  } else if (auto* fanIn = dynamic_cast<KvMultiSourceObserver*>(current)) {
    fanIn->addSource(this);
  } else {
    new KvMultiSourceObserver(observer.get(), this);
  }
}

void KvObservable::detachObserver(KvHandle<KvObserver> observer) {
  const KvHandle<KvObserver> current = getObserver();
  if (!current.isNil() && current.get() == observer.get()) unlink();
}

bool KvObservable::block() {
  const KvHandle<KvObservable> source = heldObservable();
  const bool result = source.isNil() || source->block();
  notifyObservers(KvHandle<KvObject>());
  return result;
}

KvHandle<KvObserver> KvObservable::getObserver() const {
  std::lock_guard<std::mutex> guard(m_LinkMutex);
  return m_Observer;
}

void KvObservable::notifyObservers(KvHandle<KvObject> data) {
  const KvHandle<KvObserver> observer = getObserver();
  if (!observer.isNil()) observer->onNotification(this, data);
}

KvHandle<KvObservable> KvObservable::sSetBackLink(KvObserver* observer, KvObservable* observable) {
  KvHandle<KvObservable> replaced = observable;
  std::lock_guard<std::mutex> guard(observer->m_LinkMutex);
  std::swap(replaced, observer->m_Observable);
  return replaced;
}

void KvObservable::link(KvObserver* observer) {
  KvHandle<KvObserver> replaced = observer;
  {
    std::lock_guard<std::mutex> guard(m_LinkMutex);
    std::swap(replaced, m_Observer);
  }
  sSetBackLink(observer, this);
}

void KvObservable::unlink() {
  KvHandle<KvObserver> former;
  {
    std::lock_guard<std::mutex> guard(m_LinkMutex);
    std::swap(former, m_Observer);
  }
  // May drop the last count of this object: nothing touches it afterwards.
  if (!former.isNil()) sSetBackLink(former.get(), nullptr);
}
