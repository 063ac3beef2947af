// The calling half of a dialog for the INVITE an outgoing call sends: the
// responses, the remote tag and the dialog's key, the ACK, CANCEL and PRACK
// it sends, the INVITE replayed after a challenge, and the further dialogs
// of a forked INVITE.
#include <mutex>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KvSipCallManager.h"
#include "KvSipDialog.h"
#include "KvSipMinSEHeader.h"
#include "KvSipOutgoingCall.h"
#include "KvSipToHeader.h"
#include "KvSipTransportLayer.h"
#include "KvSipViaHeader.h"

KvSipOutgoingCall* KvSipDialog::outgoingCall() const { return dynamic_cast<KvSipOutgoingCall*>(m_hCall.get()); }

KvHandle<KvSipClientTransaction> KvSipDialog::initialClientTransaction() const {
  return dynamic_cast<KvSipClientTransaction*>(m_hInitialTransaction.get());
}

void KvSipDialog::sendWithoutTransaction(const KvHandle<KvSipMessage>& message) {
  // A response's destination is known only once it is sent (its Via).
  unsigned port = 0;
  KvInetAddress address;
  KvSipTransportLayer::send(message, &port, &address);
  logCallMessageSent(message, &port, &address, Quorvel::INFO);
}

void KvSipDialog::rekey(const KvString& remoteTag) {
  m_RemoteTag = remoteTag;
  const KvString key = sBuildKey(m_hCall->getCallid(), m_hCall->getLocalTag(), m_RemoteTag);
  if (m_DialogKey.empty() || m_DialogKey.compareWith(key) == 0) return;
  const KvString early = sBuildKey(m_hCall->getCallid(), m_hCall->getLocalTag(), "");
  if (m_DialogKey == early) {
    // The early key stays in the call manager: a 2xx of another fork finds
    // the dialog through it.
    KvSipCallManager::sUpdateDialogKey(m_DialogKey, key);
    setKey(key);
  } else {
    updateDialogKey(m_DialogKey, key);
  }
}

void KvSipDialog::takeProvisionalResponse(const KvHandle<KvSipResponse>& response, bool reliable) {
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if (m_State != KV_INVITING && m_State != KV_PROCEEDING) return;
  m_State = reliable ? KV_PROCEEDED : KV_PROCEEDING;
  m_hInResponse = response;
  const KvString tag = response->getToHeader()->getTag();
  if (m_RemoteTag.empty() && !tag.empty()) rekey(tag);
  KvSipOutgoingCall* call = outgoingCall();
  KvHandle<KvSipCall> held = m_hCall;
  lock.unlock();
  if (call == nullptr) return;
  if (reliable)
    call->onReliableProvisionalResponse(this, response);
  else
    call->onProvisionalResponse(this, response);
}

void KvSipDialog::onProvisionalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse> response) {
  takeProvisionalResponse(response, false);
}

void KvSipDialog::onReliableProvisionalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse> response) {
  takeProvisionalResponse(response, true);
}

void KvSipDialog::onFinalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::onFinalResponse (2)");
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if ((m_State & (KV_INVITING | KV_PROCEEDING | KV_PROCEEDED)) != 0) {
    takeInviteFinalResponse(lock, transaction, response);
    return;
  }
  const unsigned code = response->getStatusCode();
  const KvString tag = response->getToHeader()->getTag();
  if (m_State >= KV_SUCCEEDED && code / 100 == 2 && !m_RemoteTag.empty() && !(m_RemoteTag == tag)) {
    forkDialog(lock, response, tag);
    return;
  }
  if (m_State == KV_FAILED) {
    if (code / 100 != 2) {
      KvHandle<KvSipCall> call = m_hCall;
      KvSipOutgoingCall* outgoing = outgoingCall();
      lock.unlock();
      if (outgoing != nullptr) outgoing->onFailureResponse(this, response);
      return;
    }
    // The call gave up before this 2xx: acknowledge it, then end it.
    m_hInResponse = response;
    setRouteInfo(response);
    KvHandle<KvSipAckMessage> ack;
    createSendAckMsg(response, ack);
    if (m_hByeTransaction.isNil()) startBye({});
    return;
  }
  // A 2xx that crosses our BYE is the dialog's to acknowledge; the INVITE's
  // transaction acknowledged an error response where the INVITE went.
  if (m_State == KV_DISCONNECTING && code / 100 == 2) {
    m_hInResponse = response;
    KvHandle<KvSipAckMessage> ack;
    createSendAckMsg(response, ack);
  }
}

void KvSipDialog::takeInviteFinalResponse(std::unique_lock<KvMutex>& lock,
                                          const KvHandle<KvSipClientTransaction>& transaction,
                                          const KvHandle<KvSipResponse>& response) {
  const KvString tag = response->getToHeader()->getTag();
  const unsigned code = response->getStatusCode();
  // A 2xx names the branch that answered, whatever tag a provisional
  // response taught: the ACK and BYE must carry the 2xx's.
  if (!tag.empty() && (m_RemoteTag.empty() || (code / 100 == 2 && !(m_RemoteTag == tag)))) rekey(tag);
  KvHandle<KvSipCall> call = m_hCall;
  KvSipOutgoingCall* outgoing = outgoingCall();
  if (code / 100 == 2) {
    setRouteInfo(response);
    KvHandle<KvSipSessionExpiresHeader> expires = response->getSessionExpiresHeader();
    if (sm_bSupportTimer && !expires.isNil())
      handleSessionTime(response, expires);
    else
      cancelSessionTimeout();
    m_State = KV_SUCCEEDED;
    updateRemoteTargetURI(response);
    m_hInitialTransaction = nullptr;
    m_hInResponse = response;
    lock.unlock();
    if (outgoing != nullptr) outgoing->onSuccessfulResponse(this, response);
    return;
  }
  KvHandle<KvSipInviteMessage> invite;
  if (!m_hInitialTransaction.isNil()) invite = m_hInitialTransaction->getRequest();
  terminating();
  if (code == 422) {
    KvHandle<KvSipMinSEHeader> minimum = response->getHeader(KvSipMinSEHeader::sToken);
    if (!minimum.isNil() && minimum->getDeltaSeconds() >= sm_MinSessionTime) {
      lock.unlock();
      resetSessionTime(transaction, response, false);
      call->removeDialog(this);
      return;
    }
  } else if (!invite.isNil() && KvSipCallManager::sCheckAuthentication(response, KvHandle<KvSipRequest>(invite))) {
    KvHandle<KvSipInviteMessage> attempt(nextAttempt(KvHandle<KvSipRequest>(invite)));
    lock.unlock();
    replaceInitialInvite(attempt);
    call->removeDialog(this);
    return;
  }
  lock.unlock();
  if (outgoing == nullptr) return;
  if (code >= 400)
    outgoing->onFailureResponse(this, response);
  else
    outgoing->onRedirectResponse(this, response);
}

