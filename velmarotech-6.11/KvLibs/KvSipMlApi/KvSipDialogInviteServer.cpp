// The answering half of a dialog for the initial INVITE: the INVITE, the
// responses the incoming call sends, the session timer put into the 2xx,
// PRACK, ACK, CANCEL, the INVITE transaction's time-out, and a further
// INVITE that the call manager finds inside the dialog.
#include <mutex>
#include <utility>

#include <quorvel/TraceScope>

#include "KvMonitorThread.h"
#include "KvSipCSeqHeader.h"
#include "KvSipCallSupport.h"
#include "KvSipDialog.h"
#include "KvSipIncomingCall.h"
#include "KvSipMinSEHeader.h"
#include "KvSipRAckHeader.h"
#include "KvSipRSeqHeader.h"
#include "KvSipRequireHeader.h"
#include "KvSipSupportedHeader.h"
#include "KvSipTransactionManager.h"

namespace {

const char* const kvDialogTimerTag = "timer";

// The RSeq number a response carries; false without the header.
bool kvDialogRSeqOf(const KvSipMessage& message, unsigned& number) {
  // A missing header leaves the caller's number untouched, so the result must be tested before the
  // number is used.
  KvHandle<KvSipRSeqHeader> rseq = message.getHeader(KvSipRSeqHeader::sToken);
  if (rseq.isNil()) return false;
  number = rseq->getResponseNumber();
  return true;
}

}  // namespace

// The Min-SE header tells the peer the smallest interval accepted here, so that it can repeat the
// INVITE with a larger one. The response is only built here; sending it is the caller's task.
KvHandle<KvSipResponse> KvSipDialog::sTooSmallSessionResponse(const KvHandle<KvSipRequest>& request) {
  KvHandle<KvSipResponse> response(new KvSipResponse(422, request, nullptr, nullptr, 0));
  response->addHeader(new KvSipMinSEHeader(sm_MinSessionTime), false);
  return response;
}

// An INVITE without Session-Expires asks for no timer and so is never too small. The bound itself
// is accepted: if the minimum were 90, 89 would be refused and 90 taken.
bool KvSipDialog::sAsksTooSmallSession(const KvSipMessage& message) {
  KvHandle<KvSipSessionExpiresHeader> expires = message.getSessionExpiresHeader();
  return !expires.isNil() && expires->getDeltaSeconds() < sm_MinSessionTime;
}

// Null when the call is not an incoming one, so callers test the result before they use it. The
// pointer does not own the call: a caller that releases the lock must hold m_hCall in a handle of
// its own.
KvSipIncomingCall* KvSipDialog::incomingCall() const { return dynamic_cast<KvSipIncomingCall*>(m_hCall.get()); }

// Nil once the 2xx or its ACK has cleared m_hInitialTransaction, and also when the dialog began
// with a client transaction. The answering methods take nil to mean that no INVITE is left to
// answer.
KvHandle<KvSipServerTransaction> KvSipDialog::initialServerTransaction() const {
  return dynamic_cast<KvSipServerTransaction*>(m_hInitialTransaction.get());
}

// A Contact that the response already carries is kept. Without a default contact the response goes
// out as it is.
void KvSipDialog::addDefaultContact(const KvHandle<KvSipResponse>& response) {
  if (!response->getContactHeader().isNil()) return;
  const KvHandle<KvSipContactHeader> contact = KvSipCallSupport::sDefaultContact();
  if (!contact.isNil()) response->addHeader(contact, false);
}

// Cancelling the earlier timer first keeps at most one repeat pending for the dialog.
// m_hRetransmittedResponse must be set before the call, because its pointer is handed to the
// timer.
void KvSipDialog::scheduleRetransmission(unsigned delayMs) {
  KvMonitorThread::sCancelTime(this, m_RetransmissionTime);
  m_RetransmissionTime = KvMonitorThread::sMonitorTime(delayMs, this, m_hRetransmittedResponse.get());
}

// Most 2xx are acknowledged well before their first repeat: a timer left
// to fire would wake the timer threads for nothing, once a call.
void KvSipDialog::stopRetransmission() {
  // Clearing the handle also tells inviteRequest that the 2xx has been acknowledged, so a late
  // copy of the INVITE no longer brings it out again.
  m_hRetransmittedResponse = nullptr;
  KvMonitorThread::sCancelTime(this, std::exchange(m_RetransmissionTime, 0));
}

