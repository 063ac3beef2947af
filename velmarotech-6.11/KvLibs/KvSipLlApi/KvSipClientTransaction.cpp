#include "KvSipClientTransaction.h"

#include <cstring>
#include <utility>

#include <quorvel/TraceScope>

#include "KvException.h"
#include "KvMonitorThread.h"
#include "KvSipMaxForwardsHeader.h"
#include "KvSipRSeqHeader.h"
#include "KvSipRouteHeader.h"
#include "KvSipSupportedHeader.h"
#include "KvSipTransactionManager.h"
#include "KvSipTransportLayer.h"
#include "KvSipUserAgentHeader.h"
#include "KvSipViaHeader.h"
#include "KvTimerThread.h"

using namespace KvSipTransition;

// The interface of a CANCEL's own transaction: passes what was sent and
// heard on to the INVITE's user, and ends the INVITE when the CANCEL times
// out.
class KvSipClientTransaction::CancelInterface : public KvSipClientTransactionInterface {
public:
  explicit CancelInterface(KvSipClientTransaction* invite) : m_Invite(invite) {}
  void messageSent(const KvHandle<KvSipMessage>& message, unsigned* port, KvInetAddress* address) override {
    m_Invite->user()->messageSent(message, port, address);
  }
  void messageReceived(const KvHandle<KvSipMessage>& message) override { m_Invite->user()->messageReceived(message); }
  void timeOut(KvHandle<KvSipClientTransaction>) override { m_Invite->onTimeOut(); }

private:
  KvHandle<KvSipClientTransaction> m_Invite;
};

namespace {

const Quorvel::CachedLLLogger& clientTransactionLogger() {
  static const Quorvel::CachedLLLogger logger("quorvel.kv.KvSipClientTransaction");
  return logger;
}

bool isPrack(const KvSipRequest& request) { return std::strcmp(request.getMethod(), "PRACK") == 0; }

void addMaxForwardsIfMissing(KvSipMessage& message) {
  const unsigned maxForwards = KvSipTransactionManager::m_MaxForward;
  if (message.getHeader(KvSipMaxForwardsHeader::sToken).isNil() && maxForwards != 0)
    message.addHeader(new KvSipMaxForwardsHeader(maxForwards), false);
}

}  // namespace

KvSipClientTransaction::KvSipClientTransaction(KvHandle<KvSipRequest> request, KvSipClientTransactionInterface* user)
    : KvSipTransaction(request, true),
      m_Interval(KvSipTransactionManager::m_T1),
      m_T2(KvSipTransactionManager::m_T2) {
  setLogger(clientTransactionLogger());
  Quorvel::TraceScope scope(getLogger(), "KvSipClientTransaction ctor 1");
  if (!isPrack(*request)) addOptionTags();
  setUser(user);
  if (request->getViaHeader().isNil() && !KvSipTransportLayer::sGetInstance().addViaHeader(request))
    KvException::sThrow("failed to add a Via header to a SIP request");
  addMaxForwardsIfMissing(*request);
  registerWithManager();
}

KvSipClientTransaction::KvSipClientTransaction(KvInputStream& stream, KvSipClientTransactionInterface* user)
    : KvSipTransaction(stream), m_Interval(KvSipTransactionManager::m_T1), m_T2(KvSipTransactionManager::m_T2) {
  setLogger(clientTransactionLogger());
  Quorvel::TraceScope scope(getLogger(), "KvSipClientTransaction ctor 3");
  m_Ack = KvHandle<KvSipAckMessage>(sReadMessage(stream));
  m_Count = sReadInt(stream);
  setUser(user);
  registerWithManager();
}

KvHandle<KvSipClientTransaction> KvSipClientTransaction::sCreateFrom(KvInputStream& stream,
                                                                     KvSipClientTransactionInterface* user) {
  return new KvSipClientTransaction(stream, user);
}

void KvSipClientTransaction::setUser(KvSipClientTransactionInterface* user) {
  KvHandle<KvSipClientTransactionInterface> replaced =
      user != nullptr ? user : static_cast<KvSipClientTransactionInterface*>(new DummyKvSipClientTransactionInterface);
  {
    std::lock_guard<std::mutex> guard(m_InterfaceMutex);
    std::swap(replaced, m_Interface);
  }
  // The one replaced is let go outside the lock.
}

KvHandle<KvSipClientTransactionInterface> KvSipClientTransaction::user() const {
  std::lock_guard<std::mutex> guard(m_InterfaceMutex);
  return m_Interface;
}

