// A REGISTER request.
#pragma once

#include "KvSipRequest.h"

class KvSipRegisterMessage : public KvSipRequest {
public:
  KvSipRegisterMessage(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from,
                       KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact, const char* callId,
                       unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipRegisterMessage(KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact,
                       const char* callId, unsigned cseq, const char* contentType, const void* body,
                       unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  // Built by the text form, then addressed to the URL parsed from requestURI.
  KvSipRegisterMessage(const char* requestURI, const char* from, const char* to, const char* contact,
                       const char* callId, unsigned cseq, const char* contentType, const void* body,
                       unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {
    setURI(KvHandle<KvURI>(new KvSipURL(requestURI)));
  }
  KvSipRegisterMessage(const KvSipRegisterMessage& other) = default;

  KvObject* clone() const override { return new KvSipRegisterMessage(*this); }
  static KvSipMessage* sCreate() { return new KvSipRegisterMessage(); }

  static constexpr char sMethodName[] = "REGISTER";

private:
  KvSipRegisterMessage() : KvSipRequest(KvString(sMethodName)) {}
};
