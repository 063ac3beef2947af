// The fan-in in front of an observer that listens to several observables:
// one aggregated observer per source, each forwarding here, and everything
// passed on to the final observer with the source that spoke.
#pragma once

#include <vector>

#include "KvAggregatedObserver.h"
#include "KvMutex.h"
#include "KvObservable.h"

class KvMultiSourceObserver : public KvObservable {
public:
  // Takes over the observer and its current source, and adds `source`.
  KvMultiSourceObserver(KvObserver* observer, KvObservable* source);
  ~KvMultiSourceObserver() override;

  void addSource(KvObservable* source);
  void removeSource(KvObservable* source);
  void detachAll();

  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;
  void detachObserver(KvHandle<KvObserver> observer) override;

private:
  std::vector<KvAggregatedObserver*> m_Sources;
  KvMutex m_Mutex;
};
