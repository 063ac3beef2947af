// The session timer of a dialog (RFC 4028) and every timer event of the
// dialog: the retransmission of a 2xx until its ACK and of a reliable
// provisional response until its PRACK, the retry of a re-INVITE after a
// 491, and the session's refresh and expiry, which the dialog only reports
// to its call.
#include <algorithm>
#include <mutex>

#include "KvErrorStream.h"
#include "KvMonitorThread.h"
#include "KvSipCall.h"
#include "KvSipCallTrace.h"
#include "KvSipDialog.h"
#include "KvSipMinSEHeader.h"
#include "KvSipTransactionManager.h"
#include "KvTime.h"
#include "KvTimer.h"

namespace {

constexpr int64_t kvDialogMicrosPerSecond = 1000000;
// The expiry is reported this long before the interval ends.
constexpr unsigned kvDialogExpiryLeadSeconds = 10;

}  // namespace

void KvSipDialog::sSetMinSessionTimer(unsigned seconds) { sm_MinSessionTime = seconds; }

unsigned KvSipDialog::sGetMinSessionTimer() { return sm_MinSessionTime; }

void KvSipDialog::sSupportTimer(bool on) { sm_bSupportTimer = on; }

unsigned KvSipDialog::getSessionTimeLeft() { return static_cast<unsigned>(getTimeLeft()); }

bool KvSipDialog::cancelSessionTimer() {
  m_uiSessionInterval = 0;
  KvMonitorThread::sCancelTime(this, m_SessionRefreshTime);
  return KvMonitorThread::sCancelTime(this, m_SessionExpiryTime);
}

bool KvSipDialog::cancelSessionTimeout() { return KvMonitorThread::sCancelTime(this, m_SessionExpiryTime); }

void KvSipDialog::resetTimer(unsigned interval) {
  // A dialog keeps one interval: the timers of the one before go, so that
  // they do not hold the dialog until they are due.
  KvMonitorThread::sCancelTime(this, m_SessionRefreshTime);
  KvMonitorThread::sCancelTime(this, m_SessionExpiryTime);
  m_uiSessionInterval = interval;
  m_SessionStartTime = KvTime::sGetCurrentTime().getAsLong();
  m_SessionRefreshTime = m_SessionStartTime + int64_t(interval) * kvDialogMicrosPerSecond / 2;
  m_SessionExpiryTime = m_SessionStartTime + (int64_t(interval) - kvDialogExpiryLeadSeconds) * kvDialogMicrosPerSecond;
}

void KvSipDialog::scheduleSessionTimers(bool refresh) {
  if (refresh) m_SessionRefreshTime = KvMonitorThread::sMonitorTime(m_uiSessionInterval * 500, this, nullptr);
  const unsigned expiryMs =
      m_uiSessionInterval > kvDialogExpiryLeadSeconds ? (m_uiSessionInterval - kvDialogExpiryLeadSeconds) * 1000 : 0;
  m_SessionExpiryTime = KvMonitorThread::sMonitorTime(expiryMs, this, nullptr);
}

int64_t KvSipDialog::getElapsedTime() {
  return (KvTime::sGetCurrentTime().getAsLong() - m_SessionStartTime) / kvDialogMicrosPerSecond;
}

int64_t KvSipDialog::getTimeLeft() {
  return (m_SessionExpiryTime - KvTime::sGetCurrentTime().getAsLong()) / kvDialogMicrosPerSecond;
}

void KvSipDialog::handleSessionTime(KvHandle<KvSipResponse> response,
                                    KvHandle<KvSipSessionExpiresHeader> sessionExpires) {
  const unsigned interval = static_cast<unsigned>(sessionExpires->getDeltaSeconds());
  const KvString refresher = sessionExpires->getRefresher();
  if (interval < sm_MinSessionTime) return;
  resetTimer(interval);
  if (KvSipCallTrace::sOn())
    KvErrorStream::sGetDefault() << refresher << " will do the refresh after " << interval / 2 << " seconds" << endl;
  const bool weRefresh =
      refresher == KvSipSessionExpiresHeader::uacRefresher || (refresher.empty() && response->isRequired("timer"));
  scheduleSessionTimers(weRefresh);
}

void KvSipDialog::resetSessionTime(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response,
                                   bool reinvite) {
  std::unique_lock<KvMutex> lock(*m_pMutex);
  KvHandle<KvSipMinSEHeader> minimum = response->getHeader(KvSipMinSEHeader::sToken);
  m_uiSessionInterval = static_cast<unsigned>(minimum->getDeltaSeconds());
  KvHandle<KvSipInviteMessage> attempt(nextAttempt(transaction->getRequest()));
  while (attempt->removeHeader(KvSipSessionExpiresHeader::sToken) ||
         attempt->removeHeader(KvSipSessionExpiresHeader::sCompactToken)) {
  }
  attempt->addHeader(new KvSipSessionExpiresHeader(m_uiSessionInterval), false);
  if (reinvite) {
    addRouteInfoToRequest(KvHandle<KvSipRequest>(attempt));
    sendReinviteAttempt(attempt);
    return;
  }
  // The new dialog joins the call, whose lock is never taken inside ours.
  lock.unlock();
  replaceInitialInvite(attempt);
}