void KvSipDialog::replaceInitialInvite(const KvHandle<KvSipInviteMessage>& invite) {
  KvHandle<KvSipDialog> next(new KvSipDialog(OutgoingSide{}, m_hCall.get(), invite));
  next->sendInitialRequest();
}

void KvSipDialog::forkDialog(std::unique_lock<KvMutex>& lock, const KvHandle<KvSipResponse>& response,
                             const KvString& tag) {
  KvHandle<KvSipDialog> branch(new KvSipDialog(*this));
  KvHandle<KvSipCall> call = m_hCall;
  KvSipOutgoingCall* outgoing = outgoingCall();
  lock.unlock();
  // No one knows the branch yet: it is set up without its lock. The call's
  // own lock is taken outside ours (the call walks its dialogs under it).
  branch->m_RemoteTag = tag;
  branch->m_State = KV_SUCCEEDED;
  branch->setRouteInfo(response);
  // The branch's own Contact is where its ACK and BYE go, and the 2xx is
  // kept so that the user can acknowledge it.
  branch->updateRemoteTargetURI(response);
  branch->m_hInResponse = response;
  branch->setKey(sBuildKey(call->getCallid(), call->getLocalTag(), tag));
  call->addDialog(branch);
  KvSipCallManager::sAddDialog(branch);
  if (outgoing != nullptr) outgoing->onMultipleFinalResponse(branch, response);
}

void KvSipDialog::onFinalResponse(KvHandle<KvSipResponse>) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::onFinalResponse (1)");
  std::lock_guard<KvMutex> lock(*m_pMutex);
  if (m_State == KV_ACTIVE && !m_hAck.isNil()) sendWithoutTransaction(KvHandle<KvSipMessage>(m_hAck));
}

void KvSipDialog::ack(KvHandle<KvSipAckMessage> ackMessage) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::ack");
  std::lock_guard<KvMutex> lock(*m_pMutex);
  if (m_State != KV_SUCCEEDED || m_hInResponse.isNil()) return;
  m_State = KV_ACTIVE;
  createSendAckMsg(m_hInResponse, ackMessage);
  m_hInResponse = nullptr;
}

bool KvSipDialog::createSendAckMsg(KvHandle<KvSipResponse> response, KvHandle<KvSipAckMessage>& ackMessage) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::createSendAckMsg");
  if (ackMessage.isNil()) ackMessage = CreateRequest(KvSipAckMessage::sMethodName, nullptr, nullptr, 0, {});
  if (ackMessage.isNil()) return false;
  if (ackMessage->getViaHeader().isNil()) {
    if (response.isNil()) {
      Quorvel::Assertion::report("! in_hResponse.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    if (!KvSipTransportLayer::sGetInstance().addViaHeader(KvHandle<KvSipRequest>(ackMessage))) return false;
  }
  m_hAck = ackMessage;
  sendWithoutTransaction(KvHandle<KvSipMessage>(ackMessage));
  return true;
}

void KvSipDialog::cancel(KvHandle<KvSipCancelMessage> cancelMessage) {
  std::lock_guard<KvMutex> lock(*m_pMutex);
  KvHandle<KvSipClientTransaction> pending;
  if ((m_State & (KV_INVITING | KV_PROCEEDING | KV_PROCEEDED)) != 0)
    pending = initialClientTransaction();
  else if ((m_State & (KV_REINVITING | KV_REINVITE_PROCEEDING | KV_REINVITE_PROCEEDED)) != 0)
    pending = m_hReinviteClientTransaction;
  // Nothing to cancel: no CANCEL is built either.
  if (pending.isNil()) return;
  // A nil CANCEL is built by the transaction from the request it cancels:
  // the To stays the request's, without a tag a 1xx taught.
  pending->cancel(cancelMessage);
}

void KvSipDialog::prack(KvHandle<KvSipPrackMessage> prackMessage) {
  std::lock_guard<KvMutex> lock(*m_pMutex);
  if (m_State == KV_PROCEEDED)
    m_State = KV_PROCEEDING;
  else if (m_State == KV_REINVITE_PROCEEDED)
    m_State = KV_REINVITE_PROCEEDING;
  else
    KvException::sThrow("Wrong state to send PRACK !");
  if (prackMessage.isNil()) prackMessage = CreateRequest(KvSipPrackMessage::sMethodName, nullptr, nullptr, 0, {});
  if (prackMessage.isNil()) return;
  KvHandle<KvSipClientTransaction> transaction(
      new KvSipClientTransaction(KvHandle<KvSipRequest>(prackMessage), new PrackClientInterface(this)));
  sendAndLogRequest(transaction, Quorvel::INFO);
}
