#include "KvTCPODispatcher.h"

#include "KvByteArray.h"
#include "KvClientSocket.h"
#include "KvTCPEvent.h"
#include "KvThreadSingleton.h"

namespace {
KvThreadSingleton<KvTCPODispatcher>& tcpOutput() {
  static KvThreadSingleton<KvTCPODispatcher> instance;
  return instance;
}
}  // namespace

KvTCPODispatcher::KvTCPODispatcher() : KvDispatcherThread(this, 0, KvEventQueue::LOCKED) {}

KvTCPODispatcher* KvTCPODispatcher::sGetInstance() { return tcpOutput().get(); }

KvEventQueue* KvTCPODispatcher::getTCPEventQueue() {
  KvTCPODispatcher* instance = tcpOutput().peek();
  return instance != nullptr ? instance->getEventQueue() : nullptr;
}

void KvTCPODispatcher::process(KvBaseEvent* event) {
  auto* posted = static_cast<KvTCPEvent*>(event);
  KvHandle<KvClientSocket> socket(posted->getSource());
  KvHandle<KvByteArray> bytes(posted->getEventData());
  unsigned offset = 0;
  while (offset < bytes->length()) {
    const int sent = socket->send(bytes->getBytes(), bytes->length() - offset, offset);
    if (sent <= 0) break;
    offset += static_cast<unsigned>(sent);
  }
}

void KvTCPODispatcher::atExit() { tcpOutput().forget(this); }
