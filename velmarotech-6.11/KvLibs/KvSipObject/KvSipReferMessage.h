// A REFER request.
#pragma once

#include "KvSipRequest.h"

class KvSipReferMessage : public KvSipRequest {
public:
  KvSipReferMessage(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                    KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
                    const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipReferMessage(KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact,
                    const char* callId, unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  // Built by the text form, then addressed to the URL parsed from requestURI.
  KvSipReferMessage(const char* requestURI, const char* from, const char* to, const char* contact, const char* callId,
                    unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {
    setURI(KvHandle<KvURI>(new KvSipURL(requestURI)));
  }
  KvSipReferMessage(const KvSipReferMessage& other) = default;

  KvObject* clone() const override { return new KvSipReferMessage(*this); }
  static KvSipMessage* sCreate() { return new KvSipReferMessage(); }

  static constexpr char sMethodName[] = "REFER";

private:
  KvSipReferMessage() : KvSipRequest(KvString(sMethodName)) {}
};
