// The calling side of one INVITE. `sCall` sends the INVITE at once through
// a new dialog; the call may hold several dialogs: one per target it
// tries (same Call-ID and From tag), one per further branch that answers a
// forked INVITE with a 2xx, and the dialog that replays an INVITE after a
// challenge or a 422. The dialogs report through the protected handlers,
// which turn their events into callbacks on the user's
// KvSipOutgoingCallinterface, cancel the other attempts when one is
// answered, and end the call when its last dialog is gone. The call keeps
// the targets it tried, so it never calls one twice.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include <quorvel/StaticMemAllocator>

#include "KvSipCall.h"
#include "KvSipOutgoingCallinterface.h"

namespace Quorvel {
class Logger;
}
class KvInputStream;
class KvOutputStream;
class KvSipAckMessage;
class KvSipByeMessage;
class KvSipCancelMessage;
class KvSipContactHeader;
class KvSipPrackMessage;
class KvSipTransaction;
class KvSipURL;

class KvSipOutgoingCall : public KvSipCall {
public:
  QUORVEL_STATIC_MEM_ACCOUNT("KvSipOutgoingCall")

  using DialogList = std::list<KvHandle<KvSipDialog>>;

  // Builds the INVITE from its parts and sends it. A nil contact takes the
  // stack's default; a given one becomes the default when there is none.
  // The call comes out held: its dialog, on the stack's threads, may end it
  // as soon as the INVITE is out.
  static KvHandle<KvSipOutgoingCall> sCall(KvHandle<KvSipURL> requestURI, KvHandle<KvSipNameAddress> callee,
                                           KvHandle<KvSipNameAddress> caller, KvHandle<KvSipNameAddress> contact,
                                           const char* contentType, const void* body, unsigned int bodyLength,
                                           KvSipOutgoingCallinterface* user);
  // Completes the user's INVITE (Contact, From tag) and sends it; the
  // per-call logger, when given, goes to the dialog.
  static KvHandle<KvSipOutgoingCall> sCall(KvHandle<KvSipInviteMessage> invite, KvSipOutgoingCallinterface* user,
                                           std::unique_ptr<Quorvel::Logger> logger);
  ~KvSipOutgoingCall() override;

  static KvSipOutgoingCall* sCreateFrom(KvInputStream& stream, KvSipOutgoingCallinterface* user);

  // A further INVITE, to a target not tried yet, on a new dialog of the
  // call; nil, and nothing sent, for a target already tried.
  KvHandle<KvSipDialog> tryCalling(KvHandle<KvSipNameAddress> target, const char* contentType, const void* body,
                                   unsigned int bodyLength, KvHandle<KvSipContactHeader> contact);

  // These go to every dialog of the call, under the call's mutex; what one
  // dialog throws is logged and the next dialog is served all the same.
  void prack(KvHandle<KvSipPrackMessage> prack);
  void ack(KvHandle<KvSipAckMessage> ack);
  // Each dialog chooses between a CANCEL and a BYE by its state.
  void hangup() override;
  // Fails only when there is no Contact at all.
  void reinvite(const void* body, const char* contentType, unsigned int bodyLength,
                KvHandle<KvSipContactHeader> contact);
  void respondToReinvite(unsigned int statusCode, const void* body, const char* contentType,
                         unsigned int bodyLength);
  void respondToReinvite(KvHandle<KvSipResponse> response) override;
  void ackReinvite(KvHandle<KvSipAckMessage> ack);
  bool cancelSessionTimer();

  DialogList getDialog() const;
  KvHandle<KvSipOutgoingCallinterface> getCallInterface() const { return m_hCallInterface; }
  // For users that walk the dialogs themselves.
  void lockDialogList() { m_pMutex->lock(); }
  void unlockDialogList() { m_pMutex->unlock(); }

