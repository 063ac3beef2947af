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
  virtual unsigned countObservers() const { return getObserver().isNil() ? 0 : 1; }
  // Waits for the source this one is attached to, then notifies without data.
  virtual bool block();

  void notifyObservers(KvHandle<KvObject> data);
  KvHandle<KvObserver> getObserver() const;

private:
  friend class KvMultiSourceObserver;

  // Both links, observable to observer and back.
  void link(KvObserver* observer);
  void unlink();
  // Sets the observer's back link; the one it replaced, to be released
  // outside the lock.
  static KvHandle<KvObservable> sSetBackLink(KvObserver* observer, KvObservable* observable);

  KvHandle<KvObserver> m_Observer;
};
