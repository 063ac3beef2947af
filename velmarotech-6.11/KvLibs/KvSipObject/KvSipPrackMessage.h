// A PRACK request; built from a response to an INVITE as an ACK is, with the
// next CSeq number and no RAck.
#pragma once

#include "KvSipMethodRequest.h"
#include "KvSipResponse.h"

class KvSipPrackMessage : public KvSipMethodRequest<KvSipPrackMessage> {
public:
  using KvSipMethodRequest::KvSipMethodRequest;
  // The empty request that the parser fills.
  KvSipPrackMessage() = default;
  KvSipPrackMessage(KvHandle<KvSipResponse> response, const void* body, const char* contentType, unsigned bodyLength);

  static constexpr char sMethodName[] = "PRACK";
};
