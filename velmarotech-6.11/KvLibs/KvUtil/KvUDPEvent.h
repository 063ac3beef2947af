// A datagram event: the observer to tell (the receiving socket on input)
// and the data (a KvDatagramPacket, or the exception that ended a receive).
#pragma once

#include "KvBaseEvent.h"
#include "KvHandle.h"
#include "KvObserver.h"

class KvUDPEvent : public KvBaseEvent {
public:
  KvUDPEvent(KvObserver* observer, KvObject* data) : m_Observer(observer), m_Data(data) {}

  KvHandle<KvObserver> getObserver() const { return m_Observer; }
  KvHandle<KvObject> getEventData() const { return m_Data; }

private:
  KvHandle<KvObserver> m_Observer;
  KvHandle<KvObject> m_Data;
};
