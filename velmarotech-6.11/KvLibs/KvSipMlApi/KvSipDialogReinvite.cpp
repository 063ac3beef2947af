// Re-INVITE in both directions on a confirmed dialog, the crossing of two
// re-INVITEs (RFC 3261 section 14), and the INVITE with Replaces that names
// this dialog.
#include <cstdlib>
#include <mutex>

#include <quorvel/TraceScope>

#include "KvMonitorThread.h"
#include "KvSipCSeqHeader.h"
#include "KvSipCall.h"
#include "KvSipCallManager.h"
#include "KvSipDialog.h"
#include "KvSipMinSEHeader.h"
#include "KvSipOutgoingCall.h"
#include "KvSipRetryAfterHeader.h"
#include "KvSipSupportedHeader.h"
#include "KvSipTransactionManager.h"
#include "KvSipViaHeader.h"

// Copies a request for another try and leaves the original as it was. The clone takes the next
// local CSeq, so 7 becomes 8, because the peer would take the old number for a repeat of what it
// has already answered. The callers hold the dialog's lock, which the increment needs. The loop
// drops one Via at a time until neither the long nor the compact form is left.
KvHandle<KvSipRequest> KvSipDialog::nextAttempt(const KvHandle<KvSipRequest>& request) {
  KvHandle<KvSipRequest> attempt(request->clone());
  attempt->getCSeqHeader()->setSeqNumber(++m_uiLocalCSeq);
  // Without Via the transaction gives the attempt a Via with a new branch.
  while (attempt->removeHeader(KvSipViaHeader::sToken) || attempt->removeHeader(KvSipViaHeader::sCompactToken)) {
  }
  return attempt;
}

// The caller holds the lock. The state changes before the request leaves, since the response
// handlers drop whatever finds the dialog outside the re-INVITE states. If sending throws, both
// members stay set; reinvite catches that and puts them back.
void KvSipDialog::sendReinviteAttempt(const KvHandle<KvSipInviteMessage>& invite) {
  m_State = KV_REINVITING;
  m_hReinviteClientTransaction =
      new KvSipClientTransaction(KvHandle<KvSipRequest>(invite), new ReinviteClientInterface(this));
  sendAndLogRequest(m_hReinviteClientTransaction, Quorvel::INFO);
}

// Starts a re-INVITE of our own. Only a KV_ACTIVE dialog does so, which keeps a second one from
// starting while another is open in either direction. The outcome reaches the call through
// onReinviteResponse or onReinviteTimeOut, and after a 2xx the dialog waits for ackReinvite.
void KvSipDialog::reinvite(KvHandle<KvSipInviteMessage> invite) {
  std::lock_guard<KvMutex> lock(*m_pMutex);
  if (m_State != KV_ACTIVE) return;
  if (invite.isNil()) invite = CreateRequest(KvSipInviteMessage::sMethodName, nullptr, nullptr, 0, {});
  if (invite.isNil()) return;
  // Offers the running session interval again if it is not below the configured least. With a
  // least of 90, an interval of 1800 is offered, while 0, which means no session timer runs, adds
  // no header.
  if (sm_bSupportTimer && m_uiSessionInterval >= sm_MinSessionTime) {
    invite->addHeader(new KvSipSupportedHeader("timer"), false);
    // A Session-Expires that the caller put into the request is kept.
    if (invite->getSessionExpiresHeader().isNil())
      invite->addHeader(new KvSipSessionExpiresHeader(m_uiSessionInterval), false);
  }
  try {
    sendReinviteAttempt(invite);
  } catch (...) {
    // Nothing left: the dialog can re-invite again.
    m_State = KV_ACTIVE;
    m_hReinviteClientTransaction = nullptr;
    throw;
  }
}

