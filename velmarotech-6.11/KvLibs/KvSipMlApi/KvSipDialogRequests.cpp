// How a dialog ends: the user's hang-up, the peer's BYE and its answer, the
// response or time-out of our BYE, and the termination step every ending
// runs; and the other in-dialog requests (REFER, NOTIFY, INFO and the rest)
// in both directions.
#include <mutex>

#include <quorvel/TraceScope>

#include "KvMonitorThread.h"
#include "KvSipCall.h"
#include "KvSipCallManager.h"
#include "KvSipDialog.h"
#include "KvSipOutgoingCall.h"
#include "KvSipToHeader.h"

namespace {

// A cancel that cannot leave (no provisional response yet over UDP, for
// one) does not stop an ending.
void kvDialogTryCancel(const KvHandle<KvSipClientTransaction>& transaction) {
  // Nil is accepted, so callers need not check for an open transaction. Only a KvException handle
  // is swallowed; other exceptions pass on.
  if (transaction.isNil()) return;
  try {
    transaction->cancel({});
  } catch (KvHandle<KvException>&) {
  }
}

}  // namespace

// The caller holds the lock. If no BYE can be built, the state stays as it is. Otherwise it
// becomes KV_DISCONNECTING before the BYE leaves, as onByeFinalResponse ignores answers in other
// states.
void KvSipDialog::startBye(KvHandle<KvSipByeMessage> bye) {
  if (bye.isNil()) bye = CreateRequest(KvSipByeMessage::sMethodName, nullptr, nullptr, 0, {});
  if (bye.isNil()) return;
  m_State = KV_DISCONNECTING;
  KvHandle<KvSipClientTransaction> transaction(
      new KvSipClientTransaction(KvHandle<KvSipRequest>(bye), new ByeClientInterface(this)));
  // The same member holds the peer's BYE in onByeRequest; respondToBye tells them apart by the
  // transaction's type.
  m_hByeTransaction = transaction;
  sendAndLogRequest(transaction, Quorvel::INFO);
}

// Ends the dialog in the way its stage calls for: an unanswered INVITE is cancelled or refused, a
// 2xx still without its ACK is settled first, and a confirmed dialog gets a BYE. A dialog that is
// already ending ignores the call. The result reaches the call later, for a BYE through
// onByeFinalResponse or onByeTimeOut.
void KvSipDialog::hangup(KvHandle<KvSipByeMessage> bye) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::hangup");
  std::lock_guard<KvMutex> lock(*m_pMutex);
  if (isEnding()) return;
  if (m_State == KV_INITIAL && incomingCall() != nullptr) {
    holdHangup(bye);
    return;
  }
  if (outgoingCall() != nullptr) {
    // Our INVITE has no final response yet. The cancel is tried, and only a caller who passed a
    // BYE goes on to send it as well.
    if ((m_State & (KV_INVITING | KV_PROCEEDING | KV_PROCEEDED)) != 0) {
      kvDialogTryCancel(initialClientTransaction());
      // The INVITE's final response tells how it ends.
      if (bye.isNil()) return;
    } else if (m_State == KV_SUCCEEDED && !m_hInResponse.isNil()) {
      // The peer repeats its 2xx until it is acknowledged, so the ACK goes out ahead of the BYE.
      KvHandle<KvSipAckMessage> ack;
      createSendAckMsg(m_hInResponse, ack);
      m_hInResponse = nullptr;
    }
  } else if ((m_State & (KV_CALLED | KV_PROCEEDING | KV_PROCEEDED)) != 0) {
    // The peer's INVITE is still unanswered, and this refusal closes it. Without a BYE from the
    // caller the dialog stops in KV_FAILED; with one, the BYE follows.
    sendAndLogResponse(initialServerTransaction(), 487u, Quorvel::INFO);
    if (bye.isNil()) {
      m_State = KV_FAILED;
      return;
    }
  } else if (m_State == KV_SUCCEEDED) {
    // The called side may not send a BYE before the ACK of its 2xx has come or the wait for it has
    // run out (RFC 3261 section 15), so the BYE is held. If the ACK never comes,
    // retransmitResponse sends it.
    holdByeUntilAck(bye);
    return;
  }
  // Re-INVITEs open in either direction are closed before the BYE, so that no transaction is left
  // waiting on a dialog that is going away.
  if (!m_hReinviteServerTransaction.isNil()) {
    sendAndLogResponse(m_hReinviteServerTransaction, 487u, Quorvel::INFO);
    m_hReinviteServerTransaction = nullptr;
  }
  if (!m_hReinviteClientTransaction.isNil()) {
    kvDialogTryCancel(m_hReinviteClientTransaction);
    m_hReinviteClientTransaction = nullptr;
  }
  startBye(bye);
}