// Takes the dialog out of KV_INITIAL, then carries out what the user asked for too early: first
// the held answers in their order, then the held hang-up. The call hears of the INVITE last and
// without the lock. The methods used on the way lock m_pMutex again, so it has to be recursive.
void KvSipDialog::onInviteRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipInviteMessage> invite) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::onInviteRequest");
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if (m_State != KV_INITIAL) return;
  Quorvel::TraceScope initial(getLogger(), "(KV_INITIAL == m_State)");
  // The state must change before the held answers are sent: in KV_INITIAL sendResponse would only
  // put them back on hold.
  m_State = KV_CALLED;
  updateRemoteTargetURI(invite);
  // Still under the lock: an answer given now from another thread follows
  // the held ones.
  sendHeldResponses();
  if (m_bHangupHeld) {
    // The flag is cleared before hangup runs because holdByeUntilAck returns at once while it is
    // set. After a held 200 the BYE, already taken out of m_hHeldBye, would otherwise be lost
    // instead of waiting for the ACK.
    m_bHangupHeld = false;
    hangup(std::exchange(m_hHeldBye, {}));
  }
  // The handle keeps the call alive after the lock is released, when another thread may already be
  // ending the dialog.
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onInviteRequest(this, invite);
}

// Sends an answer to the initial INVITE and moves the state by its code: 1xx to KV_PROCEEDING, 2xx
// to KV_SUCCEEDED, 300 and above to KV_FAILED. Before the INVITE has arrived the answer is held
// instead. A nil response stands for a plain 200.
void KvSipDialog::sendResponse(KvHandle<KvSipResponse> response) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::sendResponse");
  Quorvel::TraceScope synchronize(sClassLogger(), "synchronize(m_pMutex)");
  std::unique_lock<KvMutex> lock(*m_pMutex);
  QUORVEL_TRACE(sClassLogger(), "Mutex locked");
  KvHandle<KvSipServerTransaction> transaction = initialServerTransaction();
  // After the 2xx the INVITE's transaction is gone: there is nothing left
  // to answer.
  if (transaction.isNil()) return;
  KvHandle<KvSipInviteMessage> invite(transaction->getRequest());
  if (response.isNil()) response = new KvSipResponse(200, KvHandle<KvSipRequest>(invite), nullptr, nullptr, 0);
  if (m_State == KV_INITIAL) {
    holdResponse(response, false);
    return;
  }
  // onTimeOut sets the flag so that its 408 passes here even in a state that otherwise allows no
  // answer, such as KV_FAILED.
  if ((m_State & (KV_CALLED | KV_PROCEEDING | KV_PROCEEDED)) == 0 && !m_bSendFinalResponseOnTimeout) return;
  Quorvel::TraceScope allowed(getLogger(), "m_State  &(KV_CALLED | KV_PROCEEDING | KV_PROCEEDED)");
  const unsigned code = response->getStatusCode();
  if (code >= 300) {
    m_State = KV_FAILED;
  } else if (code < 200) {
    m_State = KV_PROCEEDING;
  } else {
    // The session checks may refuse the 2xx: the dialog must still be able
    // to answer then.
    modifyResponse(response, invite);
    // From here the dialog itself repeats the 2xx until the ACK. The member transaction is
    // dropped, so a second answer finds nothing to reply to, while the local handle keeps the
    // transaction alive for the send below.
    m_State = KV_SUCCEEDED;
    m_hRetransmittedResponse = response;
    m_hInitialTransaction = nullptr;
    m_uiRetransmitCount = 0;
    scheduleRetransmission(KvSipTransactionManager::m_T1);
  }
  addDefaultContact(response);
  sendAndLogResponse(transaction, response, Quorvel::INFO);
}

// Builds a response to the pending INVITE, or returns nil when its transaction is gone. The lock
// covers only the fetch of the transaction; sendResponse looks it up again, since it may end in
// between.
KvHandle<KvSipResponse> KvSipDialog::responseToInvite(unsigned int statusCode, const void* body,
                                                      const char* contentType, unsigned int bodyLength) {
  KvHandle<KvSipServerTransaction> transaction;
  {
    std::lock_guard<KvMutex> lock(*m_pMutex);
    transaction = initialServerTransaction();
  }
  if (transaction.isNil()) return {};
  return new KvSipResponse(static_cast<int>(statusCode), transaction->getRequest(), body, contentType, bodyLength);
}