// Shared by both kinds of provisional response. The state is a set of bit flags, so one mask tests
// for the three stages of our own re-INVITE; a response that comes after the final one is dropped.
void KvSipDialog::takeReinviteProvisional(const KvHandle<KvSipResponse>& response, bool reliable) {
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if ((m_State & (KV_REINVITING | KV_REINVITE_PROCEEDING | KV_REINVITE_PROCEEDED)) == 0) return;
  m_State = reliable ? KV_REINVITE_PROCEEDED : KV_REINVITE_PROCEEDING;
  // The PRACK's RAck is built from it.
  if (reliable) m_hInResponse = response;
  // The call is told only after the unlock, because it takes its own lock, and that lock must not
  // be taken inside the dialog's.
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onReinviteResponse(this, response);
}

void KvSipDialog::onReinviteProvisionalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse> response) {
  takeReinviteProvisional(response, false);
}

void KvSipDialog::onReinviteReliableProvisionalResponse(KvHandle<KvSipClientTransaction>,
                                                        KvHandle<KvSipResponse> response) {
  takeReinviteProvisional(response, true);
}

// Milliseconds to wait after a 491, in steps of 10: 2100 to 3990 if we made the call, 0 to 1990 if
// the peer did. The ranges do not overlap, so the two sides do not collide again at once.
unsigned KvSipDialog::reinviteRetryDelay() const {
  // RFC 3261 section 14.1: the side that owns the Call-ID waits longer.
  if (outgoingCall() != nullptr) return 2100 + 10 * static_cast<unsigned>(std::rand() % 190);
  return 10 * static_cast<unsigned>(std::rand() % 200);
}

// Closes our re-INVITE or sends it again. A 422 with an acceptable Min-SE and an authentication
// challenge that can be met lead to a new attempt and are not reported to the call. Other final
// responses are: a 2xx leaves the dialog waiting for ackReinvite, and the rest return it to
// KV_ACTIVE with the session unchanged.
void KvSipDialog::onReinviteFinalResponse(KvHandle<KvSipClientTransaction> transaction,
                                          KvHandle<KvSipResponse> response) {
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if ((m_State & (KV_REINVITING | KV_REINVITE_PROCEEDING | KV_REINVITE_PROCEEDED)) == 0) return;
  // Kept because ackReinvite builds the ACK of a 2xx from it; the error branch clears it again.
  m_hInResponse = response;
  const unsigned code = response->getStatusCode();
  KvHandle<KvSipRequest> request = transaction->getRequest();
  if (code == 422) {
    KvHandle<KvSipMinSEHeader> minimum = response->getHeader(KvSipMinSEHeader::sToken);
    // A Min-SE below our own least is not followed, and the 422 then counts as a plain failure.
    if (!minimum.isNil() && minimum->getDeltaSeconds() >= sm_MinSessionTime) {
      // This takes the dialog's mutex a second time on the same thread, so the mutex has to be
      // reentrant.
      resetSessionTime(transaction, response, true);
      return;
    }
  } else if (KvSipCallManager::sCheckAuthentication(response, request)) {
    // The request is cloned after the authentication check has had it in hand, so the new attempt
    // carries what the check put there.
    sendReinviteAttempt(KvHandle<KvSipInviteMessage>(nextAttempt(request)));
    return;
  }
  if (code / 100 == 2) {
    // A target refresh: the route set stays the one the dialog was made with.
    updateRemoteTargetURI(response);
    KvHandle<KvSipSessionExpiresHeader> expires = response->getSessionExpiresHeader();
    if (sm_bSupportTimer && !expires.isNil())
      handleSessionTime(response, expires);
    else if (m_SessionExpiryTime != 0)
      cancelSessionTimeout();
    m_hReinviteClientTransaction = nullptr;
    m_State = KV_REINVITE_SUCCEEDED;
  } else {
    // The session stays as it was (RFC 3261 section 14.1); the error's ACK
    // is the transaction's.
    if (code == 491) KvMonitorThread::sMonitorTime(reinviteRetryDelay(), this, request.get());
    m_hReinviteClientTransaction = nullptr;
    m_hInResponse = nullptr;
    m_State = KV_ACTIVE;
  }
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onReinviteResponse(this, response);
}

