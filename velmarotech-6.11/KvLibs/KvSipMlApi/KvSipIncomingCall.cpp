/*
 * Carries the called side of a SIP call between the application and one dialog. Requests from the
 * application fetch m_hDialog under the call's lock and run on the dialog after that lock is
 * released. Events come back from the dialog, which has let go of its own lock by then, and are
 * passed to the application's KvSipIncomingCallinterface, in general only if they stem from the
 * current dialog. When the call ends, the application is told first and the dialog is dropped
 * afterwards, which also undoes the circle of handles between call and dialog. From then on,
 * requests that need a dialog throw.
 */
#include "KvSipIncomingCall.h"

#include <cstring>

#include <quorvel/CachedLLLogger>
#include <quorvel/TraceScope>

#include "KvSipAckMessage.h"
#include "KvSipByeMessage.h"
#include "KvSipCallIdHeader.h"
#include "KvSipCallManager.h"
#include "KvSipCallSupport.h"
#include "KvSipCallTrace.h"
#include "KvSipCancelMessage.h"
#include "KvSipContactHeader.h"
#include "KvSipDialog.h"
#include "KvSipMlException.h"
#include "KvSipNotifyMessage.h"
#include "KvSipPrackMessage.h"
#include "KvSipReferMessage.h"
#include "KvSipServerTransaction.h"
#include "KvSipToHeader.h"

namespace {

// The static inside is built on first use, and by one thread only even if several arrive together.
const Quorvel::CachedLLLogger& incomingCallLogger() {
  static const Quorvel::CachedLLLogger logger("quorvel.kv.KvSipIncomingCall");
  return logger;
}

void incomingCallTrace(const char* operation) { KvSipCallTrace::sOperation("KvSipIncomingCall", operation); }

// The To name-address of the INVITE, nil when it has none: the base then
// refuses the call.
KvHandle<KvSipNameAddress> incomingCallParticipant(const KvHandle<KvSipInviteMessage>& invite) {
  // Runs in the initialiser list, ahead of the checks in the constructor's body, so it has to cope
  // with a nil invite itself.
  if (invite.isNil() || invite->getToHeader().isNil()) return {};
  return invite->getToHeader()->getNameAddress();
}

}  // namespace

// Makes the call for a received INVITE. The Call-ID and the tag are set before the dialog is
// created, because the dialog works from the same INVITE.
KvSipIncomingCall::KvSipIncomingCall(KvHandle<KvSipInviteMessage> invite, KvSipIncomingCallinterface* user)
    : KvSipCall(incomingCallParticipant(invite)) {
  incomingCallTrace("KvSipIncomingCall");
  // The event methods use the interface without testing it, so nil is refused here.
  if (user == nullptr)
    KvSipMlException::sThrow("NIL handle to Incoming Call Interface", "KvSipIncomingCall", "KvSipIncomingCall()");
  m_hCallInterface = user;
  m_CallId = invite->getCallIdHeader()->getCallId();
  // Every response the dialog builds from the INVITE carries the call's tag.
  invite->getToHeader()->setTag(m_LocalTag.c_str());
  // The lambda runs before adoptDialog returns, so capturing by reference is enough.
  adoptDialog([&] { return new KvSipDialog(KvSipDialog::IncomingSide{}, this, invite); });
}

// Restores a saved call. The base reads its part first and the dialog continues from the same
// stream, the order in which serialize writes them.
KvSipIncomingCall::KvSipIncomingCall(KvInputStream& stream, KvSipIncomingCallinterface* user)
    : KvSipCall(stream), m_hCallInterface(user) {
  adoptDialog([&] { return new KvSipDialog(this, stream); });
}

KvSipIncomingCall::~KvSipIncomingCall() { KvSipCallTrace::sText(" deleting KvSipIncomingCall"); }

// Returns a bare pointer, so the caller has to take hold of the new call.
KvSipIncomingCall* KvSipIncomingCall::sCreateFrom(KvInputStream& stream, KvSipIncomingCallinterface* user) {
  return new KvSipIncomingCall(stream, user);
}

