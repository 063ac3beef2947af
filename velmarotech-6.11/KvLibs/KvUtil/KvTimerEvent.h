// A due timer on its way to the timer dispatcher: the observer to tell and
// the data.
#pragma once

#include "KvNotificationEvent.h"
#include "KvObserver.h"

class KvTimerEvent : public KvNotificationEvent<KvObserver> {
public:
  using KvNotificationEvent::KvNotificationEvent;
  KvHandle<KvObserver> getObserver() const { return m_Target; }
};
