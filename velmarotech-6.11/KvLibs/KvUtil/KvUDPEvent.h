// A datagram event: the observer to tell (the receiving socket on input)
// and the data (a KvDatagramPacket, or the exception that ended a receive).
#pragma once

#include "KvNotificationEvent.h"
#include "KvObserver.h"

class KvUDPEvent : public KvNotificationEvent<KvObserver> {
public:
  using KvNotificationEvent::KvNotificationEvent;
  KvHandle<KvObserver> getObserver() const { return m_Target; }
};
