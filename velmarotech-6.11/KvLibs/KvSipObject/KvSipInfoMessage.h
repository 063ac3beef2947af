// An INFO request.
#pragma once

#include "KvSipRequest.h"

class KvSipInfoMessage : public KvSipRequest {
public:
  KvSipInfoMessage(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                   KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
                   const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipInfoMessage(KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact,
                   const char* callId, unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipInfoMessage(const char* from, const char* to, const char* contact, const char* callId, unsigned cseq,
                   const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipInfoMessage(const KvSipInfoMessage& other) = default;

  KvObject* clone() const override { return new KvSipInfoMessage(*this); }
  static KvSipMessage* sCreate() { return new KvSipInfoMessage(); }

  static constexpr char sMethodName[] = "INFO";

private:
  KvSipInfoMessage() : KvSipRequest(KvString(sMethodName)) {}
};