// Settles whatever is still open, then leaves the BYE itself unanswered: the call is told, and the
// dialog stays in KV_DISCONNECTING until the application calls respondToBye.
void KvSipDialog::onByeRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipByeMessage> bye) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::onByeRequest");
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if (m_State == KV_DISCONNECTING || m_State == KV_FAILED) {
    // Already ending: the crossing BYE is answered and that is all.
    if (transaction.isNil()) return;
    // The peer gets its 200 while our own BYE goes on waiting for its answer, so the state is not
    // touched.
    transaction->setOnTimeoutSendFinalResponse(m_bSendFinalResponseOnTimeout);
    transaction->sendResponse(200u, nullptr, nullptr);
    return;
  }
  if ((m_State & (KV_CALLED | KV_PROCEEDING | KV_PROCEEDED)) != 0) {
    // The INVITE is still pending. As the called side we refuse it; as the calling side we cancel
    // it.
    KvHandle<KvSipServerTransaction> server = initialServerTransaction();
    if (!server.isNil())
      sendAndLogResponse(server, 487u, Quorvel::INFO);
    else if (KvHandle<KvSipClientTransaction> client = initialClientTransaction(); !client.isNil())
      client->cancel({});
  } else if (m_State == KV_SUCCEEDED) {
    // An ACK already built is sent again, as the peer may have missed it. If there is none but a
    // final response is kept, the ACK is built now.
    if (!m_hAck.isNil()) {
      sendWithoutTransaction(KvHandle<KvSipMessage>(m_hAck));
    } else if (!m_hInResponse.isNil() && m_hInResponse->getStatusCode() >= 200) {
      KvHandle<KvSipResponse> answered = m_hInResponse;
      m_hInResponse = nullptr;
      KvHandle<KvSipAckMessage> ack;
      createSendAckMsg(answered, ack);
    }
  } else {
    if (!m_hReinviteServerTransaction.isNil()) sendAndLogResponse(m_hReinviteServerTransaction, 487u, Quorvel::INFO);
    // Nil when no re-INVITE of ours is open, which the helper accepts.
    kvDialogTryCancel(m_hReinviteClientTransaction);
  }
  // The peer's BYE ends the dialog: a hang-up waiting for the ACK is moot.
  m_bHangupHeld = false;
  m_hHeldBye = nullptr;
  m_State = KV_DISCONNECTING;
  m_hByeTransaction = transaction;
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onByeRequest(this, bye);
}

// Answers the peer's BYE, with a 200 if the response is nil, and ends the dialog. It throws if
// there is no BYE to answer, which is also the case after a first final answer, because
// terminating clears the transaction.
void KvSipDialog::respondToBye(KvHandle<KvSipResponse> response) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::respondToBye");
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if (m_hByeTransaction.isNil()) KvException::sThrow("BYE transaction does not exist !!!");
  KvHandle<KvSipServerTransaction> transaction = dynamic_cast<KvSipServerTransaction*>(m_hByeTransaction.get());
  // Our own BYE: nothing to answer.
  if (transaction.isNil()) return;
  if (response.isNil()) response = new KvSipResponse(200, transaction->getRequest(), nullptr, nullptr, 0);
  if (!response->getToHeader()->isTagPresent()) response->getToHeader()->setTag(m_hCall->getLocalTag());
  sendAndLogResponse(transaction, response, Quorvel::INFO);
  // A provisional answer keeps the dialog, so that the final one can follow.
  if (response->getStatusCode() < 200) return;
  terminating();
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  // The call only drops the dialog here; it heard of the ending in onByeRequest.
  call->removeDialog(this);
}

// Apart from a challenge that can be met, any final response ends the dialog, an error such as 481
// included, since there is nothing left to keep once the BYE was sent.
void KvSipDialog::onByeFinalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response) {
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if (m_State != KV_DISCONNECTING) return;
  KvHandle<KvSipRequest> bye = transaction->getRequest();
  if (KvSipCallManager::sCheckAuthentication(response, bye)) {
    KvHandle<KvSipClientTransaction> again(new KvSipClientTransaction(nextAttempt(bye), new ByeClientInterface(this)));
    // The new transaction takes the place of the challenged one, and the state stays
    // KV_DISCONNECTING, so its answer comes back through this method.
    m_hByeTransaction = again;
    sendAndLogRequest(again, Quorvel::INFO);
    return;
  }
  terminating();
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onByeResponse(this, response);
}

