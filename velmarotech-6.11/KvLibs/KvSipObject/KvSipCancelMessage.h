// A CANCEL request; built from the request that it cancels, with that
// request's top Via.
#pragma once

#include "KvSipRequest.h"
#include "KvSipResponse.h"

class KvSipCancelMessage : public KvSipRequest {
public:
  KvSipCancelMessage(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                     KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
                     const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  explicit KvSipCancelMessage(KvHandle<KvSipRequest> request);
  KvSipCancelMessage(const KvSipCancelMessage& other) = default;

  KvObject* clone() const override { return new KvSipCancelMessage(*this); }
  static KvSipMessage* sCreate() { return new KvSipCancelMessage(); }

  static constexpr char sMethodName[] = "CANCEL";

private:
  KvSipCancelMessage() : KvSipRequest(KvString(sMethodName)) {}
};
