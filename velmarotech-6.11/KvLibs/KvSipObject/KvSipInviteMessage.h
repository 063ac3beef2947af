// An INVITE request, with the flag that asks the transport for the local outbound proxy.
#pragma once

#include "KvSipRequest.h"

class KvSipInviteMessage : public KvSipRequest {
public:
  KvSipInviteMessage(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                     KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
                     const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipInviteMessage(KvHandle<KvURI> requestURI, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                     KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
                     const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipInviteMessage(KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to, KvHandle<KvSipContactHeader> contact,
                     const char* callId, unsigned cseq, const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  KvSipInviteMessage(const char* from, const char* to, const char* contact, const char* callId, unsigned cseq,
                     const char* contentType, const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  // Copies keep the flag.
  KvSipInviteMessage(const KvSipInviteMessage& other) = default;

  bool useLocalOutboundProxy() const override { return m_bUseLocalOutboundProxy; }
  void setUseLocalOutboundProxy(bool on) { m_bUseLocalOutboundProxy = on; }

  KvObject* clone() const override { return new KvSipInviteMessage(*this); }
  static KvSipMessage* sCreate() { return new KvSipInviteMessage(); }

  static constexpr char sMethodName[] = "INVITE";

private:
  KvSipInviteMessage() : KvSipRequest(KvString(sMethodName)) {}

  bool m_bUseLocalOutboundProxy = false;
};
