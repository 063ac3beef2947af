/*
 * Turns away what no transaction holds: a CANCEL or malformed request gets a response built from
 * the request itself and sent through the transport, while an ACK leaves only a log line.
 */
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
  sAnswerWithoutTransaction(481, cancel);
}

bool KvStrayMessageInterface::sAnswerable(const KvSipMessage& message) {
  // The request test comes first because the downcast is valid only for a request; && skips it for
  // a response.
  return message.isRequest() && std::strcmp(static_cast<const KvSipRequest&>(message).getMethod(), "ACK") != 0;
}

void KvStrayMessageInterface::sAnswerWithoutTransaction(int status, const KvHandle<KvSipRequest>& request,
                                                        const char* reason) {
  const KvHandle<KvSipResponse> answer(new KvSipResponse(status, request, nullptr, nullptr, 0));
  // Both callers here pass no reason, so their answers keep the phrase the constructor left.
  if (reason != nullptr) answer->setReasonPhrase(reason);
  answer->tagTo();
  KvSipTransportLayer::send(KvHandle<KvSipMessage>(answer), nullptr, nullptr);
}

void KvStrayMessageInterface::malFormedMessage(KvHandle<KvSipMessage> message) {
  if (message.isNil() || !sAnswerable(*message)) return;
  // Narrowing the handle relies on the check above having ruled out nil and responses.
  sAnswerWithoutTransaction(400, KvHandle<KvSipRequest>(message));
}
