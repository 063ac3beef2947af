// The user's handler of messages that belong to no transaction and no
// dialog. The defaults answer the way RFC 3261 asks: 481 to stray requests,
// CANCEL and PRACK, 400 to a malformed request; the rest is only traced.
#pragma once

#include "KvHandle.h"
#include "KvObject.h"
#include "KvSipAckMessage.h"
#include "KvSipByeMessage.h"
#include "KvSipCancelMessage.h"
#include "KvSipInviteMessage.h"
#include "KvSipPrackMessage.h"
#include "KvSipResponse.h"

class KvSipServerTransaction;

class KvSipCallStrayInterface : public KvObject {
public:
  virtual void strayResponse(KvHandle<KvSipResponse> response);
  virtual void strayAck(KvHandle<KvSipAckMessage> ack);
  virtual void strayCancel(KvHandle<KvSipCancelMessage> cancel);
  virtual void strayPrack(KvHandle<KvSipPrackMessage> prack);
  // An INVITE with a To tag or a Replaces header that names no dialog.
  virtual void strayReplacesInvite(KvHandle<KvSipInviteMessage> invite, KvHandle<KvSipServerTransaction> transaction);
  virtual void strayBye(KvHandle<KvSipByeMessage> bye, KvHandle<KvSipServerTransaction> transaction);
  virtual void strayUnknownRequest(KvHandle<KvSipRequest> request, KvHandle<KvSipServerTransaction> transaction);
  virtual void invalidMessage(KvHandle<KvSipMessage> message);
  virtual void malFormedMessage(KvHandle<KvSipMessage> message);
};
