/*
 * Runs the answering half of a SIP exchange. Requests enter through onNotification, which splits
 * off the ACK; the state table then decides whether the user hears of the request or the last
 * response is repeated. Answers enter through sendResponse, which changes the state under the
 * transaction's lock and sends only after giving it up. One timer repeats a final INVITE response
 * or ends the wait for its ACK, another can limit the whole lifetime. The user sits behind a mutex
 * of its own and is swapped for a dummy once nothing is left to report.
 */
#include "KvSipServerTransaction.h"

#include <cstring>

#include <quorvel/GlobalConfig>
#include <quorvel/TraceScope>
#include <sip/Sip.h>

#include "KvException.h"
#include "KvMonitorThread.h"
#include "KvSipMaxForwardsHeader.h"
#include "KvSipRSeqHeader.h"
#include "KvSipStreamOutput.h"
#include "KvSipTransactionManager.h"
#include "KvTimerThread.h"

using namespace KvSipTransition;

namespace {

// Built on first use and shared by the server transactions; tooManyHops is static and reaches it
// here without having a transaction.
const Quorvel::CachedLLLogger& serverTransactionLogger() {
  static const Quorvel::CachedLLLogger logger("quorvel.kv.KvSipServerTransaction");
  return logger;
}

// The final response is retransmitted at most this far apart, whatever T2 is.
constexpr unsigned kServerRetransmissionCapMs = 4000;

bool isAck(const KvSipRequest& request) { return std::strcmp(request.getMethod(), KvSipAckMessage::sMethodName) == 0; }

}  // namespace

// The transaction's lock with the trace lines of the response path.
class KvSipServerTransaction::TracedLock {
public:
  explicit TracedLock(KvSipServerTransaction& transaction) : m_Lock(transaction), m_Logger(transaction.getLogger()) {
    QUORVEL_TRACE(m_Logger, "Mutex locked");
  }
  // Also covers exceptions: refuseBeforeTheRequest and acceptProvisional can throw while
  // sendResponse holds the lock.
  ~TracedLock() { release(); }
  TracedLock(const TracedLock&) = delete;
  TracedLock& operator=(const TracedLock&) = delete;
  // May be called twice: the destructor calls it again after an explicit release, and m_Released
  // then prevents a second unlock and a second trace line.
  void release() {
    if (m_Released) return;
    m_Released = true;
    m_Lock.release();
    QUORVEL_TRACE(m_Logger, "Mutex unlocked");
  }

private:
  KvSipTransactionLock m_Lock;
  // Still used after the mutex is given up, so the transaction must outlive this object; in
  // sendResponse the keep handle is declared earlier and therefore destroyed later.
  const Quorvel::CachedLLLogger& m_Logger;
  bool m_Released = false;
};

KvSipServerTransaction::KvSipServerTransaction(KvHandle<KvSipRequest> request, KvSipServerTransactionInterface* user)
    : KvSipTransaction(request, false), m_Interface(user), m_Interval(KvSipTransactionManager::m_T1) {
  setLogger(serverTransactionLogger());
  Quorvel::TraceScope scope(getLogger(), "KvSipServerTransaction ctor");
  // Registration comes before the lifetime timer starts, so if it throws, no timer is left
  // pointing at an object that was never finished.
  registerWithManager();
  // A lifetime of 0 starts no timer, and m_LifetimeTimerId stays 0, which cancelTimer takes as
  // nothing to cancel.
  const unsigned lifetime = KvSipTransactionManager::m_Lifetime;
  if (lifetime != 0) {
    QUORVEL_DEBUG(getLogger(), "Using transaction lifetime timer of " << lifetime << "ms");
    m_LifetimeTimerId = KvMonitorThread::sMonitorTime(lifetime, &m_LifetimeTimer, nullptr);
  }
}

KvSipServerTransaction::~KvSipServerTransaction() = default;

// Ending the ACK wait here matters when the transaction leaves before its ACK came:
// sWaitUntilNoAckAwaited would otherwise go on counting it.
void KvSipServerTransaction::onRemoved() {
  cancelTimer(m_LifetimeTimer, m_LifetimeTimerId);
  cancelTimer(m_T4Timer, m_T4TimerId);
  ackWaitOver();
}

