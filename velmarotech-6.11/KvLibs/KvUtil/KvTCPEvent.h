// A stream event: the source (the connection table on input, the client
// socket to send on for output) and the data (a message packet, an ended
// socket, or the bytes to send).
#pragma once

#include "KvNotificationEvent.h"
#include "KvObservable.h"

class KvTCPEvent : public KvNotificationEvent<KvObservable> {
public:
  using KvNotificationEvent::KvNotificationEvent;
  KvHandle<KvObservable> getSource() const { return m_Target; }
};