// Runs make and stores the dialog it returns. The dialog is built without the call's lock; only
// the assignment takes it. AddRef has to be matched on both ways out, or the count would stay one
// too high and the call would never be deleted.
void KvSipIncomingCall::adoptDialog(const std::function<KvSipDialog*()>& make) {
  // The dialog holds a handle on the call: our own reference keeps a dialog
  // that fails half-built from deleting the call under construction.
  AddRef();
  try {
    const KvHandle<KvSipDialog> made = make();
    KvMutexGuard guard(*m_pMutex);
    m_hDialog = made;
  } catch (...) {
    Release(false);
    throw;
  }
  Release(false);
}

// Gives back a handle of its own, so the dialog outlives the caller's use of it even if
// removeDialog clears m_hDialog meanwhile. The call's lock is released on return and is not held
// while the dialog works. It throws once the call has no dialog.
KvHandle<KvSipDialog> KvSipIncomingCall::dialogForUse(bool traced) const {
  KvMutexGuard guard(*m_pMutex);
  if (traced) QUORVEL_TRACE(incomingCallLogger(), "Mutex locked");
  if (m_hDialog.isNil()) KvSipMlException::sThrow("Dialog does not exist !!!", "KvSipIncomingCall", "dialog");
  return m_hDialog;
}

KvHandle<KvSipDialog> KvSipIncomingCall::dialogToAnswer() const {
  Quorvel::TraceScope scope(incomingCallLogger(), "synchronize(m_pMutex)");
  return dialogForUse(true);
}

// Compares identity, not content. Nil is never the call's own, not even when the call has no
// dialog. After acceptReplaces this turns away events from the dialog that was replaced.
bool KvSipIncomingCall::isOwn(const KvHandle<KvSipDialog>& dialog) const {
  KvMutexGuard guard(*m_pMutex);
  return !dialog.isNil() && dialog.get() == m_hDialog.get();
}

void KvSipIncomingCall::answer(unsigned int statusCode, const void* body, const char* contentType,
                               unsigned int bodyLength) {
  Quorvel::TraceScope scope(incomingCallLogger(), "KvSipIncomingCall::answer (1)");
  // The temporary handle lasts until the end of the statement and keeps the dialog alive
  // throughout sendResponse.
  dialogToAnswer()->sendResponse(statusCode, body, contentType, bodyLength);
}

void KvSipIncomingCall::answer(KvHandle<KvSipResponse> response) {
  Quorvel::TraceScope scope(incomingCallLogger(), "KvSipIncomingCall::answer (2)");
  dialogToAnswer()->sendResponse(response);
}

void KvSipIncomingCall::sendReliableProvisionalResponse(unsigned int statusCode, const void* body,
                                                        const char* contentType, unsigned int bodyLength) {
  incomingCallTrace("sendReliableProvisionalResponse");
  dialogForUse()->sendReliableProvisionalResponse(statusCode, body, contentType, bodyLength);
}

void KvSipIncomingCall::sendReliableProvisionalResponse(KvHandle<KvSipResponse> response) {
  incomingCallTrace("sendReliableProvisionalResponse");
  dialogForUse()->sendReliableProvisionalResponse(response);
}

// A nil message is not the same as a BYE on an unanswered call: nil only refuses the INVITE with a
// 487, while a given BYE is sent after the refusal. Between our 2xx and its ACK the dialog holds
// the BYE back.
void KvSipIncomingCall::hangup(KvHandle<KvSipByeMessage> bye) {
  incomingCallTrace("hangup");
  dialogForUse()->hangup(bye);
}

void KvSipIncomingCall::hangup() { hangup(KvHandle<KvSipByeMessage>()); }

void KvSipIncomingCall::cancel(KvHandle<KvSipCancelMessage> cancel) {
  incomingCallTrace("cancel");
  dialogForUse()->cancel(cancel);
}

void KvSipIncomingCall::refer(KvHandle<KvSipReferMessage> refer) {
  incomingCallTrace("refer");
  dialogForUse()->refer(refer);
}

