// A source of notifications with at most one direct observer. An observer
// attached to a second observable is moved behind a KvMultiSourceObserver,
// which tells it which source spoke. An observable is itself an observer, so
// it can relay what another observable tells it.
#pragma once

#include "KvObserver.h"

class KvObservable : public KvObserver {
public:
  KvObservable() = default;
  // A former observer hears one "Disconnecting" exception.
  ~KvObservable() override;

  // Relays the data with itself as the source.
  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;
  virtual void attachObserver(KvHandle<KvObserver> observer);
  virtual void detachObserver(KvHandle<KvObserver> observer);
  virtual unsigned countObservers() const { return m_Observer.isNil() ? 0 : 1; }
  // Waits for the source this one is attached to, then notifies without data.
  virtual bool block();

  void notifyObservers(KvHandle<KvObject> data);
  KvObserver* getObserver() const { return m_Observer.get(); }

private:
  friend class KvMultiSourceObserver;

  // Both links, observable to observer and back.
  void link(KvObserver* observer);
  void unlink();

  KvHandle<KvObserver> m_Observer;
};