void KvSipClientTransaction::stopWaitingForTheFinal() {
  cancelTimer(m_BTimer, m_BTimerId);
  cancelTimer(m_CTimer, m_CTimerId);
  cancelTimer(m_LifetimeTimer, m_LifetimeTimerId);
}

void KvSipClientTransaction::onRemoved() {
  cancelTimer(m_T1Timer, m_T1TimerId);
  stopWaitingForTheFinal();
  ackWaitOver();
}

void KvSipClientTransaction::addOptionTags() {
  for (const KvString& tag : KvSipTransactionManager::sGetOptionsTag()) {
    if (!m_Request->isSupported(tag.c_str())) m_Request->addHeader(new KvSipSupportedHeader(tag.c_str()), false);
  }
}

void KvSipClientTransaction::serializeOwn(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(getLogger(), "KvSipClientTransaction::serialize");
  sWriteMessage(stream, m_Ack.get());
  sWriteInt(stream, m_Count);
}

void KvSipClientTransaction::armT1() {
  m_T1TimerId = KvMonitorThread::sMonitorTime(m_Interval, &m_T1Timer, nullptr);
}

void KvSipClientTransaction::sendRequest(unsigned* port, KvInetAddress* address) {
  Quorvel::TraceScope scope(getLogger(), "KvSipClientTransaction::sendRequest");
  KvSipTransactionLock locked(*this);
  if (switchState(KV_START) != KV_SEND_REQUEST) return;
  send(m_Request, port, address);
  const bool udp = viaTransportIs(KvSocketImpl::UDP);
  if (udp) armT1();
  // Over UDP an INVITE's retransmission count already ends it.
  if (!isInvite() || !udp)
    m_BTimerId = KvMonitorThread::sMonitorTime(64 * KvSipTransactionManager::m_T1, &m_BTimer, nullptr);
  const unsigned lifetime = KvSipTransactionManager::m_Lifetime;
  if (static_cast<int>(lifetime) > 0) {
    QUORVEL_DEBUG(getLogger(), "Using transaction lifetime timer of " << lifetime << "ms");
    m_LifetimeTimerId = KvMonitorThread::sMonitorTime(lifetime, &m_LifetimeTimer, nullptr);
  }
}

void KvSipClientTransaction::onNotification(KvHandle<KvObservable>, KvHandle<KvObject> data) {
  Quorvel::TraceScope scope(getLogger(), "KvSipClientTransaction::onNotification");
  const KvHandle<KvSipClientTransaction> keep(this);  // the manager may drop its handle meanwhile
  const KvHandle<KvSipResponse> response(data);
  if (response.isNil()) return;
  KvSipTransactionLock locked(*this);
  if (response->getStatusCode() / 100 == 1) {
    onProvisional(locked, response);
  } else {
    onFinal(locked, response);
  }
}

// The user hears of the response through a handle made from the pointer:
// converting the handle would check the type at run time again.
void KvSipClientTransaction::onProvisional(KvSipTransactionLock& locked, const KvHandle<KvSipResponse>& response) {
  user()->messageReceived(KvHandle<KvSipMessage>(response.get()));
  if (switchState(KV_PROVISIONAL) != KV_ON_PROVISIONAL) return;
  if (m_bCancelHeld) {
    m_bCancelHeld = false;
    issueCancel(std::exchange(m_HeldCancel, {}));
  }
  if (isInvite()) {
    cancelTimer(m_BTimer, m_BTimerId);
    cancelTimer(m_CTimer, m_CTimerId);
    m_CTimerId = KvMonitorThread::sMonitorTime(KvSipTransactionManager::m_TimerC, &m_CTimer, nullptr);
  }
  locked.release();
  const bool reliable = !response->getHeader(KvSipRSeqHeader::sToken).isNil() && response->getStatusCode() > 100;
  if (reliable) {
    user()->reliableProvisionalResponse(this, response);
  } else {
    user()->provisionalResponse(this, response);
  }
}