void KvSipIncomingCall::notify(KvHandle<KvSipNotifyMessage> notify) {
  incomingCallTrace("notify");
  dialogForUse()->notify(notify);
}

// Has effect only on a confirmed dialog with no other re-INVITE open. The answer comes in
// onReinviteResponse.
void KvSipIncomingCall::reinvite(const void* body, const char* contentType, unsigned int bodyLength,
                                 KvHandle<KvSipContactHeader> contact) {
  incomingCallTrace("reinvite");
  contact = KvSipCallSupport::sReinviteContact(contact, "KvSipIncomingCall");
  // One handle serves both steps, so the dialog that builds the request also sends it, even if
  // acceptReplaces changes m_hDialog in between.
  const KvHandle<KvSipDialog> dialog = dialogForUse();
  const KvHandle<KvSipInviteMessage> invite(
      dialog->createRequest(KvSipInviteMessage::sMethodName, contentType, body, bodyLength, contact));
  dialog->reinvite(invite);
}

void KvSipIncomingCall::respondToReinvite(unsigned int statusCode, const void* body, const char* contentType,
                                          unsigned int bodyLength) {
  incomingCallTrace("respondToReinvite");
  dialogForUse()->respondToReinvite(statusCode, body, contentType, bodyLength);
}

// Nil stands for a plain 200. If no re-INVITE of the peer is open, the dialog ignores the call.
void KvSipIncomingCall::respondToReinvite(KvHandle<KvSipResponse> response) {
  incomingCallTrace("respondToReinvite");
  dialogForUse()->respondToReinvite(response);
}

// The application has to call this after a 2xx to its re-INVITE. Until then the dialog is not
// active again and takes no further re-INVITE.
void KvSipIncomingCall::ackReinvite(KvHandle<KvSipAckMessage> ack) {
  incomingCallTrace("ackReinvite");
  dialogForUse()->ackReinvite(ack);
}

// Completes an ending that the peer began with a BYE. A final answer makes the dialog call
// removeDialog on this object; nil stands for a 200.
void KvSipIncomingCall::respondToBye(KvHandle<KvSipResponse> response) {
  incomingCallTrace("respondToBye");
  dialogForUse()->respondToBye(response);
}

// Returns nil after the call has ended, where dialogForUse would throw.
KvHandle<KvSipDialog> KvSipIncomingCall::getDialog() const {
  KvMutexGuard guard(*m_pMutex);
  return m_hDialog;
}

// Without a dialog this returns false and does not throw. Otherwise the result is that of
// cancelling the expiry timer; the refresh timer's is not reported.
bool KvSipIncomingCall::cancelSessionTimer() {
  const KvHandle<KvSipDialog> dialog = getDialog();
  return !dialog.isNil() && dialog->cancelSessionTimer();
}

// Moves the call to the replacing dialog. From here on isOwn refuses the old one, so its ending no
// longer reaches the application as the end of the call.
void KvSipIncomingCall::acceptReplaces() {
  KvMutexGuard guard(*m_pMutex);
  m_hDialog = m_hReplacingDialog;
  KvSipCall::acceptReplaces();
}

// The order, base and then dialog, has to match the stream constructor. A call without a dialog
// cannot be saved: dialogForUse throws.
void KvSipIncomingCall::serialize(KvOutputStream& stream) {
  KvSipCall::serialize(stream);
  dialogForUse()->serialize(stream);
}

// The application is called with the lock still held here, so no other thread can change
// m_hReplacingDialog between the base's step and the report. The switch itself takes place in
// acceptReplaces.
void KvSipIncomingCall::onReplacesInvite(KvHandle<KvSipDialog> replaced, KvHandle<KvSipInviteMessage> invite,
                                         KvHandle<KvSipServerTransaction> transaction) {
  KvMutexGuard guard(*m_pMutex);
  KvSipCall::onReplacesInvite(replaced, invite, transaction);
  m_hCallInterface->replacesDialog(self(), m_hReplacingDialog, replaced, invite);
}

void KvSipIncomingCall::onInviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) {
  incomingCallTrace("onInviteRequest");
  if (isOwn(dialog)) m_hCallInterface->called(self(), invite);
}