// Sends the ACK for a 2xx to our re-INVITE. KV_REINVITE_SUCCEEDED is also the state after we
// answered the peer's re-INVITE with a 2xx, so the kept response is what tells the two apart. A
// second call finds it nil and sends nothing.
void KvSipDialog::ackReinvite(KvHandle<KvSipAckMessage> ackMessage) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::ackReinvite");
  std::lock_guard<KvMutex> lock(*m_pMutex);
  if (m_State != KV_REINVITE_SUCCEEDED || m_hInResponse.isNil()) return;
  createSendAckMsg(m_hInResponse, ackMessage);
  m_hInResponse = nullptr;
  m_State = KV_ACTIVE;
}

// An unanswered re-INVITE ends the whole dialog, not just the change of session. The request is
// read from the parameter, as terminating has dropped the dialog's own handle on the transaction.
void KvSipDialog::onReinviteTimeOut(KvHandle<KvSipTransaction> transaction) {
  logCallMessage("SIP re-INVITE timed-out", Quorvel::INFO);
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if (!isInReinvite()) return;
  terminating();
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onReinviteTimeOut(this, KvHandle<KvSipInviteMessage>(transaction->getRequest()));
}

// Takes the peer's re-INVITE. An accepted one leaves its transaction in
// m_hReinviteServerTransaction, where it waits until the application answers with
// respondToReinvite or the peer cancels.
void KvSipDialog::onReinviteRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipInviteMessage> invite) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::onReinviteRequest");
  QUORVEL_DEBUG(getLogger(), "KvSipDialog::onReinviteRequest"
                                 << " : "
                                 << "m_State=" << m_State.load());
  std::unique_lock<KvMutex> lock(*m_pMutex);
  KvHandle<KvSipRequest> request(invite);
  if (isInReinvite()) {
    // Crossing INVITEs (RFC 3261 section 14.2): the peer's earlier one is
    // still open, or ours is.
    if (!m_hReinviteServerTransaction.isNil()) {
      // The peer is asked to try again after 0 to 10 seconds.
      KvHandle<KvSipResponse> busy(new KvSipResponse(500, request, nullptr, nullptr, 0));
      busy->addHeader(new KvSipRetryAfterHeader(static_cast<unsigned>(std::rand() % 11), 0), false);
      sendAndLogResponse(transaction, busy, Quorvel::INFO);
    } else {
      sendAndLogResponse(transaction, 491u, Quorvel::INFO);
    }
    return;
  }
  if (m_State != KV_ACTIVE) return;
  Quorvel::TraceScope active(getLogger(), "m_State & KV_ACTIVE");
  if (sAsksTooSmallSession(*invite)) {
    m_hReinviteServerTransaction = transaction;
    sendAndLogResponse(transaction, sTooSmallSessionResponse(request), Quorvel::INFO);
    return;
  }
  Quorvel::TraceScope other(getLogger(), "m_State other");
  // An older CSeq is out of order (RFC 3261 section 12.2.2).
  if (invite->getCSeqHeader()->getSeqNumber() <= m_uiRemoteCSeq) {
    sendAndLogResponse(transaction, 500u, Quorvel::INFO);
    return;
  }
  m_State = KV_REINVITED;
  updateRemoteTargetURI(invite);
  // The next re-INVITE has to go higher: once 5 is accepted, 5 or 4 gets a 500 and 6 passes.
  m_uiRemoteCSeq = invite->getCSeqHeader()->getSeqNumber();
  m_hReinviteServerTransaction = transaction;
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onReinviteRequest(this, invite);
}