void KvSipClientTransaction::onFinal(KvSipTransactionLock& locked, const KvHandle<KvSipResponse>& response) {
  if (m_bTimedOut) {
    onFinalAfterTimeOut(response);
    return;
  }
  user()->messageReceived(KvHandle<KvSipMessage>(response.get()));
  // Answered before any provisional response: the held CANCEL is moot.
  m_bCancelHeld = false;
  m_HeldCancel = nullptr;
  // A stop waiting for this final response goes on once its ACK is out.
  struct AckSent {
    KvSipClientTransaction& transaction;
    ~AckSent() { transaction.ackWaitOver(); }
  } ackSent{*this};
  const bool udp = viaTransportIs(KvSocketImpl::UDP);
  if (udp && retransmitting()) cancelTimer(m_T1Timer, m_T1TimerId);
  if (getState() == KV_CALLING || getState() == KV_PROCEEDING) stopWaitingForTheFinal();
  const Action action = switchState(KV_FINAL);
  // The ACK of an error response goes again for each retransmission of the
  // response, including those that arrive after it was first sent.
  if (action == KV_RESEND_ACK || (action == KV_NO_ACTION && !m_Ack.isNil())) {
    send(m_Ack);
    return;
  }
  if (action != KV_ON_FINAL) return;
  const KvHandle<KvSipClientTransactionInterface> reported = user();
  if (isInvite() && response->getStatusCode() / 100 == 2) {
    KvSipTransactionManager::sRemoveTransaction(this);
    locked.release();
    reported->finalResponse(this, response);
    letGoOfUser();
    return;
  }
  if (isInvite()) acknowledge(response);
  if (viaTransportIs(KvSocketImpl::KV_TCP)) {
    KvSipTransactionManager::sRemoveTransaction(this);
  } else {
    // An INVITE answers a repeated error response with its ACK again for
    // as long as the server may repeat it (Timer D); a non-INVITE only
    // absorbs repeats for T4 (Timer K).
    KvTimerThread::sMonitorTimer(this, isInvite() ? KvTimerThread::FULL_TURN : KvTimerThread::SHORT_HOLD);
  }
  locked.release();
  reported->finalResponse(this, response);
  letGoOfUser();
}

void KvSipClientTransaction::acknowledge(const KvHandle<KvSipResponse>& response) {
  m_Ack = new KvSipAckMessage(response, nullptr, nullptr, 0);
  addMaxForwardsIfMissing(*m_Ack);
  m_Ack->setURI(m_Request->getURI());
  followTheRequest(*m_Ack);
  send(m_Ack);
}

void KvSipClientTransaction::followTheRequest(KvSipRequest& sibling) const {
  if (sibling.getViaHeader().isNil()) sibling.addSingleHeader(m_Request->getViaHeader(), false);
  const KvHandle<KvSipHeader> route = m_Request->getHeader(KvSipRouteHeader::sToken);
  if (!route.isNil()) sibling.addHeader(route, false);
  // A restored transaction never sent its request: the Route decides.
  if (m_Request->getConnectionAddress() == KvInetAddress()) return;
  sibling.setConnectionAddress(m_Request->getConnectionAddress());
  sibling.setConnectionPort(m_Request->getConnectionPort());
  sibling.setConnectionTransport(m_Request->getConnectionTransport());
}

void KvSipClientTransaction::onTimerT1() {
  Quorvel::TraceScope scope(getLogger(), "KvSipClientTransaction::onTimerT1");
  const KvHandle<KvSipClientTransaction> keep(this);  // the manager may drop its handle meanwhile
  KvSipTransactionLock locked(*this);
  if (!retransmitting()) return;
  const unsigned limit = isInvite() ? KvSipTransactionManager::m_RetrasmissionCount_INV
                                    : KvSipTransactionManager::m_RetrasmissionCount_NONINV;
  if (m_Count++ >= limit) {
    // A non-INVITE stops retransmitting and waits for its Timer F.
    if (!isInvite()) return;
    setState(KV_TERMINATED);
    KvSipTransactionManager::sRemoveTransaction(this);
    locked.release();
    user()->timeOut(this);
    return;
  }
  if (getState() == KV_PROCEEDING) {
    m_Interval = m_T2;
  } else if (isInvite() || m_Interval < m_T2) {
    m_Interval = m_Interval * 2;
  } else {
    m_Interval = m_T2;
  }
  send(m_Request);
  if (viaTransportIs(KvSocketImpl::UDP)) armT1();
  sCountRetransmission();
}

