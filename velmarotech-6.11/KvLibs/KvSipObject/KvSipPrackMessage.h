// A PRACK request; built from a response to an INVITE as an ACK is, with the
// next CSeq number and no RAck.
#pragma once

#include "KvSipRequest.h"
#include "KvSipResponse.h"

class KvSipPrackMessage : public KvSipRequest {
public:
  KvSipPrackMessage(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                    KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
                    const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipPrackMessage(KvHandle<KvSipResponse> response, const void* body, const char* contentType, unsigned bodyLength);
  KvSipPrackMessage(const KvSipPrackMessage& other) = default;

  KvObject* clone() const override { return new KvSipPrackMessage(*this); }
  static KvSipMessage* sCreate() { return new KvSipPrackMessage(); }

  static constexpr char sMethodName[] = "PRACK";

private:
  KvSipPrackMessage() : KvSipRequest(KvString(sMethodName)) {}
};
