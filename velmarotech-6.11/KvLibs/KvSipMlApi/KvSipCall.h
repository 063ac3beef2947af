// The common part of the incoming and the outgoing call: the local side's
// identity (participant, tag, Call-ID), the hand-over to a new dialog that
// an INVITE with Replaces asks for, and the callbacks through which a
// dialog reports to its call.
#pragma once

#include "KvHandle.h"
#include "KvMutex.h"
#include "KvObject.h"
#include "KvSipAckMessage.h"
#include "KvSipByeMessage.h"
#include "KvSipCancelMessage.h"
#include "KvSipInviteMessage.h"
#include "KvSipNameAddress.h"
#include "KvSipRequest.h"
#include "KvSipResponse.h"
#include "KvSocketImpl.h"
#include "KvString.h"

class KvInputStream;
class KvOutputStream;
class KvSipDialog;
class KvSipServerTransaction;
class KvSipTransaction;

class KvSipCall : public KvObject {
public:
  // Throws KvSipMlException "Local participant is not specified" for nil.
  explicit KvSipCall(KvHandle<KvSipNameAddress> localParticipant);
  // Reads what serialize wrote.
  explicit KvSipCall(KvInputStream& stream);
  ~KvSipCall() override;
  KvSipCall(const KvSipCall&) = delete;
  KvSipCall& operator=(const KvSipCall&) = delete;

  // User operations.
  virtual void hangup() = 0;
  virtual void respondToReinvite(KvHandle<KvSipResponse> response) = 0;
  virtual void serialize(KvOutputStream& stream);
  virtual void acceptReplaces();
  virtual void rejectReplaces();

  // Dialog callbacks.
  virtual void onReplacesInvite(KvHandle<KvSipDialog> replacedDialog, KvHandle<KvSipInviteMessage> invite,
                                KvHandle<KvSipServerTransaction> transaction);
  virtual void onInviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) = 0;
  // Every provisional and final response to this side's re-INVITE.
  virtual void onReinviteResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) = 0;
  virtual void onReinviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) = 0;
  virtual void onReinviteAck(KvHandle<KvSipDialog> dialog, KvHandle<KvSipAckMessage> ack) = 0;
  virtual void onReinviteTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) = 0;
  virtual void onByeRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipByeMessage> bye) = 0;
  virtual void onByeResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) = 0;
  virtual void onByeTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipByeMessage> bye) = 0;
  virtual void onCancelReinviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipCancelMessage> cancel) = 0;
  virtual void onUnknownRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipServerTransaction> transaction,
                                KvHandle<KvSipRequest> request) = 0;
  virtual void onUnknownResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) = 0;
  virtual void onUnknownRequestTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipTransaction> transaction) = 0;
  virtual void onTimeOut(KvHandle<KvSipDialog> dialog) = 0;
  virtual void onSessionRefreshTime(KvHandle<KvSipDialog> dialog) = 0;
  virtual void onSessionTimeOut(KvHandle<KvSipDialog> dialog) = 0;
  virtual void addDialog(KvHandle<KvSipDialog> dialog) = 0;
  virtual void removeDialog(KvHandle<KvSipDialog> dialog) = 0;

  KvHandle<KvSipNameAddress> getLocalParticipant() const { return m_hLocalParticipant; }
  const KvString& getCallid() const { return m_CallId; }
  const KvString& getLocalTag() const { return m_LocalTag; }

  // The default Contact: "sip:[user@]host[:port]" with the transport as a
  // URL parameter, written in angle brackets. Set by the stack set-up
  // before any call exists.
  static void setLocalHostPort(const char* host, unsigned port, KvSocketImpl::Transport transport, const char* user);

  // The default Contact name-address (one reference held), null until set.
  static KvSipNameAddress* m_ContactNameAddress;

protected:
  KvHandle<KvSipNameAddress> m_hLocalParticipant;
  KvString m_LocalTag;
  KvString m_CallId;
  // The hand-over asked for by an INVITE with Replaces: empty and nil
  // unless one is in progress.
  KvString m_ReplacingCallId;
  KvHandle<KvSipDialog> m_hReplacingDialog;
  KvHandle<KvSipNameAddress> m_hReplacingLocalParticipant;
  KvHandle<KvSipDialog> m_hReplacedDialog;
  // Guards the derived calls' dialogs; re-entrant.
  KvMutex* m_pMutex;
};