void KvSipIncomingCall::onPrackRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipPrackMessage> prack) {
  incomingCallTrace("onPrackRequest");
  if (isOwn(dialog)) m_hCallInterface->prack(self(), prack);
}

void KvSipIncomingCall::onAckRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipAckMessage> ack, bool) {
  incomingCallTrace("onAckRequest");
  if (isOwn(dialog)) m_hCallInterface->callConfirmed(self(), ack);
}

// This ACK ends the call, unlike the one in onAckRequest, which confirms it.
void KvSipIncomingCall::onAckRequest2(KvHandle<KvSipDialog> dialog, KvHandle<KvSipAckMessage> ack) {
  incomingCallTrace("onAckRequest2");
  endWith(dialog, KvHandle<KvSipMessage>(ack));
}

// Reports the end but keeps m_hDialog, so the dialog can still be reached afterwards.
void KvSipIncomingCall::onCancelRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipCancelMessage> cancel) {
  incomingCallTrace("onCancelRequest");
  if (isOwn(dialog)) m_hCallInterface->terminated(self(), KvHandle<KvSipMessage>(cancel));
}

// The application has to follow up with respondToBye, during terminated or later.
void KvSipIncomingCall::onByeRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipByeMessage> bye) {
  incomingCallTrace("onByeRequest");
  // The dialog stays until the BYE is answered; answering ends it.
  if (isOwn(dialog)) m_hCallInterface->terminated(self(), KvHandle<KvSipMessage>(bye));
}

void KvSipIncomingCall::onByeResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) {
  incomingCallTrace("onByeResponse");
  endWith(dialog, KvHandle<KvSipMessage>(response));
}

// No message ended the call, so terminated receives a nil one, as it does in the two time-outs
// that follow. The interface has to allow for that.
void KvSipIncomingCall::onByeTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipByeMessage>) {
  incomingCallTrace("onByeTimeOut");
  endWith(dialog, KvHandle<KvSipMessage>());
}

void KvSipIncomingCall::onTimeOut(KvHandle<KvSipDialog> dialog) {
  incomingCallTrace("onTimeOut");
  endWith(dialog, KvHandle<KvSipMessage>());
}

void KvSipIncomingCall::onUnknownRequestTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipTransaction>) {
  incomingCallTrace("onUnknownRequestTimeOut");
  endWith(dialog, KvHandle<KvSipMessage>());
}

// Reports first and removes afterwards, so the dialog is still available inside terminated. Once
// it is removed, isOwn fails and a second ending is not reported. removeDialog compares again,
// because the application may have changed the dialog in the meantime.
void KvSipIncomingCall::endWith(const KvHandle<KvSipDialog>& dialog, const KvHandle<KvSipMessage>& message) {
  if (!isOwn(dialog)) return;
  m_hCallInterface->terminated(self(), message);
  removeDialog(dialog);
}

void KvSipIncomingCall::onReinviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) {
  incomingCallTrace("onReinviteRequest");
  if (isOwn(dialog)) m_hCallInterface->reinviteRequest(self(), invite);
}

void KvSipIncomingCall::onCancelReinviteRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipCancelMessage> cancel) {
  incomingCallTrace("onCancelReinviteRequest");
  if (isOwn(dialog)) m_hCallInterface->reinviteCancel(self(), KvHandle<KvSipRequest>(cancel));
}

// Receives provisional and final responses. A 491 is reported too, although the dialog sends the
// re-INVITE again by itself after 0 to 1990 ms, the range for a call the peer made.
void KvSipIncomingCall::onReinviteResponse(KvHandle<KvSipDialog> dialog, KvHandle<KvSipResponse> response) {
  incomingCallTrace("onReinviteResponse");
  if (isOwn(dialog)) m_hCallInterface->reinviteResponse(self(), response);
}

void KvSipIncomingCall::onReinviteAck(KvHandle<KvSipDialog> dialog, KvHandle<KvSipAckMessage> ack) {
  incomingCallTrace("onReinviteAck");
  if (isOwn(dialog)) m_hCallInterface->reinviteAck(self(), ack);
}

