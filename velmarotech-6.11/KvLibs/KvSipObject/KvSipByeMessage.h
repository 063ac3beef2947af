// A BYE request; built from an INVITE received from the peer (the called side
// ends the call) or from a response to the local INVITE (the calling side).
#pragma once

#include "KvSipRequest.h"
#include "KvSipResponse.h"
#include "KvSipInviteMessage.h"

class KvSipByeMessage : public KvSipRequest {
public:
  KvSipByeMessage(KvHandle<KvSipNameAddress> requestURI, KvHandle<KvSipFromHeader> from, KvHandle<KvSipToHeader> to,
                  KvHandle<KvSipContactHeader> contact, const char* callId, unsigned cseq, const char* contentType,
                  const void* body, unsigned bodyLength)
      : KvSipRequest(sMethodName, requestURI, from, to, contact, callId, cseq, contentType, body, bodyLength) {}
  explicit KvSipByeMessage(KvHandle<KvSipInviteMessage> invite);
  explicit KvSipByeMessage(KvHandle<KvSipResponse> response);
  KvSipByeMessage(const KvSipByeMessage& other) = default;

  KvObject* clone() const override { return new KvSipByeMessage(*this); }
  static KvSipMessage* sCreate() { return new KvSipByeMessage(); }

  static constexpr char sMethodName[] = "BYE";

private:
  KvSipByeMessage() : KvSipRequest(KvString(sMethodName)) {}
};
