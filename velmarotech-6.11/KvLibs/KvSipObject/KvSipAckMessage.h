// An ACK request; built from a response to an INVITE it takes From, To (with
// the response's tag), Call-ID and the CSeq number, and no Via.
#pragma once

#include "KvSipRequest.h"
#include "KvSipResponse.h"

class KvSipAckMessage : public KvSipRequest {
public:
  KvSipAckMessage(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                  KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
                  const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  // Addressed to the Contact of a 2xx, else to its own To; leaves on the
  // response's TCP connection.
  KvSipAckMessage(KvHandle<KvSipResponse> response, const void* body, const char* contentType, unsigned bodyLength);
  KvSipAckMessage(const KvSipAckMessage& other) = default;

  KvObject* clone() const override { return new KvSipAckMessage(*this); }
  static KvSipMessage* sCreate() { return new KvSipAckMessage(); }

  static constexpr char sMethodName[] = "ACK";

private:
  KvSipAckMessage() : KvSipRequest(KvString(sMethodName)) {}
};
