#include "KvTCPODispatcher.h"

#include "KvByteArray.h"
#include "KvClientSocket.h"
#include "KvTCPEvent.h"

KvTCPODispatcher::KvTCPODispatcher() : KvSingletonDispatcher(0, KvEventQueue::LOCKED) {}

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