// Answers the open re-INVITE, with a 200 if the response is nil. A provisional response leaves the
// state alone, so a final one can still follow; a final one waits for its ACK in
// onReinviteAckRequest.
void KvSipDialog::respondToReinvite(KvHandle<KvSipResponse> response) {
  std::lock_guard<KvMutex> lock(*m_pMutex);
  if (!isInReinvite() || m_hReinviteServerTransaction.isNil()) return;
  KvHandle<KvSipInviteMessage> invite(m_hReinviteServerTransaction->getRequest());
  if (response.isNil()) response = new KvSipResponse(200, KvHandle<KvSipRequest>(invite), nullptr, nullptr, 0);
  const unsigned code = response->getStatusCode();
  if (code >= 200) {
    modifyResponse(response, invite);
    if (code / 100 == 2) {
      // The count restarts with each 2xx, since sRetransmissionDelay works out the next wait from
      // it. The first wait is T1.
      m_uiRetransmitCount = 0;
      // Has to be set before the timer is, because retransmitResponse ignores a timer whose
      // response is not this one.
      m_hRetransmittedResponse = response;
      m_State = KV_REINVITE_SUCCEEDED;
      scheduleRetransmission(KvSipTransactionManager::m_T1);
    } else {
      m_State = KV_REINVITE_FAILED;
    }
  }
  addDefaultContact(response);
  sendAndLogResponse(m_hReinviteServerTransaction, response, Quorvel::INFO);
}

void KvSipDialog::respondToReinvite(unsigned statusCode, const void* body, const char* contentType,
                                    unsigned bodyLength) {
  std::lock_guard<KvMutex> lock(*m_pMutex);
  if (!isInReinvite() || m_hReinviteServerTransaction.isNil()) return;
  m_State = KV_REINVITE_SUCCEEDED;
  respondToReinvite(KvHandle<KvSipResponse>(new KvSipResponse(
      static_cast<int>(statusCode), m_hReinviteServerTransaction->getRequest(), body, contentType, bodyLength)));
}

// A repeated ACK finds the dialog back in KV_ACTIVE and is dropped, so the call hears of it once.
void KvSipDialog::onReinviteAckRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipAckMessage> ack) {
  std::unique_lock<KvMutex> lock(*m_pMutex);
  // The ACK of an error answer comes through the transaction: it closes the
  // re-INVITE as well.
  if (m_State != KV_REINVITE_SUCCEEDED && m_State != KV_REINVITE_FAILED) return;
  m_State = KV_ACTIVE;
  m_hReinviteServerTransaction = nullptr;
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onReinviteAck(this, ack);
}

// A CANCEL that crosses our final answer finds KV_REINVITE_SUCCEEDED or KV_REINVITE_FAILED and
// changes nothing.
void KvSipDialog::onReinviteCancelRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipCancelMessage> cancel) {
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if ((m_State & (KV_REINVITED | KV_REINVITE_PROCEEDING | KV_REINVITE_PROCEEDED)) == 0) return;
  // The cancelled re-INVITE is answered at once (RFC 3261 section 9.2).
  sendAndLogResponse(m_hReinviteServerTransaction, 487u, Quorvel::INFO);
  // With the transaction gone, a late respondToReinvite from the application does nothing.
  m_hReinviteServerTransaction = nullptr;
  m_State = KV_ACTIVE;
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onCancelReinviteRequest(this, cancel);
}

void KvSipDialog::onReinvitePrackRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipPrackMessage>) {}

void KvSipDialog::onReplacesinvitePrackRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipPrackMessage>) {}

// While the dialog lives, nothing changes here: the call gets the new INVITE with its transaction
// and decides whether this dialog is replaced.
void KvSipDialog::onReplacesinviteRequest(KvHandle<KvSipServerTransaction> transaction,
                                          KvHandle<KvSipInviteMessage> invite) {
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if (isEnding()) {
    if (transaction.isNil()) return;
    transaction->setOnTimeoutSendFinalResponse(m_bSendFinalResponseOnTimeout);
    transaction->sendResponse(687u, nullptr, nullptr);
    return;
  }
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onReplacesInvite(this, invite, transaction);
}
