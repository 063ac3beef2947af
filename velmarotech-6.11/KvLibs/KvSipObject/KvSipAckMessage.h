// An ACK request; built from a response to an INVITE it takes From, To (with
// the response's tag), Call-ID and the CSeq number, and no Via.
#pragma once

#include "KvSipMethodRequest.h"
#include "KvSipResponse.h"

class KvSipAckMessage : public KvSipMethodRequest<KvSipAckMessage> {
public:
  using KvSipMethodRequest::KvSipMethodRequest;
  // The empty request that the parser fills.
  KvSipAckMessage() = default;
  // Addressed to the Contact of a 2xx, else to its own To; leaves on the
  // response's TCP connection.
  KvSipAckMessage(KvHandle<KvSipResponse> response, const void* body, const char* contentType, unsigned bodyLength);

  static constexpr char sMethodName[] = "ACK";
};
