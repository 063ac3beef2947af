// An observer that lives inside an owning observer and forwards to it; it
// counts on the owner, so it lives as long as the owner does.
#pragma once

#include "KvObserver.h"

class KvAggregatedObserver : public KvObserver {
public:
  explicit KvAggregatedObserver(KvObserver* owner) : m_pOwner(owner) {}
  ~KvAggregatedObserver() override;

  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;
  unsigned long AddRef() override { return m_pOwner->AddRef(); }
  unsigned long Release(bool deleteAtZero) override { return m_pOwner->Release(deleteAtZero); }

  KvObserver* getAggregatingObserver() const { return m_pOwner; }

private:
  KvObserver* m_pOwner;
};
