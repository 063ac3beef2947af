#include "KvStrayMessageInterface.h"

#include <cstring>

#include "KvSipMessageLoggers.h"
#include "KvSipStreamOutput.h"
#include "KvSipTransportLayer.h"

void KvStrayMessageInterface::strayAck(KvHandle<KvSipAckMessage> ack) { sLogIgnoredAck(ack); }

void KvStrayMessageInterface::sLogIgnoredAck(const KvHandle<KvSipAckMessage>& ack) {
  QUORVEL_INFO(KvSipMessageLoggers::stray(),
               "IGNORING RECEIVED SIP MESSAGE (STRAY):" << '\n' << KvHandle<KvSipMessage>(ack));
}

void KvStrayMessageInterface::strayCancel(KvHandle<KvSipCancelMessage> cancel) {
  KvSipTransportLayer::send(new KvSipResponse(481, cancel, nullptr, nullptr, 0), nullptr, nullptr);
}

bool KvStrayMessageInterface::sAnswerable(const KvSipMessage& message) {
  return message.isRequest() && std::strcmp(static_cast<const KvSipRequest&>(message).getMethod(), "ACK") != 0;
}

void KvStrayMessageInterface::malFormedMessage(KvHandle<KvSipMessage> message) {
  if (message.isNil() || !sAnswerable(*message)) return;
  KvSipTransportLayer::send(new KvSipResponse(400, KvHandle<KvSipRequest>(message), nullptr, nullptr, 0), nullptr,
                            nullptr);
}
