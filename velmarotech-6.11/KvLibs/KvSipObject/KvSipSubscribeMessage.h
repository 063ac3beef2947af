// A SUBSCRIBE request.
#pragma once

#include "KvSipRequest.h"

class KvSipSubscribeMessage : public KvSipRequest {
public:
  KvSipSubscribeMessage(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from,
                        KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact, const char* callId,
                        unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipSubscribeMessage(KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                        KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq,
                        const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  // Built by the text form, then addressed to the URL parsed from requestURI.
  KvSipSubscribeMessage(const char* requestURI, const char* from, const char* to, const char* contact,
                        const char* callId, unsigned cseq, const char* contentType, const void* body,
                        unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {
    setURI(KvHandle<KvURI>(new KvSipURL(requestURI)));
  }
  KvSipSubscribeMessage(const KvSipSubscribeMessage& other) = default;

  KvObject* clone() const override { return new KvSipSubscribeMessage(*this); }
  static KvSipMessage* sCreate() { return new KvSipSubscribeMessage(); }

  static constexpr char sMethodName[] = "SUBSCRIBE";

private:
  KvSipSubscribeMessage() : KvSipRequest(KvString(sMethodName)) {}
};
