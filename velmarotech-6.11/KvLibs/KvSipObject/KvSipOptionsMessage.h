// An OPTIONS request (its CSeq number an int and its body a text).
#pragma once

#include "KvSipRequest.h"

class KvSipOptionsMessage : public KvSipRequest {
public:
  KvSipOptionsMessage(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                      KvHandle<KvSipContactHeader> contact, const char* callId, int cseq, const char* contentType,
                      const char* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipOptionsMessage(KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact,
                      const char* callId, int cseq, const char* contentType, const char* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipOptionsMessage(const char* from, const char* to, const char* contact, const char* callId, int cseq,
                      const char* contentType, const char* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipOptionsMessage(const KvSipOptionsMessage& other) = default;

  KvObject* clone() const override { return new KvSipOptionsMessage(*this); }
  static KvSipMessage* sCreate() { return new KvSipOptionsMessage(); }

  static constexpr char sMethodName[] = "OPTIONS";

private:
  KvSipOptionsMessage() : KvSipRequest(KvString(sMethodName)) {}
};