void KvSipDialog::sendResponse(unsigned int statusCode, const void* body, const char* contentType,
                               unsigned int bodyLength) {
  KvHandle<KvSipResponse> response = responseToInvite(statusCode, body, contentType, bodyLength);
  if (!response.isNil()) sendResponse(response);
}

// Keeps an answer given in KV_INITIAL until onInviteRequest sends it. The reliable flag records
// which of the two send methods has to be used then.
void KvSipDialog::holdResponse(const KvHandle<KvSipResponse>& response, bool reliable) {
  // After a hang-up the call is ending: an answer goes nowhere, as once the
  // hang-up has been sent.
  if (m_bHangupHeld) return;
  QUORVEL_DEBUG(getLogger(), "Holding a " << response->getStatusCode() << " until the INVITE has arrived");
  m_HeldResponses.push_back({response, reliable});
}

void KvSipDialog::sendHeldResponses() {
  std::vector<HeldResponse> held;
  // The list is emptied before anything is sent, so each held answer is tried once, and an answer
  // held meanwhile could not disturb the loop.
  held.swap(m_HeldResponses);
  for (const HeldResponse& answer : held) {
    // The user's call returned long ago: what fails now can only be logged.
    try {
      if (answer.reliable)
        sendReliableProvisionalResponse(answer.response);
      else
        sendResponse(answer.response);
    } catch (KvHandle<KvException>& failure) {
      QUORVEL_ERROR(getLogger(), "A " << answer.response->getStatusCode()
                                      << " given before the INVITE arrived could not be sent: "
                                      << failure->getMessageText());
    }
  }
}

// Keeps a hang-up made before the INVITE has arrived. Only the first one counts: a later call does
// not replace the BYE already held. A held answer of 300 or above makes the hang-up unnecessary.
void KvSipDialog::holdHangup(const KvHandle<KvSipByeMessage>& bye) {
  if (m_bHangupHeld) return;
  // Already refused: the peer's ACK ends the call. After a held 2xx the
  // hang-up, carried out then, waits for the ACK in turn.
  for (const HeldResponse& answer : m_HeldResponses)
    if (answer.response->getStatusCode() >= 300) return;
  QUORVEL_DEBUG(getLogger(), "Holding a hang-up until the INVITE has arrived");
  m_bHangupHeld = true;
  m_hHeldBye = bye;
}

// Shares its flag and BYE handle with holdHangup; the state tells the two uses apart. What is held
// in KV_INITIAL is released by onInviteRequest, what is held in KV_SUCCEEDED by onAckRequest.
void KvSipDialog::holdByeUntilAck(const KvHandle<KvSipByeMessage>& bye) {
  if (m_bHangupHeld) return;
  QUORVEL_DEBUG(getLogger(), "Holding the BYE until the ACK of the 2xx");
  m_bHangupHeld = true;
  m_hHeldBye = bye;
}

// Expects the caller to hold the lock. The exchange empties m_hHeldBye, so the same BYE cannot be
// started twice.
void KvSipDialog::sendByeHeldForAck() {
  m_bHangupHeld = false;
  stopRetransmission();
  startBye(std::exchange(m_hHeldBye, {}));
}

