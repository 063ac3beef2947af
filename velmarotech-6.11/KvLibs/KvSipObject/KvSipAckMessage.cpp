/*
 * Builds the ACK from a response: the base fills in headers and body, then the request takes the
 * response's TCP connection.
 */
#include "KvSipAckMessage.h"

KvSipAckMessage::KvSipAckMessage(KvHandle<KvSipResponse> response, const void* body, const char* contentType,
                                 unsigned bodyLength)
    : KvSipMethodRequest() {
  answerInviteResponse(*response, 0, "The SIP ACK Request is only for INVITE Response", body, contentType, bodyLength);
  takeTcpConnection(*response);
}
