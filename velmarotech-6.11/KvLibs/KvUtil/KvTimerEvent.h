// A due timer on its way to the timer dispatcher: the observer to tell and
// the data.
#pragma once

#include "KvBaseEvent.h"
#include "KvHandle.h"
#include "KvObserver.h"

class KvTimerEvent : public KvBaseEvent {
public:
  KvTimerEvent(KvObserver* observer, KvObject* data) : m_Observer(observer), m_Data(data) {}

  KvHandle<KvObserver> getObserver() const { return m_Observer; }
  KvHandle<KvObject> getEventData() const { return m_Data; }

private:
  KvHandle<KvObserver> m_Observer;
  KvHandle<KvObject> m_Data;
};