// Settles the session timer for a 2xx. An interval set by the user is checked and completed;
// otherwise the peer's request is taken over if timers are supported here; otherwise any running
// timeout is cancelled. It throws on an unacceptable interval, and sendResponse calls it before
// changing the state for that reason.
void KvSipDialog::modifyResponse(KvHandle<KvSipResponse> response, KvHandle<KvSipInviteMessage> invite) {
  KvHandle<KvSipSessionExpiresHeader> asked = invite->getSessionExpiresHeader();
  // A missing header counts as 0, which stands for no interval requested in the comparisons below.
  const unsigned requested = asked.isNil() ? 0 : static_cast<unsigned>(asked->getDeltaSeconds());
  const KvString requestedRefresher = asked.isNil() ? KvString() : asked->getRefresher();
  const bool peerSupportsTimer = invite->isSupported(kvDialogTimerTag);
  KvHandle<KvSipSessionExpiresHeader> given = response->getSessionExpiresHeader();
  if (!given.isNil()) {
    const unsigned interval = static_cast<unsigned>(given->getDeltaSeconds());
    if (interval < sm_MinSessionTime) KvException::sThrow("Session time too small");
    // The answer may shorten the peer's interval but not lengthen it: with a minimum of 90 and
    // 1800 asked for, 1200 passes and 3600 throws.
    if (requested > sm_MinSessionTime && interval > requested)
      KvException::sThrow("Server can't increase session time");
    KvString refresher = given->getRefresher();
    // The user left the refresher open: the peer's choice wins. If the peer named none, it
    // refreshes itself when it supports "timer", else this side does.
    if (!given->isRefresherPresent()) {
      if (!requestedRefresher.empty())
        refresher = requestedRefresher;
      else
        refresher =
            peerSupportsTimer ? KvSipSessionExpiresHeader::uacRefresher : KvSipSessionExpiresHeader::uasRefresher;
      // The header cannot change its refresher: it is written again.
      if (!response->removeHeader(KvSipSessionExpiresHeader::sToken))
        response->removeHeader(KvSipSessionExpiresHeader::sCompactToken);
      response->addHeader(new KvSipSessionExpiresHeader(interval, refresher), false);
    }
    resetTimer(interval);
    const bool weRefresh = refresher == KvSipSessionExpiresHeader::uasRefresher;
    // Require tells the peer that it must apply the timer. It is left out only when this side
    // refreshes and the peer does not know "timer", as such a peer could not meet the requirement.
    if (!weRefresh || peerSupportsTimer) response->addHeader(new KvSipRequireHeader(kvDialogTimerTag), false);
    scheduleSessionTimers(weRefresh);
    return;
  }
  // Example: the peer supports "timer", asks for 1800 and names no refresher. With a minimum of
  // 90, weRefresh is false, so the 2xx carries 1800 with the peer as refresher, plus Require:
  // timer.
  if (sm_bSupportTimer && requested >= sm_MinSessionTime) {
    resetTimer(requested);
    // Without "timer" support the peer cannot refresh: this side does.
    const bool weRefresh = !peerSupportsTimer || requestedRefresher == KvSipSessionExpiresHeader::uasRefresher;
    // The interval is read back from m_uiSessionInterval, so resetTimer has to run first.
    response->addHeader(
        new KvSipSessionExpiresHeader(m_uiSessionInterval, weRefresh ? KvSipSessionExpiresHeader::uasRefresher
                                                                     : KvSipSessionExpiresHeader::uacRefresher),
        false);
    if (peerSupportsTimer)
      response->addHeader(new KvSipRequireHeader(kvDialogTimerTag), false);
    else
      response->addHeader(new KvSipSupportedHeader(kvDialogTimerTag), false);
    scheduleSessionTimers(weRefresh);
    return;
  }
  cancelSessionTimeout();
}

// Sends a 1xx that the peer must confirm with a PRACK, and repeats it by timer meanwhile. It
// serves the initial INVITE and a re-INVITE alike. In KV_INITIAL the response is held, provided
// that there is a transaction to answer.
void KvSipDialog::sendReliableProvisionalResponse(KvHandle<KvSipResponse> response) {
  std::lock_guard<KvMutex> lock(*m_pMutex);
  if (m_State == KV_INITIAL) {
    const KvHandle<KvSipServerTransaction> transaction = initialServerTransaction();
    if (!transaction.isNil()) holdResponse(response, true);
    return;
  }
  // A PRACK still pending (KV_PROCEEDED) holds back a further one.
  if (m_State != KV_CALLED && m_State != KV_PROCEEDING && !isInReinvite()) return;
  unsigned rseq = 0;
  // With m_uiLocalRSeq at 7, a response without RSeq gets 8; one that brings its own passes with 7
  // and throws with 6. The throw comes before any change of state, so the dialog can still answer.
  if (!kvDialogRSeqOf(*response, rseq)) {
    response->addHeader(new KvSipRSeqHeader(++m_uiLocalRSeq), false);
  } else if (rseq < m_uiLocalRSeq) {
    KvException::sThrow("RSeq Num is out of order");
  }
  KvHandle<KvSipServerTransaction> transaction;
  // A pending re-INVITE takes precedence: its transaction must carry the response, and its own
  // state keeps the two kinds of PRACK wait apart.
  if (!m_hReinviteServerTransaction.isNil()) {
    m_State = KV_REINVITE_PROCEEDED;
    transaction = m_hReinviteServerTransaction;
  } else {
    m_State = KV_PROCEEDED;
    transaction = initialServerTransaction();
  }
  if (transaction.isNil()) return;
  transaction->sendReliableResponse(response);
  m_hRetransmittedResponse = response;
  m_uiRetransmitCount = 0;
  scheduleRetransmission(KvSipTransactionManager::m_T1);
}

