// An observer that lives inside an owning observer and forwards to it; it
// counts on the owner, so it lives as long as the owner does.
#pragma once

#include "KvObserver.h"

class KvAggregatedObserver : public KvObserver {
public:
  explicit KvAggregatedObserver(KvObserver* owner) : m_pOwner(owner) { countOnOther(); }
  ~KvAggregatedObserver() override;

  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;

  KvObserver* getAggregatingObserver() const { return m_pOwner; }

protected:
  KvObject& countingObject() override { return *m_pOwner; }

private:
  KvObserver* m_pOwner;
};
