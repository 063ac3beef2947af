#include "KvTCPIDispatcher.h"

#include "KvTCPEvent.h"
#include "KvThreadSingleton.h"

namespace {
KvThreadSingleton<KvTCPIDispatcher>& tcpInput() {
  static KvThreadSingleton<KvTCPIDispatcher> instance;
  return instance;
}
}  // namespace

KvTCPIDispatcher::KvTCPIDispatcher() : KvDispatcherThread(this, 10, KvEventQueue::UNLOCKED) {}

KvTCPIDispatcher* KvTCPIDispatcher::sGetInstance() { return tcpInput().get(); }

KvEventQueue* KvTCPIDispatcher::getTCPEventQueue() {
  KvTCPIDispatcher* instance = tcpInput().peek();
  return instance != nullptr ? instance->getEventQueue() : nullptr;
}

void KvTCPIDispatcher::process(KvBaseEvent* event) {
  auto* received = static_cast<KvTCPEvent*>(event);
  getThreadPool()->doSourceNotifications(received->getSource().get(), received->getEventData().get());
}

void KvTCPIDispatcher::atExit() { tcpInput().forget(this); }