void KvSipDialog::sendReliableProvisionalResponse(unsigned int statusCode, const void* body, const char* contentType,
                                                  unsigned int bodyLength) {
  KvHandle<KvSipResponse> response = responseToInvite(statusCode, body, contentType, bodyLength);
  if (!response.isNil()) sendReliableProvisionalResponse(response);
}

// Matches a PRACK to the reliable response that waits for it. A match is answered 200 and reopens
// the dialog for the next reliable response; a wrong number gets 481 and leaves the state alone,
// so the right PRACK can still arrive.
void KvSipDialog::onPrackRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipPrackMessage> prack) {
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if (m_State != KV_PROCEEDED) {
    if (transaction.isNil()) return;
    transaction->setOnTimeoutSendFinalResponse(m_bSendFinalResponseOnTimeout);
    transaction->sendResponse(603u, nullptr, nullptr);
    return;
  }
  // Only the RSeq numbers are compared; a PRACK or a response without them
  // matches nothing.
  KvHandle<KvSipRAckHeader> rack = prack->getHeader(KvSipRAckHeader::sToken);
  unsigned rseq = 0;
  // If the pending response carries RSeq 8, a RAck with response number 8 matches and one with 7
  // does not.
  const bool matches = !rack.isNil() && !m_hRetransmittedResponse.isNil() &&
                       kvDialogRSeqOf(*m_hRetransmittedResponse, rseq) && rseq == rack->getResponseNumber();
  if (!matches) {
    sendAndLogResponse(transaction, 481u, Quorvel::INFO);
    return;
  }
  m_State = KV_PROCEEDING;
  sendAndLogResponse(transaction, 200u, Quorvel::INFO);
  KvSipIncomingCall* call = incomingCall();
  // The call pointer does not own its object; this handle keeps the call alive while it is used
  // without the lock.
  KvHandle<KvSipCall> held = m_hCall;
  lock.unlock();
  if (call != nullptr) call->onPrackRequest(this, prack);
}

// The state tells which answer the ACK belongs to: the 2xx or an error response to the initial
// INVITE, or the final response to a re-INVITE. In other states it is ignored, so a repeated ACK
// does not reach the call twice.
void KvSipDialog::onAckRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipAckMessage> ack) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::onAckRequest");
  QUORVEL_DEBUG(sClassLogger(), "KvSipDialog::onAckRequest"
                                    << " : "
                                    << "m_State=" << m_State.load());
  std::unique_lock<KvMutex> lock(*m_pMutex);
  KvHandle<KvSipCall> call = m_hCall;
  KvSipIncomingCall* incoming = incomingCall();
  switch (m_State) {
    case KV_SUCCEEDED:
      m_State = KV_ACTIVE;
      m_hInitialTransaction = nullptr;
      // The ACK ends the 2xx's repeats: a repeat timer still pending must
      // not send it again, even while a re-INVITE is being answered.
      stopRetransmission();
      if (m_bHangupHeld) {
        // The user has hung up already: the ACK only lets the BYE go.
        sendByeHeldForAck();
        return;
      }
      lock.unlock();
      if (incoming != nullptr) incoming->onAckRequest(this, ack, true);
      return;
    case KV_FAILED:
      // The ACK of an error response is the end of the dialog: no session was set up, so no BYE
      // follows.
      terminating();
      lock.unlock();
      if (incoming != nullptr) incoming->onAckRequest2(this, ack);
      return;
    case KV_REINVITE_SUCCEEDED:
    case KV_REINVITE_FAILED:
      m_State = KV_ACTIVE;
      m_hReinviteServerTransaction = nullptr;
      stopRetransmission();
      lock.unlock();
      call->onReinviteAck(this, ack);
      return;
    default:
      return;
  }
}

