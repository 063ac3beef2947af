// Receives notifications (the source that spoke and one data object) from
// the one observable it is attached to.
#pragma once

#include <mutex>

#include "KvHandle.h"
#include "KvObject.h"

class KvObservable;

class KvObserver : public KvObject {
public:
  KvObserver() = default;
  ~KvObserver() override;

  virtual void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data);

  KvObservable* getObservable() const;

protected:
  void detach();
  // Held, so that it stays alive while the caller uses it.
  KvHandle<KvObservable> heldObservable() const;

private:
  friend class KvObservable;
  friend class KvMultiSourceObserver;

  // Guards the links of this object (m_Observable here, and the observer of
  // an observable): a notification copies one while another thread may
  // drop it. Nothing is released under it.
  mutable std::mutex m_LinkMutex;
  KvHandle<KvObservable> m_Observable;
};
