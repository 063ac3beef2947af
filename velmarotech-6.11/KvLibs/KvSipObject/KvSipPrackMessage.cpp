/*
 * Builds a PRACK from a response by way of the shared answerInviteResponse.
 */
#include "KvSipPrackMessage.h"

KvSipPrackMessage::KvSipPrackMessage(KvHandle<KvSipResponse> response, const void* body, const char* contentType,
                                     unsigned bodyLength)
    : KvSipMethodRequest() {
  // The 1 asks for the next CSeq number; response must not be null.
  answerInviteResponse(*response, 1, "The SIP PRACK Request is only for INVITE Response", body, contentType,
                       bodyLength);
}
