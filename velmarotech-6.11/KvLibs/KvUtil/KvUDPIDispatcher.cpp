#include "KvUDPIDispatcher.h"

#include "KvThreadSingleton.h"
#include "KvUDPEvent.h"

namespace {
KvThreadSingleton<KvUDPIDispatcher>& udpInput() {
  static KvThreadSingleton<KvUDPIDispatcher> instance;
  return instance;
}
}  // namespace

// Every UDP socket's observer thread adds to this queue: it is locked.
KvUDPIDispatcher::KvUDPIDispatcher() : KvDispatcherThread(this, 10, KvEventQueue::LOCKED) {}

KvUDPIDispatcher* KvUDPIDispatcher::getInstance() { return udpInput().get(); }

KvEventQueue* KvUDPIDispatcher::getUDPEventQueue() {
  KvUDPIDispatcher* instance = udpInput().peek();
  return instance != nullptr ? instance->getEventQueue() : nullptr;
}

void KvUDPIDispatcher::process(KvBaseEvent* event) {
  auto* received = static_cast<KvUDPEvent*>(event);
  getThreadPool()->doObserverNotifications(received->getObserver().get(), received->getEventData().get());
}

void KvUDPIDispatcher::atExit() { udpInput().forget(this); }
