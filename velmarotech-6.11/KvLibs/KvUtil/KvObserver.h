// Receives notifications (the source that spoke and one data object) from
// the one observable it is attached to.
#pragma once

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

private:
  friend class KvObservable;
  friend class KvMultiSourceObserver;

  KvHandle<KvObservable> m_Observable;
};
