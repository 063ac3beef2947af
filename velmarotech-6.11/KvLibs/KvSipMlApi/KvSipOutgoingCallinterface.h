// What an outgoing call tells its user, one operation per SIP event of one
// of its dialogs (the dialog concerned is the second argument, never nil).
// Every operation has a default; three of them do the SIP duty the event
// implies when the user does not: answer a BYE with 200, acknowledge (or
// PRACK) a response to our re-INVITE, accept a Replaces INVITE. The order of
// the operations is part of the contract with the plug-in, which is built
// separately: add new ones at the end only.
#pragma once

#include "KvHandle.h"
#include "KvObject.h"

class KvSipAckMessage;
class KvSipDialog;
class KvSipInviteMessage;
class KvSipMessage;
class KvSipNotifyMessage;
class KvSipOutgoingCall;
class KvSipReferMessage;
class KvSipRequest;
class KvSipResponse;
class KvSipServerTransaction;

class KvSipOutgoingCallinterface : public KvObject {
public:
  using Call = KvHandle<KvSipOutgoingCall>;
  using Dialog = KvHandle<KvSipDialog>;

  KvSipOutgoingCallinterface() = default;
  ~KvSipOutgoingCallinterface() override;

  virtual void reliableProvisionalResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response);
  virtual void provisionalResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response);
  // A final failure other than 487, or nil when the INVITE got no answer.
  virtual void failedToConnect(Call call, Dialog dialog, KvHandle<KvSipResponse> response);
  virtual void redirect(Call call, Dialog dialog, KvHandle<KvSipResponse> response);
  // A 2xx; the call's other dialogs are already cancelled.
  virtual void succeeded(Call call, Dialog dialog, KvHandle<KvSipResponse> response);
  // One dialog ended; the message that ended it, nil on a BYE time-out. The
  // default answers a BYE with 200 and drops a failure to do so.
  virtual void dialogTerminated(Call call, Dialog dialog, KvHandle<KvSipMessage> message);
  // The call's last dialog is gone.
  virtual void terminated(Call call, KvHandle<KvSipMessage> message);
  // The defaults of the three request events send no response.
  virtual void unknownRequest(Call call, Dialog dialog, KvHandle<KvSipServerTransaction> transaction,
                              KvHandle<KvSipRequest> request);
  virtual void referRequest(Call call, Dialog dialog, KvHandle<KvSipServerTransaction> transaction,
                            KvHandle<KvSipReferMessage> refer);
  virtual void referResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response);
  virtual void notifyRequest(Call call, Dialog dialog, KvHandle<KvSipServerTransaction> transaction,
                             KvHandle<KvSipNotifyMessage> notify);
  virtual void notifyResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response);
  virtual void reinviteRequest(Call call, Dialog dialog, KvHandle<KvSipInviteMessage> invite);
  virtual void reinviteCancel(Call call, Dialog dialog, KvHandle<KvSipRequest> cancel);
  // The default acknowledges a final response and PRACKs a reliable
  // provisional one.
  virtual void reinviteResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response);
  virtual void reinviteAck(Call call, Dialog dialog, KvHandle<KvSipAckMessage> ack);
  // The call drops the dialog after this.
  virtual void reinviteTimeOut(Call call, Dialog dialog, KvHandle<KvSipInviteMessage> invite);
  virtual void onSessionTimeOut(Call call, Dialog dialog);
  virtual void onSessionRefreshTime(Call call, Dialog dialog);
  // A 2xx from another branch after our ACK; the dialog is new, already in
  // the call, and not acknowledged.
  virtual void multipleResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response);
  // Runs under the call's mutex. The default answers the replacing dialog
  // 200 and hangs the replaced one up; adopting the new dialog is left to
  // acceptReplaces.
  virtual void replacesDialog(Call call, Dialog replacing, Dialog replaced, KvHandle<KvSipInviteMessage> invite);
};