// Without an answer to the BYE the dialog ends all the same.
void KvSipDialog::onByeTimeOut(KvHandle<KvSipTransaction> transaction) {
  logCallMessage("SIP BYE timed-out", Quorvel::INFO);
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::onByeTimeOut");
  std::unique_lock<KvMutex> lock(*m_pMutex);
  if (m_State != KV_DISCONNECTING && m_State != KV_FAILED) return;
  terminating();
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onByeTimeOut(this, KvHandle<KvSipByeMessage>(transaction->getRequest()));
}

void KvSipDialog::onByeProvisionalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse>) {}

void KvSipDialog::onByeReliableProvisionalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse>) {}

void KvSipDialog::onByePrackRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipPrackMessage>) {}

// Common path of refer, notify and info. A nil request is built here from the method name, and if
// that yields nothing, nothing is sent. The state is not looked at, so it is for the caller to use
// a dialog that can still carry requests.
void KvSipDialog::sendInDialogRequest(KvHandle<KvSipRequest> request, const char* method) {
  if (request.isNil()) request = createRequest(method, nullptr, nullptr, 0, {});
  if (request.isNil()) return;
  // The transaction manager and the callbacks keep the transaction.
  KvHandle<KvSipClientTransaction> transaction(
      new KvSipClientTransaction(request, new UnknownRequestClientInterface(this)));
  transaction->sendRequest(nullptr, nullptr);
}

void KvSipDialog::refer(KvHandle<KvSipReferMessage> request) {
  sendInDialogRequest(KvHandle<KvSipRequest>(request), KvSipReferMessage::sMethodName);
}

void KvSipDialog::notify(KvHandle<KvSipNotifyMessage> request) {
  sendInDialogRequest(KvHandle<KvSipRequest>(request), KvSipNotifyMessage::sMethodName);
}

void KvSipDialog::info(KvHandle<KvSipInfoMessage> request) {
  sendInDialogRequest(KvHandle<KvSipRequest>(request), KvSipInfoMessage::sMethodName);
}

// The call gets no method with the response and has to read it from the CSeq header.
void KvSipDialog::onUnknownFinalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse> response) {
  m_hCall->onUnknownResponse(this, response);
}

// Uses the same callback as the final response, so the call can hear more than once about one
// request.
void KvSipDialog::onUnknownReliableProvisionalResponse(KvHandle<KvSipClientTransaction>,
                                                       KvHandle<KvSipResponse> response) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::onUnknownReliableProvisionalResponse");
  m_hCall->onUnknownResponse(this, response);
}

void KvSipDialog::onUnknownTimeOut(KvHandle<KvSipTransaction> transaction) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::onUnknownTimeOut");
  QUORVEL_WARN(getLogger(),
               "Timed-out waiting for response to SIP request sent while call "
               "was connected "
               "(REFER/INFO/NOTIFY); disconnecting the call as the result.");
  std::unique_lock<KvMutex> lock(*m_pMutex);
  terminating();
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onUnknownRequestTimeOut(this, transaction);
}

// The dialog sends no response itself. The transaction goes along so that the application can
// answer on it.
void KvSipDialog::onUnknownRequest(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest> request) {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::onUnknownRequest");
  std::unique_lock<KvMutex> lock(*m_pMutex);
  KvHandle<KvSipCall> call = m_hCall;
  lock.unlock();
  call->onUnknownRequest(this, transaction, request);
}

void KvSipDialog::onUnknownPrackRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipPrackMessage>) {}

// The caller holds the lock, and after releasing it tells the call, which this method does not do.
// Setting KV_ENDED makes later responses and time-outs that check the state return early.
void KvSipDialog::terminating() {
  Quorvel::TraceScope scope(getLogger(), "KvSipDialog::terminating");
  m_State = KV_ENDED;
  m_hInitialTransaction = nullptr;
  m_hLocalContactHeader = nullptr;
  m_hRemoteTarget = nullptr;
  m_hByeTransaction = nullptr;
  m_hReinviteClientTransaction = nullptr;
  m_hReinviteServerTransaction = nullptr;
  stopRetransmission();
  m_hInResponse = nullptr;
  m_hAck = nullptr;
  m_bHangupHeld = false;
  m_hHeldBye = nullptr;
  // An interval of 0 means that no session timer is set. The cancelling also resets the interval
  // to 0.
  if (m_uiSessionInterval != 0) cancelSessionTimer();
  // Takes the dialog out of the call manager only. The call's own handle goes separately, in its
  // removeDialog.
  KvSipCallManager::sRemoveDialog(this);
}
