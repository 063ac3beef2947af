// The answering side of one received INVITE. The call builds its one dialog,
// which owns the INVITE's server transaction; the user's operations go
// through the call to that dialog, and the dialog's events come back through
// the protected handlers, which drop events of any other dialog and turn the
// rest into callbacks on the user's KvSipIncomingCallinterface. The call
// changes its dialog only when the user accepts an INVITE with Replaces.
#pragma once

#include <functional>

#include <quorvel/StaticMemAllocator>

#include "KvSipCall.h"
#include "KvSipIncomingCallinterface.h"

class KvInputStream;
class KvOutputStream;
class KvSipByeMessage;
class KvSipCancelMessage;
class KvSipContactHeader;
class KvSipNotifyMessage;
class KvSipPrackMessage;
class KvSipReferMessage;
class KvSipTransaction;

class KvSipIncomingCall : public KvSipCall {
public:
  QUORVEL_STATIC_MEM_ACCOUNT("KvSipIncomingCall")

  // Gives the INVITE's To header the call's local tag and builds the dialog;
  // a null interface fails with "NIL handle to Incoming Call Interface".
  KvSipIncomingCall(KvHandle<KvSipInviteMessage> invite, KvSipIncomingCallinterface* user);
  ~KvSipIncomingCall() override;

  static KvSipIncomingCall* sCreateFrom(KvInputStream& stream, KvSipIncomingCallinterface* user);

  // The operations that reach the dialog fail with "Dialog does not exist !!!"
  // once the call has lost it; the dialog's own exceptions pass unchanged.
  void answer(unsigned int statusCode, const void* body, const char* contentType, unsigned int bodyLength);
  // Nil answers 200.
  void answer(KvHandle<KvSipResponse> response);
  void sendReliableProvisionalResponse(unsigned int statusCode, const void* body, const char* contentType,
                                       unsigned int bodyLength);
  void sendReliableProvisionalResponse(KvHandle<KvSipResponse> response);
  // The dialog chooses between a 487 to the INVITE and a BYE by its state.
  void hangup(KvHandle<KvSipByeMessage> bye);
  void hangup() override;
  // Only our own pending re-INVITE can be cancelled on this side.
  void cancel(KvHandle<KvSipCancelMessage> cancel);
  void refer(KvHandle<KvSipReferMessage> refer);
  void notify(KvHandle<KvSipNotifyMessage> notify);
  // A nil contact takes the stack's default; with neither, nothing is sent.
  void reinvite(const void* body, const char* contentType, unsigned int bodyLength,
                KvHandle<KvSipContactHeader> contact);
  void respondToReinvite(unsigned int statusCode, const void* body, const char* contentType,
                         unsigned int bodyLength);
  void respondToReinvite(KvHandle<KvSipResponse> response) override;
  void ackReinvite(KvHandle<KvSipAckMessage> ack);
  // Nil answers 200.
  void respondToBye(KvHandle<KvSipResponse> response);

  // Nil once the dialog is gone (the timer thread may remove it meanwhile).
  KvHandle<KvSipDialog> getDialog() const;
  KvHandle<KvSipIncomingCallinterface> getCallInterface() const { return m_hCallInterface; }
  // Stops the dialog's session timer; assumes the call still has its dialog.
  bool cancelSessionTimer();

  // The replacing dialog becomes the call's.
  void acceptReplaces() override;
  void serialize(KvOutputStream& stream) override;

protected:
  KvSipIncomingCall(KvInputStream& stream, KvSipIncomingCallinterface* user);

  void onReplacesInvite(KvHandle<KvSipDialog> replaced, KvHandle<KvSipInviteMessage> invite,
                        KvHandle<KvSipServerTransaction> transaction) override;
  void onInviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) override;
  void onReinviteResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) override;
  void onReinviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) override;
  void onReinviteAck(KvHandle<KvSipDialog> dialog, KvHandle<KvSipAckMessage> ack) override;
  void onReinviteTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) override;
  void onByeRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipByeMessage> bye) override;
  void onByeResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) override;
  void onByeTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipByeMessage> bye) override;
  void onCancelReinviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipCancelMessage> cancel) override;
  void onUnknownRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipServerTransaction> transaction,
                        KvHandle<KvSipRequest> request) override;
  // Not filtered: responses to the REFER or NOTIFY of a replaced dialog
  // still reach the user.
  void onUnknownResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) override;
  void onUnknownRequestTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipTransaction> transaction) override;
  void onTimeOut(KvHandle<KvSipDialog> dialog) override;
  void onSessionRefreshTime(KvHandle<KvSipDialog> dialog) override;
  void onSessionTimeOut(KvHandle<KvSipDialog> dialog) override;
  void addDialog(KvHandle<KvSipDialog> dialog) override;
  // Drops the dialog only when it is the call's own: after acceptReplaces
  // the end of the replaced dialog leaves the new one in place.
  void removeDialog(KvHandle<KvSipDialog> dialog) override;

  virtual void onPrackRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipPrackMessage> prack);
  // The ACK of our 2xx; the flag is not used.
  virtual void onAckRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipAckMessage> ack, bool flag);
  // The ACK of a final answer other than 2xx: the call is over.
  virtual void onAckRequest2(KvHandle<KvSipDialog> dialog, KvHandle<KvSipAckMessage> ack);
  // The dialog has already answered the INVITE 487.
  virtual void onCancelRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipCancelMessage> cancel);

private:
  friend class KvSipDialog;

  // Builds the call's dialog with the call held meanwhile.
  void adoptDialog(const std::function<KvSipDialog*()>& make);
  // The dialog for a user operation, copied under the mutex.
  KvHandle<KvSipDialog> dialogForUse(bool traced = false) const;
  // The same, traced as `answer` traces it.
  KvHandle<KvSipDialog> dialogToAnswer() const;
  // Whether an event comes from the call's own dialog.
  bool isOwn(const KvHandle<KvSipDialog>& dialog) const;
  // The events that end the call: terminated, then the dialog goes.
  void endWith(const KvHandle<KvSipDialog>& dialog, const KvHandle<KvSipMessage>& message);
  KvHandle<KvSipIncomingCall> self() { return this; }

  KvHandle<KvSipIncomingCallinterface> m_hCallInterface;
  KvHandle<KvSipDialog> m_hDialog;
};
