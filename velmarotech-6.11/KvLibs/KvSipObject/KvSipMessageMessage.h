// A MESSAGE request.
#pragma once

#include "KvSipRequest.h"

class KvSipMessageMessage : public KvSipRequest {
public:
  KvSipMessageMessage(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from,
                      KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact, const char* callId,
                      unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipMessageMessage(KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact,
                      const char* callId, unsigned cseq, const char* contentType, const void* body,
                      unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  // Built by the text form, then addressed to the URL parsed from requestURI.
  KvSipMessageMessage(const char* requestURI, const char* from, const char* to, const char* contact,
                      const char* callId, unsigned cseq, const char* contentType, const void* body,
                      unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {
    setURI(KvHandle<KvURI>(new KvSipURL(requestURI)));
  }
  KvSipMessageMessage(const KvSipMessageMessage& other) = default;

  KvObject* clone() const override { return new KvSipMessageMessage(*this); }
  static KvSipMessage* sCreate() { return new KvSipMessageMessage(); }

  static constexpr char sMethodName[] = "MESSAGE";

private:
  KvSipMessageMessage() : KvSipRequest(KvString(sMethodName)) {}
};
