// The root of the events the stack's queues carry; the consumer deletes
// each event through it.
#pragma once

class KvBaseEvent {
public:
  KvBaseEvent() = default;
  KvBaseEvent(const KvBaseEvent&) = default;
  KvBaseEvent& operator=(const KvBaseEvent&) = default;
  virtual ~KvBaseEvent() = default;
};
