// A stream event: the source (the connection table on input, the client
// socket to send on for output) and the data (a message packet, an ended
// socket, or the bytes to send).
#pragma once

#include "KvBaseEvent.h"
#include "KvHandle.h"
#include "KvObservable.h"

class KvTCPEvent : public KvBaseEvent {
public:
  KvTCPEvent(KvObservable* source, KvObject* data) : m_Source(source), m_Data(data) {}

  KvHandle<KvObservable> getSource() const { return m_Source; }
  KvHandle<KvObject> getEventData() const { return m_Data; }

private:
  KvHandle<KvObservable> m_Source;
  KvHandle<KvObject> m_Data;
};