// The base constructor has already read state, request and kind, so the response and the count
// must follow in the order serializeOwn writes them. The interval is not stored and begins again
// at m_T1.
KvSipServerTransaction::KvSipServerTransaction(KvInputStream& stream, KvSipServerTransactionInterface* user)
    : KvSipTransaction(stream), m_Interface(user), m_Interval(KvSipTransactionManager::m_T1) {
  setLogger(serverTransactionLogger());
  Quorvel::TraceScope scope(getLogger(), "KvSipServerTransaction ctor");
  m_Response = KvHandle<KvSipResponse>(sReadMessage(stream));
  m_Count = sReadInt(stream);
  registerWithManager();
}

KvHandle<KvSipServerTransaction> KvSipServerTransaction::sCreateFrom(KvInputStream& stream,
                                                                     KvSipServerTransactionInterface* user) {
  return new KvSipServerTransaction(stream, user);
}

void KvSipServerTransaction::setInterface(KvSipServerTransactionInterface* user) {
  // Declared outside the block so that the former user is let go after the mutex is free. Its
  // destructor may then call back into this transaction without locking m_InterfaceMutex a second
  // time.
  KvHandle<KvSipServerTransactionInterface> replaced = user;
  {
    std::lock_guard<std::mutex> guard(m_InterfaceMutex);
    std::swap(replaced, m_Interface);
  }
}

KvHandle<KvSipServerTransactionInterface> KvSipServerTransaction::user() const {
  std::lock_guard<std::mutex> guard(m_InterfaceMutex);
  return m_Interface;
}

void KvSipServerTransaction::serializeOwn(KvOutputStream& stream) const {
  sWriteMessage(stream, m_Response.get());
  sWriteInt(stream, m_Count);
}

void KvSipServerTransaction::onNotification(KvHandle<KvObservable>, KvHandle<KvObject> data) {
  Quorvel::TraceScope scope(getLogger(), "KvSipServerTransaction::onNotification");
  const KvHandle<KvSipServerTransaction> keep(this);  // the manager may drop its handle meanwhile
  const KvHandle<KvSipRequest> request(data);
  if (request.isNil()) return;
  if (isAck(*request)) {
    onAck(request);
  } else {
    onRequest(request);
  }
}

// The user's messageReceived is told of repeats too, since it runs before the state table sorts
// them out. Its request() is called just for the action KV_ON_REQUEST.
void KvSipServerTransaction::onRequest(const KvHandle<KvSipRequest>& request) {
  KvSipTransactionLock locked(*this);
  user()->messageReceived(request);
  const Action action = switchState(KV_REQUEST);
  if (action == KV_ON_REQUEST) {
    // Given up before the user runs: its handler may take long, or wait for another thread that
    // answers through sendResponse, which needs this lock.
    locked.release();
    // This check has to follow switchState, because sendResponse throws while the state is still
    // INITIAL. A request refused with 483 does not reach the user's request().
    if (tooManyHops(request)) {
      sendResponse(483, nullptr, nullptr);
    } else {
      user()->request(this, request);
    }
    return;
  }
  // A retransmission gets the last response again.
  if ((action == KV_ISSUE_PROVISIONAL || action == KV_ISSUE_FINAL) && !m_Response.isNil()) send(m_Response);
}

void KvSipServerTransaction::onAck(const KvHandle<KvSipRequest>& ack) {
  QUORVEL_DEBUG(getLogger(), "Request is an ACK");
  // Checked before the lock and the state table, so an ignored ACK leaves the state, the
  // retransmission timer and the ACK wait as they were.
  if (tooManyHops(ack)) {
    QUORVEL_WARN(getLogger(),
                 "Received a SIP ACK with Max-Forwards header set to 0. Ignoring." << '\n' << KvHandle<KvSipMessage>(ack));
    return;
  }
  KvSipTransactionLock locked(*this);
  user()->messageReceived(ack);
  const Action action = switchState(KV_ACK);
  locked.release();
  if (action == KV_ON_ACK) {
    user()->ack(this, KvHandle<KvSipAckMessage>(ack));
    // Before the transaction may leave the manager, whose removal also ends
    // the stop's wait for this ACK: the user's release may still cancel
    // timers of the stack.
    letGoOfUser();
    if (viaTransportIs(KvSocketImpl::UDP)) {
      // Stops the repeats of the final response, which onTimerT4 would otherwise schedule again.
      cancelTimer(m_T4Timer, m_T4TimerId);
      // Only repeats of the ACK are left to absorb, for T4 (Timer I).
      KvTimerThread::sMonitorTimer(this, KvTimerThread::SHORT_HOLD);
    } else {
      // A reliable transport brings no repeated ACK, so there is nothing to absorb and the
      // transaction leaves at once.
      KvSipTransactionManager::sRemoveTransaction(this);
    }
  }
  // The ACK is in, whatever the state makes of it (a state may stay to
  // absorb retransmissions). Said last: a stop that waits for it then takes
  // down the stack's timers and threads, which this handling used until
  // here.
  ackWaitOver();
}