  // The replacing dialog takes the replaced one's place in the list.
  void acceptReplaces() override;
  void serialize(KvOutputStream& stream) override;

protected:
  // The call with its INVITE built, not sent: a handle must hold the call
  // before its dialog exists, or the dialog's end could delete it before
  // its maker took a handle. `sStart` sends the INVITE.
  KvSipOutgoingCall(KvHandle<KvSipURL> requestURI, KvHandle<KvSipNameAddress> callee,
                    KvHandle<KvSipNameAddress> caller, KvHandle<KvSipNameAddress> contact, const char* contentType,
                    const void* body, unsigned int bodyLength, KvSipOutgoingCallinterface* user);
  KvSipOutgoingCall(KvHandle<KvSipInviteMessage> invite, KvSipOutgoingCallinterface* user);
  KvSipOutgoingCall(KvInputStream& stream, KvSipOutgoingCallinterface* user);

  // Holds the new call, then sends the INVITE its constructor built.
  template <class Call>
  static KvHandle<Call> sStart(Call* made, std::unique_ptr<Quorvel::Logger> logger = {}) {
    KvHandle<Call> held(made);
    held->callOn(std::move(held->m_hFirstInvite), std::move(logger));
    return held;
  }

  bool tried(const KvHandle<KvSipNameAddress>& target);
  bool allDialogsTerminated() const;

  void onReplacesInvite(KvHandle<KvSipDialog> replaced, KvHandle<KvSipInviteMessage> invite,
                        KvHandle<KvSipServerTransaction> transaction) override;
  // An outgoing call takes no INVITE: throws "Call Waiting ???".
  void onInviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) override;
  void onReinviteResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) override;
  void onReinviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) override;
  void onReinviteAck(KvHandle<KvSipDialog> dialog, KvHandle<KvSipAckMessage> ack) override;
  void onReinviteTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) override;
  // The dialog stays until the BYE is answered.
  void onByeRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipByeMessage> bye) override;
  void onByeResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) override;
  void onByeTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipByeMessage> bye) override;
  void onCancelReinviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipCancelMessage> cancel) override;
  void onUnknownRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipServerTransaction> transaction,
                        KvHandle<KvSipRequest> request) override;
  void onUnknownResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) override;
  void onUnknownRequestTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipTransaction> transaction) override;
  // The INVITE got no final response.
  void onTimeOut(KvHandle<KvSipDialog> dialog) override;
  void onSessionRefreshTime(KvHandle<KvSipDialog> dialog) override;
  void onSessionTimeOut(KvHandle<KvSipDialog> dialog) override;
  void addDialog(KvHandle<KvSipDialog> dialog) override;
  void removeDialog(KvHandle<KvSipDialog> dialog) override;

  virtual void onReliableProvisionalResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response);
  virtual void onProvisionalResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response);
  // Cancels the other dialogs, then tells the user.
  virtual void onSuccessfulResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response);
  virtual void onRedirectResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response);
  // A 6xx cancels every dialog that has not ended; the response may be nil.
  virtual void onFailureResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response);
  // A 2xx of another branch after our ACK, on a new dialog of its own.
  virtual void onMultipleFinalResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response);

private:
  friend class KvSipDialog;

  // Builds a dialog for the INVITE and sends it; a handle of the caller
  // holds the call.
  KvHandle<KvSipDialog> callOn(KvHandle<KvSipInviteMessage> invite, std::unique_ptr<Quorvel::Logger> logger);
  // Under the mutex, each dialog in list order; an exception of one is
  // logged under `operation` and the walk goes on.
  void forEachDialog(const char* operation, const std::function<void(KvSipDialog&)>& serve);
  void cancelAll(const char* operation, const KvHandle<KvSipDialog>& spared, bool endedToo);
  // After a dialog ended the call: `terminated` when it was the last one.
  void terminatedIfLast(const KvHandle<KvSipMessage>& message);
  // The dialog's end, then the call's when it was the last one.
  void dropDialog(const KvHandle<KvSipDialog>& dialog, const KvHandle<KvSipMessage>& message);
  void addTried(const KvHandle<KvSipNameAddress>& target);
  KvHandle<KvSipOutgoingCall> self() { return this; }

  // What the constructor built for `sStart` to send.
  KvHandle<KvSipInviteMessage> m_hFirstInvite;
  DialogList m_DialogList;
  std::vector<KvHandle<KvSipNameAddress>> m_TriedList;
  KvHandle<KvSipOutgoingCallinterface> m_hCallInterface;
};
