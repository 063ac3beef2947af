#include "KvTCPIDispatcher.h"

#include "KvTCPEvent.h"

KvTCPIDispatcher::KvTCPIDispatcher() : KvSingletonDispatcher(10, KvEventQueue::UNLOCKED) {}

void KvTCPIDispatcher::process(KvBaseEvent* event) {
  auto* received = static_cast<KvTCPEvent*>(event);
  getThreadPool()->doSourceNotifications(received->getSource().get(), received->getEventData().get());
}
