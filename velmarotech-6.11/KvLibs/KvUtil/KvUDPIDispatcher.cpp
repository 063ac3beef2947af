#include "KvUDPIDispatcher.h"

#include "KvUDPEvent.h"

// Every UDP socket's observer thread adds to this queue: it is locked.
KvUDPIDispatcher::KvUDPIDispatcher() : KvSingletonDispatcher(10, KvEventQueue::LOCKED) {}

void KvUDPIDispatcher::process(KvBaseEvent* event) {
  auto* received = static_cast<KvUDPEvent*>(event);
  getThreadPool()->doObserverNotifications(received->getObserver().get(), received->getEventData().get());
}
