#include "KvStrayMessageInterface.h"

#include "KvSipTransportLayer.h"

void KvStrayMessageInterface::strayCancel(KvHandle<KvSipCancelMessage> cancel) {
  KvSipTransportLayer::send(new KvSipResponse(481, cancel, nullptr, nullptr, 0), nullptr, nullptr);
}

void KvStrayMessageInterface::malFormedMessage(KvHandle<KvSipMessage> message) {
  const KvHandle<KvSipRequest> request(message);
  if (!request.isNil()) KvSipTransportLayer::send(new KvSipResponse(400, request, nullptr, nullptr, 0), nullptr, nullptr);
}
