#include "KvObservable.h"

#include "KvException.h"
#include "KvMultiSourceObserver.h"

KvObservable::~KvObservable() {
  if (m_Observer.isNil()) return;
  // Dropping the links and handing out `this` below would otherwise count
  // this object down to 0 and delete it a second time.
  AddRef();
  KvHandle<KvObserver> former = m_Observer;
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
  if (!m_Observer.isNil()) {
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
  if (!m_Observer.isNil() && m_Observer.get() == observer.get()) unlink();
}

bool KvObservable::block() {
  KvObservable* source = getObservable();
  const bool result = source == nullptr || KvHandle<KvObservable>(source)->block();
  notifyObservers(KvHandle<KvObject>());
  return result;
}

void KvObservable::notifyObservers(KvHandle<KvObject> data) {
  KvHandle<KvObserver> observer = m_Observer;
  if (!observer.isNil()) observer->onNotification(this, data);
}

void KvObservable::link(KvObserver* observer) {
  m_Observer = observer;
  observer->m_Observable = this;
}

void KvObservable::unlink() {
  KvHandle<KvObserver> former = m_Observer;
  m_Observer = nullptr;
  // May drop the last count of this object: nothing touches it afterwards.
  former->m_Observable = nullptr;
}