void KvSipServerTransaction::sendResponse(unsigned code, unsigned* port, KvInetAddress* address) {
  sendResponse(new KvSipResponse(code, m_Request, nullptr, nullptr, 0), port, address);
}

void KvSipServerTransaction::sendResponse(KvHandle<KvSipResponse> response, unsigned* port, KvInetAddress* address) {
  Quorvel::TraceScope scope(getLogger(), "KvSipServerTransaction::sendResponse");
  const KvHandle<KvSipServerTransaction> keep(this);  // removing it from the manager may drop the last other handle
  if (response.isNil()) response = new KvSipResponse(100, m_Request, nullptr, nullptr, 0);
  // Answers the stack gives an INVITE by itself (483, 420, 422...) come
  // before any dialog tagged the request's To.
  if (isInvite() && response->getStatusCode() > 100) response->tagTo();
  TracedLock locked(*this);
  refuseBeforeTheRequest();
  // The status class picks the path: 180 / 100 is 1, so a 180 goes to acceptProvisional, while 487
  // / 100 is 4 and goes to acceptFinal. With m_OnTimeout set neither runs, so the state, the
  // stored response and the timers stay untouched.
  bool finished = false;
  const bool goes =
      m_OnTimeout || (response->getStatusCode() / 100 == 1 ? acceptProvisional(response) : acceptFinal(response, finished));
  // The message is sent without the lock, so a slow connection does not hold up requests and
  // timers of this transaction.
  locked.release();
  if (goes) send(response, port, address);
  // Has to come after send, which reports messageSent to whatever getInterface returns; any
  // earlier, the dummy would get that report instead of the user.
  if (finished) letGoOfUser();
}

void KvSipServerTransaction::refuseBeforeTheRequest() const {
  // Dropping it would tell the caller it left when it never will.
  if (getState() == KV_INITIAL) KvException::sThrow("The request has not reached its transaction yet");
}

// Each accepted response replaces m_Response, so a repeated request is answered with the latest
// one: after 100 and then 180, it gets the 180. The exception is thrown before anything has
// changed.
bool KvSipServerTransaction::acceptProvisional(const KvHandle<KvSipResponse>& response) {
  // A 100 is never sent reliably, so it goes out even when the request
  // requires 100rel.
  if (response->getStatusCode() > 100 && m_Request->isRequired("100rel"))
    KvException::sThrow("Reliable provisional response is required !");
  // A provisional response that comes after a final one is dropped here without an exception.
  if (getState() != KV_CALLING && getState() != KV_PROCEEDING) return false;
  setState(KV_PROCEEDING);
  m_Response = response;
  return true;
}

