// A BYE request; built from an INVITE received from the peer (the called side
// ends the call) or from a response to the local INVITE (the calling side).
#pragma once

#include "KvSipInviteMessage.h"
#include "KvSipMethodRequest.h"
#include "KvSipResponse.h"

class KvSipByeMessage : public KvSipMethodRequest<KvSipByeMessage> {
public:
  using KvSipMethodRequest::KvSipMethodRequest;
  // The empty request that the parser fills.
  KvSipByeMessage() = default;
  explicit KvSipByeMessage(KvHandle<KvSipInviteMessage> invite);
  explicit KvSipByeMessage(KvHandle<KvSipResponse> response);

  static constexpr char sMethodName[] = "BYE";
};
