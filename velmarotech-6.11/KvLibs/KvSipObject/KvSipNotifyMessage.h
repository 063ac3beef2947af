// A NOTIFY request.
#pragma once

#include "KvSipRequest.h"

class KvSipNotifyMessage : public KvSipRequest {
public:
  KvSipNotifyMessage(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                     KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
                     const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipNotifyMessage(KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact,
                     const char* callId, unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  // Built by the text form, then addressed to the URL parsed from requestURI.
  KvSipNotifyMessage(const char* requestURI, const char* from, const char* to, const char* contact, const char* callId,
                     unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {
    setURI(KvHandle<KvURI>(new KvSipURL(requestURI)));
  }
  KvSipNotifyMessage(const KvSipNotifyMessage& other) = default;

  KvObject* clone() const override { return new KvSipNotifyMessage(*this); }
  static KvSipMessage* sCreate() { return new KvSipNotifyMessage(); }

  static constexpr char sMethodName[] = "NOTIFY";

private:
  KvSipNotifyMessage() : KvSipRequest(KvString(sMethodName)) {}
};