// There are three outcomes: a 2xx to an INVITE ends the transaction, any other final response to
// an INVITE waits for the ACK in FINAL_STATUS, and a final response to another method completes
// it.
bool KvSipServerTransaction::acceptFinal(const KvHandle<KvSipResponse>& response, bool& finished) {
  // The first final response wins: it moves the state on, so a second one fails this test and is
  // not sent.
  if (getState() != KV_CALLING && getState() != KV_PROCEEDING) return false;
  if (isInvite() && response->getStatusCode() / 100 == 2) {
    // Retransmitting a 2xx and taking its ACK are the user's work.
    setState(KV_TERMINATED);
    KvSipTransactionManager::sRemoveTransaction(this);
    return true;
  }
  // Kept because this transaction must repeat it, from onRequest or from the timer; a 2xx to an
  // INVITE has already returned above.
  m_Response = response;
  const bool udp = viaTransportIs(KvSocketImpl::UDP);
  if (isInvite()) {
    setState(KV_FINAL_STATUS);
    // Recorded under the lock and before the response goes out, so that a quick ACK cannot end the
    // wait before it has begun.
    awaitAck();
    unsigned wait = m_Interval;
    if (!udp) {
      // A reliable transport: no retransmission, only the wait for the ACK.
      m_Count = KvSipTransactionManager::m_RetrasmissionCount_RESP;
      // With the count already at its limit, the first run of onTimerT4 takes the time-out branch.
      // For an interval of 500 ms that single wait is 64 * 500 = 32000 ms.
      wait = 64 * m_Interval;
    }
    m_T4TimerId = KvMonitorThread::sMonitorTime(wait, &m_T4Timer, nullptr);
  } else {
    setState(KV_COMPLETED);
    finished = true;
    // Over UDP the request may still be repeated, and onRequest answers it from m_Response, so the
    // transaction has to stay for a while. Other transports repeat nothing.
    if (udp) {
      KvTimerThread::sMonitorTimer(this);
    } else {
      KvSipTransactionManager::sRemoveTransaction(this);
    }
  }
  return true;
}

void KvSipServerTransaction::sendReliableResponse(KvHandle<KvSipResponse> response) {
  Quorvel::TraceScope scope(getLogger(), "KvSipServerTransaction::sendReliableResponse");
  KvSipTransactionLock locked(*this);
  refuseBeforeTheRequest();
  // acceptProvisional refuses a 1xx above 100 when the request requires 100rel, so such responses
  // come through here.
  if (!m_Request->isSupported("100rel") && !m_Request->isRequired("100rel"))
    KvException::sThrow("100rel is not supported by the client");
  // Any other action means the state takes no provisional response now: the call returns without
  // sending and without an exception.
  if (switchState(KV_PROVISIONAL) != KV_ISSUE_PROVISIONAL) return;
  if (response->getHeader(KvSipRSeqHeader::sToken).isNil())
    KvException::sThrow("RSeq Header is required for a reliable provisional response");
  // Retransmission until the PRACK belongs to the dialog.
  send(response);
}

void KvSipServerTransaction::onTimerT4() {
  Quorvel::TraceScope scope(getLogger(), "KvSipServerTransaction::onTimerT4");
  const KvHandle<KvSipServerTransaction> keep(this);  // the manager may drop its handle meanwhile
  KvSipTransactionLock locked(*this);
  // A timer that was already firing while another thread moved the state on does nothing more.
  if (getState() != KV_FINAL_STATUS) return;
  // The count is compared before it is raised, so a limit of 3 lets 0, 1 and 2 through: three
  // repeats, and the fourth firing is the time-out.
  if (m_Count++ < KvSipTransactionManager::m_RetrasmissionCount_RESP) {
    // Starting from 500 ms, the waits are 500, 1000, 2000, 4000 and then 4000 each time.
    m_Interval = m_Interval < kServerRetransmissionCapMs ? 2 * m_Interval : kServerRetransmissionCapMs;
    // Started while the lock is held, so that an ACK handled next finds the new id and can cancel
    // it.
    m_T4TimerId = KvMonitorThread::sMonitorTime(m_Interval, &m_T4Timer, nullptr);
    sCountRetransmission();
    const KvHandle<KvSipResponse> response = m_Response;
    locked.release();
    send(response);
    return;
  }
  // No ACK came: the state stays, the transaction goes.
  ackWaitOver();
  KvSipTransactionManager::sRemoveTransaction(this);
  // The user hears of the time-out with the lock free, so it may answer from inside the call, for
  // instance after setOnTimeoutSendFinalResponse.
  locked.release();
  user()->timeOut(this);
}

void KvSipServerTransaction::onTimerTn() {
  Quorvel::TraceScope scope(getLogger(), "KvSipServerTransaction::onTimerTn");
  const KvHandle<KvSipServerTransaction> keep(this);  // the manager may drop its handle meanwhile
  KvSipTransactionLock locked(*this);
  // The lifetime limit matters only in CALLING or PROCEEDING; once a final response is accepted,
  // this timer passes without telling the user.
  if (!endIfPending()) return;
  locked.release();
  user()->timeOut(this);
}

