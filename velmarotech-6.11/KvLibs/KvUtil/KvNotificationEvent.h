// An event that carries whom to tell (an observer or an observable, T) and
// the data; the queued events of the dispatchers are of this kind.
#pragma once

#include "KvBaseEvent.h"
#include "KvHandle.h"

template <class T>
class KvNotificationEvent : public KvBaseEvent {
public:
  KvNotificationEvent(T* target, KvObject* data) : m_Target(target), m_Data(data) {}

  KvHandle<KvObject> getEventData() const { return m_Data; }

protected:
  KvHandle<T> m_Target;

private:
  KvHandle<KvObject> m_Data;
};