// Follows the pattern of endWith but reports reinviteTimeOut in place of terminated. The dialog
// has already ended itself by then.
void KvSipIncomingCall::onReinviteTimeOut(KvHandle<KvSipDialog> dialog, KvHandle<KvSipInviteMessage> invite) {
  incomingCallTrace("onReinviteTimeOut");
  if (!isOwn(dialog)) return;
  m_hCallInterface->reinviteTimeOut(self(), invite);
  removeDialog(dialog);
}

// Sorts by method name and then by type: a REFER or NOTIFY whose handle is nil after the
// assignment goes to unknownRequest, as does another method such as INFO. The application answers
// on the transaction passed along.
void KvSipIncomingCall::onUnknownRequest(KvHandle<KvSipDialog> dialog, KvHandle<KvSipServerTransaction> transaction,
                                         KvHandle<KvSipRequest> request) {
  incomingCallTrace("onUnknownRequest");
  if (!isOwn(dialog)) return;
  const char* method = request->getMethod();
  KvHandle<KvSipReferMessage> refer;
  KvHandle<KvSipNotifyMessage> notify;
  if (std::strcmp(method, KvSipReferMessage::sMethodName) == 0 && !(refer = request).isNil())
    m_hCallInterface->referRequest(self(), transaction, refer);
  else if (std::strcmp(method, KvSipNotifyMessage::sMethodName) == 0 && !(notify = request).isNil())
    m_hCallInterface->notifyRequest(self(), transaction, notify);
  else
    m_hCallInterface->unknownRequest(self(), transaction, request);
}

// A response has no method of its own, so the CSeq header tells which request it answers. Only
// answers to REFER and NOTIFY have a callback; one to INFO is not reported.
void KvSipIncomingCall::onUnknownResponse(KvHandle<KvSipDialog>, KvHandle<KvSipResponse> response) {
  const char* method = response->getCSeqHeader()->getMethod();
  if (std::strcmp(method, KvSipReferMessage::sMethodName) == 0)
    m_hCallInterface->referResponse(self(), response);
  else if (std::strcmp(method, KvSipNotifyMessage::sMethodName) == 0)
    m_hCallInterface->notifyResponse(self(), response);
}

// The dialog sends no BYE by itself; that is up to the application. The report comes 10 seconds
// before the session runs out, so after 1790 seconds for an interval of 1800.
void KvSipIncomingCall::onSessionTimeOut(KvHandle<KvSipDialog> dialog) {
  incomingCallTrace("onSessionTimeOut");
  if (isOwn(dialog)) m_hCallInterface->onSessionTimeOut(self());
}

// Comes at half the interval, after 900 seconds of 1800, and only if the refresh falls to our
// side. The application has to send the refreshing re-INVITE.
void KvSipIncomingCall::onSessionRefreshTime(KvHandle<KvSipDialog> dialog) {
  incomingCallTrace("onSessionRefreshTime");
  if (isOwn(dialog)) m_hCallInterface->onSessionRefreshTime(self());
}

// The call has room for one dialog, so the new one takes the place of the one before.
void KvSipIncomingCall::addDialog(KvHandle<KvSipDialog> dialog) {
  KvMutexGuard guard(*m_pMutex);
  m_hDialog = dialog;
}

// Drops the dialog if it is still the current one; a repeated call or a replaced dialog changes
// nothing. The key needs the dialog's remote tag, so it is built before the handle is cleared.
void KvSipIncomingCall::removeDialog(KvHandle<KvSipDialog> dialog) {
  KvMutexGuard guard(*m_pMutex);
  if (m_hDialog.isNil() || dialog.get() != m_hDialog.get()) return;
  // The key under which an incoming dialog first registers itself.
  KvSipCallManager::sRemoveDialog(
      KvSipDialog::sBuildKey(m_CallId.c_str(), nullptr, m_hDialog->getRemoteTag().c_str()));
  m_hDialog = nullptr;
}
