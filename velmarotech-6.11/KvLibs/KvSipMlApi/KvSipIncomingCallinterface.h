// What an incoming call tells its user, one operation per SIP event of its
// dialog. Every operation but `called` has a default; three of them do the
// SIP duty the event implies when the user does not: answer a BYE with 200,
// acknowledge (or PRACK) a response to our re-INVITE, accept a Replaces
// INVITE. The order of the operations is part of the contract with the
// plug-in, which is built separately: add new ones at the end only.
#pragma once

#include "KvHandle.h"
#include "KvObject.h"

class KvSipAckMessage;
class KvSipDialog;
class KvSipIncomingCall;
class KvSipInviteMessage;
class KvSipMessage;
class KvSipNotifyMessage;
class KvSipPrackMessage;
class KvSipReferMessage;
class KvSipRequest;
class KvSipResponse;
class KvSipServerTransaction;

class KvSipIncomingCallinterface : public KvObject {
public:
  using Call = KvHandle<KvSipIncomingCall>;

  KvSipIncomingCallinterface() = default;
  ~KvSipIncomingCallinterface() override;

  // The initial INVITE reached the call's dialog.
  virtual void called(Call call, KvHandle<KvSipInviteMessage> invite) = 0;
  virtual void prack(Call call, KvHandle<KvSipPrackMessage> prack);
  // The ACK of our 2xx.
  virtual void callConfirmed(Call call, KvHandle<KvSipAckMessage> ack);
  // The message that ended the call, nil on a time-out. The default answers
  // a BYE with 200; what that throws reaches the caller.
  virtual void terminated(Call call, KvHandle<KvSipMessage> message);
  // The defaults of the three request events send no response.
  virtual void unknownRequest(Call call, KvHandle<KvSipServerTransaction> transaction,
                              KvHandle<KvSipRequest> request);
  virtual void referRequest(Call call, KvHandle<KvSipServerTransaction> transaction,
                            KvHandle<KvSipReferMessage> refer);
  virtual void referResponse(Call call, KvHandle<KvSipResponse> response);
  virtual void notifyRequest(Call call, KvHandle<KvSipServerTransaction> transaction,
                             KvHandle<KvSipNotifyMessage> notify);
  virtual void notifyResponse(Call call, KvHandle<KvSipResponse> response);
  virtual void reinviteRequest(Call call, KvHandle<KvSipInviteMessage> invite);
  virtual void reinviteCancel(Call call, KvHandle<KvSipRequest> cancel);
  // The default acknowledges a final response and PRACKs a reliable
  // provisional one.
  virtual void reinviteResponse(Call call, KvHandle<KvSipResponse> response);
  virtual void reinviteAck(Call call, KvHandle<KvSipAckMessage> ack);
  // The call drops its dialog after this.
  virtual void reinviteTimeOut(Call call, KvHandle<KvSipInviteMessage> invite);
  virtual void onSessionTimeOut(Call call);
  virtual void onSessionRefreshTime(Call call);
  // Runs under the call's mutex. The default answers the replacing dialog
  // 200 and hangs the replaced one up; adopting the new dialog is left to
  // acceptReplaces.
  virtual void replacesDialog(Call call, KvHandle<KvSipDialog> replacing, KvHandle<KvSipDialog> replaced,
                              KvHandle<KvSipInviteMessage> invite);
};