void KvSipDialog::onNotification(KvHandle<KvObservable>, KvHandle<KvObject> object) {
  if (auto* invite = dynamic_cast<KvSipInviteMessage*>(object.get()))
    retryReinvite(invite);
  else if (auto* response = dynamic_cast<KvSipResponse*>(object.get()))
    retransmitResponse(response);
  else if (auto* timer = dynamic_cast<KvTimer*>(object.get()))
    onSessionTimer(*timer);
}

void KvSipDialog::retryReinvite(const KvHandle<KvSipInviteMessage>& invite) {
  std::lock_guard<KvMutex> lock(*m_pMutex);
  if (m_State != KV_ACTIVE) return;
  // A new request: the next CSeq and, with a new Via, a new branch.
  sendReinviteAttempt(KvHandle<KvSipInviteMessage>(nextAttempt(KvHandle<KvSipRequest>(invite))));
}

void KvSipDialog::retransmitResponse(const KvHandle<KvSipResponse>& response) {
  std::unique_lock<KvMutex> lock(*m_pMutex);
  // A timer of a response since replaced (a reliable 1xx before the 2xx)
  // leaves the retransmission to the newer one's timer.
  if (response.get() != m_hRetransmittedResponse.get()) return;
  const unsigned next = sRetransmissionDelay(m_uiRetransmitCount + 1u, response->getStatusCode() >= 200);
  if (m_State == KV_SUCCEEDED || (m_State > KV_REINVITING && m_State < KV_DISCONNECTING)) {
    if (next != 0) {
      sendWithoutTransaction(KvHandle<KvSipMessage>(m_hRetransmittedResponse));
      scheduleNextRetransmission(next);
    } else if (m_State == KV_SUCCEEDED && m_bHangupHeld) {
      // No ACK will come: the held BYE ends the dialog now.
      sendByeHeldForAck();
    } else if (m_State == KV_SUCCEEDED) {
      // No ACK will come: the session ends (RFC 3261 13.3.1.4), on the wire
      // with a BYE, and for the call at once, as a time-out. The BYE's
      // answer finds the dialog ended and changes nothing.
      stopRetransmission();
      startBye({});
      terminating();
      KvHandle<KvSipCall> call = m_hCall;
      lock.unlock();
      call->onTimeOut(this);
    } else {
      // The 2xx of a re-INVITE was never acknowledged: the dialog hangs up.
      startBye({});
    }
    return;
  }
  if (m_State != KV_PROCEEDED) return;
  KvHandle<KvSipServerTransaction> transaction = initialServerTransaction();
  if (transaction.isNil()) return;
  if (next != 0) {
    transaction->sendReliableResponse(m_hRetransmittedResponse);
    scheduleNextRetransmission(next);
  } else {
    m_State = KV_FAILED;
    sendAndLogResponse(transaction, 504u, Quorvel::INFO);
  }
}

unsigned KvSipDialog::sRetransmissionDelay(unsigned fired, bool capped) {
  const uint64_t t1 = KvSipTransactionManager::m_T1;
  const uint64_t end = 64 * t1;
  // A T2 below T1 would stretch nothing: T1 is the least wait.
  const uint64_t cap = capped ? std::max<uint64_t>(KvSipTransactionManager::m_T2, t1) : end;
  uint64_t elapsed = 0;
  uint64_t delay = t1;
  for (unsigned index = 0; index < fired && elapsed < end; ++index) {
    elapsed += std::min(delay, end - elapsed);
    delay = std::min(delay * 2, cap);
  }
  return elapsed >= end ? 0u : static_cast<unsigned>(std::min(delay, end - elapsed));
}

void KvSipDialog::scheduleNextRetransmission(unsigned delayMs) {
  ++m_uiRetransmitCount;
  scheduleRetransmission(delayMs);
}

void KvSipDialog::onSessionTimer(long long key) {
  std::unique_lock<KvMutex> lock(*m_pMutex);
  KvHandle<KvSipCall> call = m_hCall;
  if (key == m_SessionRefreshTime) {
    KvSipCallTrace::sText("Time to refresh session ... ");
    lock.unlock();
    call->onSessionRefreshTime(this);
  } else if (key == m_SessionExpiryTime) {
    KvSipCallTrace::sText("Session will timout soon, You should send BYE now ...");
    lock.unlock();
    call->onSessionTimeOut(this);
  }
}