// A CANCEL works only while the INVITE has no final answer. Once the 2xx has gone out it is
// ignored here, and the call has to be ended with a BYE.
void KvSipDialog::onCancelRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipCancelMessage> cancel) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::onCancelRequest");
  std::unique_lock<KvMutex> lock(*m_pMutex);
  QUORVEL_TRACE(sClassLogger(), "Mutex locked");
  if ((m_State & (KV_CALLED | KV_PROCEEDING | KV_PROCEEDED)) == 0) return;
  Quorvel::TraceScope allowed(getLogger(), "m_State  &(KV_CALLED | KV_PROCEEDING | KV_PROCEEDED)");
  if (m_uiSessionInterval != 0) cancelSessionTimer();
  // What the incoming call's answer(487) does, without leaving the dialog.
  sendResponse(487u, nullptr, nullptr, 0);
  // sendResponse returns without touching the state if the INVITE's transaction is already gone,
  // so the failure is also recorded here.
  m_State = KV_FAILED;
  KvSipIncomingCall* call = incomingCall();
  KvHandle<KvSipCall> held = m_hCall;
  lock.unlock();
  if (call != nullptr) call->onCancelRequest(this, cancel);
}

// Ends the dialog when a transaction gets no reply in time. States outside the list, such as
// KV_ACTIVE, are left alone after the log entry, so an established call survives the time-out.
void KvSipDialog::onTimeOut(KvHandle<KvSipTransaction> transaction) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::onTimeOut");
  std::unique_lock<KvMutex> lock(*m_pMutex);
  QUORVEL_TRACE(sClassLogger(), "Mutex locked");
  if (m_CallLog.accepts(Quorvel::INFO)) {
    KvHandle<KvSipRequest> request = transaction.isNil() ? KvHandle<KvSipRequest>() : transaction->getRequest();
    const std::string text = request.isNil() ? std::string("SIP request timed-out")
                                             : "SIP " + std::string(request->getMethod()) + " timed-out";
    m_CallLog.logCallMessage(text.c_str(), Quorvel::INFO);
  }
  if ((m_State & (KV_INVITING | KV_PROCEEDING | KV_PROCEEDED | KV_SUCCEEDED | KV_DISCONNECTING | KV_FAILED)) == 0) {
    QUORVEL_TRACE(sClassLogger(), "Mutex unlocked");
    return;
  }
  // Must be set before the 408 is sent, as sendResponse would otherwise drop it in KV_FAILED. If
  // the 2xx has already cleared the initial transaction, no 408 goes out and the dialog just ends.
  m_bSendFinalResponseOnTimeout = true;
  if (!transaction.isNil() && !transaction->isClient()) {
    QUORVEL_INFO(sClassLogger(), "Answering call with '408 Request Timeout' upon timeout");
    sendResponse(408u, nullptr, nullptr, 0);
  } else {
    QUORVEL_INFO(sClassLogger(), "Timeout triggered in SIP outbound call: ending the call.");
  }
  terminating();
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  QUORVEL_TRACE(sClassLogger(), "Mutex unlocked");
  call->onTimeOut(this);
}

// Decides what becomes of an INVITE found inside the dialog. A returned transaction is there to
// handle a re-INVITE; nil means that none was created, either because this was a repeat or because
// the dialog cannot take a new one yet.
KvHandle<KvSipServerTransaction> KvSipDialog::inviteRequest(KvHandle<KvSipInviteMessage> invite) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::inviteRequest");
  std::lock_guard<KvMutex> lock(*m_pMutex);
  // The same CSeq number marks a repeat rather than a new request: a re-INVITE would carry a
  // higher one.
  if (invite->getCSeqHeader()->getSeqNumber() == m_uiRemoteCSeq) {
    // The INVITE again after its transaction ended with the 2xx.
    // Once acknowledged, the 2xx is not sent again.
    if (!m_hRetransmittedResponse.isNil()) sendWithoutTransaction(KvHandle<KvSipMessage>(m_hRetransmittedResponse));
    return {};
  }
  // During a re-INVITE the crossing one still gets a transaction, to be
  // answered 491 or 500.
  if (m_State == KV_ACTIVE || isInReinvite())
    return KvHandle<KvSipServerTransaction>(
        new KvSipServerTransaction(KvHandle<KvSipRequest>(invite), new ReinviteServerInterface(this)));
  QUORVEL_DEBUG(sClassLogger(), "KvSipDialog::inviteRequest"
                                    << " : "
                                    << "Received a re-INVITE before the ACK. Ignoring");
  return {};
}