// Runs on the INVITE's transaction, while cancelTransaction is the CANCEL's own. The CANCEL gets
// its 200 even if the INVITE already has a final response; the user is told only if it has none.
void KvSipServerTransaction::onCancel(KvHandle<KvSipServerTransaction> cancelTransaction,
                                      KvHandle<KvSipCancelMessage> cancel) {
  Quorvel::TraceScope scope(getLogger(), "KvSipServerTransaction::onCancel");
  KvSipTransactionLock locked(*this);
  // An INVITE not yet answered finally is cancelled, whether or not a
  // provisional response went out: its user then answers 487.
  const bool pending = isInvite() && (getState() == KV_CALLING || getState() == KV_PROCEEDING);
  // Given up before the other transaction's lock is taken in sendResponse, so this method never
  // holds both.
  locked.release();
  cancelTransaction->sendResponse(200, nullptr, nullptr);
  if (pending) user()->cancel(cancelTransaction, cancel);
}

namespace {

// Both the call's result and the value it fills in must be true, so a parameter that cannot be
// read leaves the hop check on.
bool ignoresMaxForwards() {
  bool ignore = false;
  return Quorvel::GlobalConfig::getInstance()->getBoolParameter("quorvel.sip.ignoreMaxForwards", ignore) && ignore;
}

}  // namespace

bool KvSipServerTransaction::hopsSpent(const KvSipRequest& request) {
  const KvHandle<KvSipMaxForwardsHeader> hops(request.getHeader(KvSipMaxForwardsHeader::sToken));
  return !hops.isNil() && hops->getMaxForwards() == 0 && !ignoresMaxForwards();
}

// Only an explicit 0 can stop a request: one without the header passes, as does one with a value
// of 1 or more.
bool KvSipServerTransaction::tooManyHops(const KvHandle<KvSipRequest>& request) {
  const Quorvel::CachedLLLogger& logger = serverTransactionLogger();
  Quorvel::TraceScope scope(logger, "KvSipServerTransaction::tooManyHops");
  const KvHandle<KvSipMaxForwardsHeader> hops(request->getHeader(KvSipMaxForwardsHeader::sToken));
  if (hops.isNil()) {
    const Quorvel::Logger& interop = Quorvel::Sip::getUAInteropMaxForwardsLogger();
    QUORVEL_INFO(interop, "Received a SIP request with no Max-Forwards header. Set "
                              << interop.getName() << " logger to ERROR level to mute this warning. Request:" << '\n'
                              << KvHandle<KvSipMessage>(request));
    return false;
  }
  if (hops->getMaxForwards() != 0) return false;
  if (ignoresMaxForwards()) {
    QUORVEL_INFO(logger, "Got request with Max-Forwards set to 0: ignoring it since "
                         "quorvel.sip.ignoreMaxForwards parameter is set");
    return false;
  }
  QUORVEL_INFO(logger, "Got request with Max-Forwards set to 0");
  return true;
}

// An observer for each timer tells the two apart, and keeps both away from the transaction's own
// onNotification, where requests arrive. The cast holds because the constructor takes no other
// type of owner.
void KvSipServerTransaction::T4TimerObserver::onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) {
  static_cast<KvSipServerTransaction*>(getAggregatingObserver())->onTimerT4();
}

void KvSipServerTransaction::TnTimerObserver::onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) {
  static_cast<KvSipServerTransaction*>(getAggregatingObserver())->onTimerTn();
}

void KvSipServerTransaction::ServerTransactionInterface::messageSent(const KvHandle<KvSipMessage>& message,
                                                                     unsigned* port, KvInetAddress* address) {
  // The user is looked up at each call, so one set on the INVITE later also gets the reports of
  // its CANCEL.
  m_Invite->user()->messageSent(message, port, address);
}

void KvSipServerTransaction::ServerTransactionInterface::messageReceived(const KvHandle<KvSipMessage>& message) {
  m_Invite->user()->messageReceived(message);
}

void KvSipServerTransaction::ServerTransactionInterface::request(KvHandle<KvSipServerTransaction> transaction,
                                                                 KvHandle<KvSipRequest> request) {
  // A request with any other method is ignored.
  if (std::strcmp(request->getMethod(), KvSipCancelMessage::sMethodName) == 0)
    m_Invite->onCancel(transaction, KvHandle<KvSipCancelMessage>(request));
}