void KvSipClientTransaction::onTimeOut() {
  Quorvel::TraceScope scope(getLogger(), "KvSipClientTransaction::onTimeOut");
  const KvHandle<KvSipClientTransaction> keep(this);  // the manager may drop its handle meanwhile
  KvSipTransactionLock locked(*this);
  if (getState() != KV_CALLING && getState() != KV_PROCEEDING) return;
  if (isInvite() && viaTransportIs(KvSocketImpl::UDP)) {
    // The callee may still send its final response (a 487 to our CANCEL):
    // the INVITE stays on the wheel, as after an error response, to
    // acknowledge it, so that the callee stops repeating it.
    setState(KV_TERMINATED);
    m_bTimedOut = true;
    cancelTimer(m_T1Timer, m_T1TimerId);
    stopWaitingForTheFinal();
    KvTimerThread::sMonitorTimer(this, KvTimerThread::FULL_TURN);
  } else if (!endIfPending()) {
    return;
  }
  ackWaitOver();
  locked.release();
  user()->timeOut(this);
  // Nothing more is reported: the wheel does not hold the dialog.
  letGoOfUser();
}

void KvSipClientTransaction::onFinalAfterTimeOut(const KvHandle<KvSipResponse>& response) {
  if (response->getStatusCode() / 100 == 2) {
    // A 2xx belongs to the dialog, not to the transaction: its next
    // retransmission takes the path of any 2xx without a transaction.
    KvSipTransactionManager::sRemoveTransaction(this);
    return;
  }
  if (m_Ack.isNil()) {
    acknowledge(response);
  } else {
    send(m_Ack);
  }
}

bool KvSipClientTransaction::retransmitting() const {
  // Timer A stops at the first response; Timer E goes on after a 1xx.
  return getState() == KV_CALLING || (!isInvite() && getState() == KV_PROCEEDING);
}

void KvSipClientTransaction::onTimerB() {
  Quorvel::TraceScope scope(getLogger(), "KvSipClientTransaction::onTimerB");
  const KvHandle<KvSipClientTransaction> keep(this);  // the manager may drop its handle meanwhile
  KvSipTransactionLock locked(*this);
  // After a 1xx an INVITE waits for Timer C instead.
  if (isInvite() && getState() != KV_CALLING) return;
  if (!endIfPending()) return;
  locked.release();
  user()->timeOut(this);
}

void KvSipClientTransaction::BTimerObserver::onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) {
  static_cast<KvSipClientTransaction*>(getAggregatingObserver())->onTimerB();
}

void KvSipClientTransaction::T1TimerObserver::onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) {
  static_cast<KvSipClientTransaction*>(getAggregatingObserver())->onTimerT1();
}

void KvSipClientTransaction::TnTimerObserver::onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) {
  static_cast<KvSipClientTransaction*>(getAggregatingObserver())->onTimeOut();
}

void KvSipClientTransaction::cancel(KvHandle<KvSipCancelMessage> cancelRequest) {
  Quorvel::TraceScope scope(getLogger(), "KvSipClientTransaction::cancel");
  KvSipTransactionLock locked(*this);
  // No CANCEL before a provisional response over UDP (RFC 3261 9.1): it
  // would cross the INVITE and find no transaction at the callee.
  if (getState() == KV_CALLING && viaTransportIs(KvSocketImpl::UDP)) {
    m_bCancelHeld = true;
    m_HeldCancel = cancelRequest;
    return;
  }
  issueCancel(cancelRequest);
}

void KvSipClientTransaction::issueCancel(KvHandle<KvSipCancelMessage> cancelRequest) {
  if (switchState(KV_CANCEL) != KV_ISSUE_CANCEL) return;
  // The callee answers the INVITE with a final response (487): a stack
  // stopping now waits a little for it, to acknowledge it.
  if (viaTransportIs(KvSocketImpl::UDP)) awaitAck();
  if (cancelRequest.isNil()) cancelRequest = new KvSipCancelMessage(m_Request);
  followTheRequest(*cancelRequest);
  KvHandle<KvSipClientTransaction> transaction(new KvSipClientTransaction(cancelRequest, new CancelInterface(this)));
  transaction->sendRequest(nullptr, nullptr);
}

void KvSipClientTransaction::setUserAgentHeader(const char* text) {
  Quorvel::TraceScope scope(getLogger(), "KvSipClientTransaction::setUserAgentHeader");
  KvSipTransactionLock locked(*this);
  const char* method = m_Request->getMethod();
  const bool wanted = std::strcmp(method, "BYE") == 0 || std::strcmp(method, "INVITE") == 0;
  if (wanted && m_Request->getHeader("User-Agent").isNil()) m_Request->addHeader(new KvSipUserAgentHeader(text, nullptr), false);
}
