// What the dialog and call tests share: a call that records what its
// dialogs report, recording new-call, stray and authentication fakes, a call
// manager made and taken down per test, and the access to the dialog's
// private construction and fields that the tests need (add further
// accessors to KvSipDialogTestAccess rather than a second friend).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kvauthentication/KvAuthenticationInterface.h>
#include <quorvel-testing/CapturingAppender.h>

#include "KvByteArray.h"
#include "KvByteArrayInputStream.h"
#include "KvByteArrayOutputStream.h"
#include "KvSipCall.h"
#include "KvSipCallManager.h"
#include "KvSipCallStrayInterface.h"
#include "KvSipDialog.h"
#include "KvSipNewCallinterface.h"
#include "KvSipTransactionManager.h"

// Everything is static and forwards to one private member, so a test can reach it without deriving
// from the dialog. StandInDialog is nested here because the friendship also covers the members of
// a nested class, which a class outside would not get.
class KvSipDialogTestAccess {
public:
  // A dialog that records how the call manager reaches it instead of
  // acting; built as an outgoing dialog, then keyed as the test wants.
  class StandInDialog : public KvSipDialog {
  public:
    // Built through the same constructor as a real outgoing dialog, so only the overridden
    // handlers differ.
    StandInDialog(KvSipCall* call, KvHandle<KvSipInviteMessage> invite)
        : KvSipDialog(KvSipDialog::OutgoingSide{}, call, invite) {}

    // Moves the dialog to the key; with keepOld, it stays under the old one
    // too, as an answered dialog does.
    void keyAs(const KvString& key, bool keepOld) {
      // The old key must be read before setKey() replaces it, since the manager needs both: the
      // one the dialog is found under now and the one to add.
      if (keepOld) {
        const KvString old = getDialogKey();
        setKey(key);
        KvSipCallManager::sUpdateDialogKey(old, key);
      } else {
        updateDialogKey(KvString(), key);
      }
    }
    // The number of call-log lines written when each ACK arrived.
    void countLinesAtAck(const Quorvel::Testing::LogCapture* log) { m_pAckLog = log; }
    // Returns a copy made under the lock, so the caller can go through it while further events are
    // recorded.
    std::vector<std::string> events() {
      std::lock_guard<std::mutex> lock(m_EventsMutex);
      return m_Events;
    }

  private:
    // Returns an empty handle, so whoever passes the INVITE on gets no server transaction back
    // from this dialog.
    KvHandle<KvSipServerTransaction> inviteRequest(KvHandle<KvSipInviteMessage>) override {
      record("inviteRequest");
      return {};
    }
    void onProvisionalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse> response) override {
      record("onProvisionalResponse " + std::to_string(response->getStatusCode()));
    }
    // Both overloads of onFinalResponse record the status; the "(fork)" mark tells a test that the
    // one with the client transaction was chosen.
    void onFinalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse> response) override {
      record("onFinalResponse(fork) " + std::to_string(response->getStatusCode()));
    }
    void onFinalResponse(KvHandle<KvSipResponse> response) override {
      record("onFinalResponse " + std::to_string(response->getStatusCode()));
    }
    // The count is taken at the moment the ACK arrives, so a test can tell whether a log line was
    // written before or after the dialog was reached.
    void onAckRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipAckMessage>) override {
      record(m_pAckLog == nullptr ? "onAckRequest"
                                  : "onAckRequest after " + std::to_string(m_pAckLog->messages().size()) + " lines");
    }
    void onPrackRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipPrackMessage>) override {
      record("onPrackRequest");
    }
    void onByeRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipByeMessage>) override { record("onByeRequest"); }
    void onUnknownRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipRequest> request) override {
      record(std::string("onUnknownRequest ") + request->getMethod());
    }
    void onReplacesinviteRequest(KvHandle<KvSipServerTransaction>, KvHandle<KvSipInviteMessage>) override {
      record("onReplacesinviteRequest");
    }
    void hangup(KvHandle<KvSipByeMessage>) override { record("hangup"); }
    void terminating() override {
      record("terminating");
      KvSipDialog::terminating();
    }
    void record(const std::string& event) {
      std::lock_guard<std::mutex> lock(m_EventsMutex);
      m_Events.push_back(event);
    }

    // Null until countLinesAtAck() is called, which selects the plain form of the ACK event.
    const Quorvel::Testing::LogCapture* m_pAckLog = nullptr;
    std::mutex m_EventsMutex;
    std::vector<std::string> m_Events;
  };

  // The empty side type picks the constructor; outgoing and incoming dialogs are otherwise built
  // from the same two arguments.
  static KvHandle<KvSipDialog> outgoing(KvSipCall* call, KvHandle<KvSipInviteMessage> invite) {
    return new KvSipDialog(KvSipDialog::OutgoingSide{}, call, invite);
  }
  static KvHandle<KvSipDialog> incoming(KvSipCall* call, KvHandle<KvSipInviteMessage> invite) {
    return new KvSipDialog(KvSipDialog::IncomingSide{}, call, invite);
  }
  // Has no side type: the server transaction as third argument selects the constructor for a
  // replacing dialog.
  static KvHandle<KvSipDialog> replacing(KvSipCall* call, KvHandle<KvSipInviteMessage> invite,
                                         KvHandle<KvSipServerTransaction> transaction) {
    return new KvSipDialog(call, invite, transaction);
  }
  // Builds the dialog from what the stream holds instead of from an INVITE, and the stream is read
  // on from its current position.
  static KvHandle<KvSipDialog> restored(KvSipCall* call, KvInputStream& stream) { return new KvSipDialog(call, stream); }
  static KvHandle<KvSipDialog> copy(const KvSipDialog& dialog) { return new KvSipDialog(dialog); }

  // The order is Call-ID, local tag, remote tag, seen from this side. For a request from the peer,
  // the local tag is the one in its To header.
  static KvString buildKey(const char* callId, const char* localTag, const char* remoteTag) {
    return KvSipDialog::sBuildKey(callId, localTag, remoteTag);
  }
  // Written without the dialog's lock, so it is meant for a dialog that no other thread is using
  // at that moment; lockedState() is there for reading one that is.
  static void setState(KvSipDialog& dialog, int state) { dialog.m_State = state; }
  // terminating() runs with the dialog's mutex held, which is taken here because the test calls it
  // from outside. The call is virtual, so a StandInDialog records it as well.
  static void terminate(KvSipDialog& dialog) {
    KvMutexGuard locked(*dialog.m_pMutex);
    dialog.terminating();
  }
  static void setRemoteTag(KvSipDialog& dialog, const char* tag) { dialog.m_RemoteTag = tag; }
  // Assigns the handle only and runs none of the handling that a received response would start,
  // which lets a test put the dialog into the middle of an exchange.
  static void setInResponse(KvSipDialog& dialog, KvHandle<KvSipResponse> response) { dialog.m_hInResponse = response; }
  static void setRetransmittedResponse(KvSipDialog& dialog, KvHandle<KvSipResponse> response) {
    dialog.m_hRetransmittedResponse = response;
  }
  static KvHandle<KvSipResponse> inResponse(const KvSipDialog& dialog) { return dialog.m_hInResponse; }
  // Under the dialog's lock: the stack's threads clear it at the ACK.
  static KvHandle<KvSipResponse> retransmittedResponse(const KvSipDialog& dialog) {
    KvMutexGuard locked(*dialog.m_pMutex);
    return dialog.m_hRetransmittedResponse;
  }
  static KvHandle<KvSipTransaction> initialTransaction(const KvSipDialog& dialog) {
    return dialog.m_hInitialTransaction;
  }
  static void setInitialTransaction(KvSipDialog& dialog, KvHandle<KvSipTransaction> transaction) {
    dialog.m_hInitialTransaction = transaction;
  }
  static KvHandle<KvSipTransaction> byeTransaction(const KvSipDialog& dialog) { return dialog.m_hByeTransaction; }
  static KvHandle<KvURI> remoteTarget(const KvSipDialog& dialog) { return dialog.m_hRemoteTarget; }
  static KvHandle<KvSipContactHeader> localContact(const KvSipDialog& dialog) {
    return dialog.m_hLocalContactHeader;
  }
  static unsigned localCSeq(const KvSipDialog& dialog) { return dialog.m_uiLocalCSeq; }
  static unsigned remoteCSeq(const KvSipDialog& dialog) { return dialog.m_uiRemoteCSeq; }
  // Sets all three together, so a test must give each a value. The retransmit count is a uint8_t
  // and wraps at the call: 255 stays 255, 256 arrives as 0.
  static void setCounters(KvSipDialog& dialog, unsigned localRSeq, unsigned sessionInterval, uint8_t retransmitCount) {
    dialog.m_uiLocalRSeq = localRSeq;
    dialog.m_uiSessionInterval = sessionInterval;
    dialog.m_uiRetransmitCount = retransmitCount;
  }
  static unsigned localRSeq(const KvSipDialog& dialog) { return dialog.m_uiLocalRSeq; }
  static unsigned sessionInterval(const KvSipDialog& dialog) { return dialog.m_uiSessionInterval; }
  static unsigned retransmitCount(const KvSipDialog& dialog) { return dialog.m_uiRetransmitCount; }
  // The route set as the Route headers would write it.
  static std::vector<std::string> routeSet(const KvSipDialog& dialog) {
    std::vector<std::string> hops;
    for (const KvHandle<KvSipNameAddress>& hop : dialog.m_RouteSet) {
      // A new stream for each hop, since a shared one would carry the text of the earlier hops
      // into the later strings.
      KvByteArrayOutputStream text(0);
      text << hop;
      // The handle keeps the bytes alive while the string is copied from them. The length is
      // passed along, so nothing depends on a terminating zero.
      const KvHandle<KvByteArray> bytes = text.toByteArray();
      hops.emplace_back(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
    }
    return hops;
  }
  static void setRouteInfo(KvSipDialog& dialog, KvHandle<KvSipMessage> message) { dialog.setRouteInfo(message); }
  static void addRouteInfoToRequest(const KvSipDialog& dialog, KvHandle<KvSipRequest> request) {
    dialog.addRouteInfoToRequest(request);
  }
  static void setRemoteTargetURI(KvSipDialog& dialog, KvHandle<KvSipMessage> message) {
    dialog.setRemoteTargetURI(message);
  }
  // The overloads follow those of the dialog, which has one for a response and one for an INVITE;
  // the type of the handle decides which is called.
  static void updateRemoteTargetURI(KvSipDialog& dialog, KvHandle<KvSipResponse> response) {
    dialog.updateRemoteTargetURI(response);
  }
  static void updateRemoteTargetURI(KvSipDialog& dialog, KvHandle<KvSipInviteMessage> invite) {
    dialog.updateRemoteTargetURI(invite);
  }
  static void logMessage(const KvSipDialog& dialog, KvHandle<KvSipMessage> message, bool received, unsigned* port,
                         KvInetAddress* address, Quorvel::LogLevel level) {
    dialog.logCallMessage(message, received, port, address, level);
  }

  // The dialog behaviour's tests.
  static bool sendInitialRequest(KvSipDialog& dialog) { return dialog.sendInitialRequest(); }
  static long long sessionStart(const KvSipDialog& dialog) { return dialog.m_SessionStartTime; }
  static long long refreshKey(const KvSipDialog& dialog) { return dialog.m_SessionRefreshTime; }
  static long long expiryKey(const KvSipDialog& dialog) { return dialog.m_SessionExpiryTime; }
  static void handleSessionTime(KvSipDialog& dialog, KvHandle<KvSipResponse> response) {
    // Taken here because the handler is called directly, without the dialog code that would
    // otherwise hold the mutex around it.
    std::lock_guard<KvMutex> lock(*dialog.m_pMutex);
    dialog.handleSessionTime(response, response->getSessionExpiresHeader());
  }
  // A new interval of which this side is the refresher.
  static void startSessionTimer(KvSipDialog& dialog, unsigned interval) {
    // Held across both steps, so no other thread that takes the mutex sees the new interval
    // without its timers. The interval is set first because scheduling takes none of its own.
    std::lock_guard<KvMutex> lock(*dialog.m_pMutex);
    dialog.resetTimer(interval);
    dialog.scheduleSessionTimers(true);
  }
  static unsigned reinviteRetryDelay(const KvSipDialog& dialog) { return dialog.reinviteRetryDelay(); }
  // Read under the dialog's mutex, for a test that watches a dialog which
  // stack threads change.
  static int lockedState(const KvSipDialog& dialog) {
    std::lock_guard<KvMutex> lock(*dialog.m_pMutex);
    return dialog.m_State;
  }
  static std::string lockedKey(const KvSipDialog& dialog) {
    std::lock_guard<KvMutex> lock(*dialog.m_pMutex);
    // The string to be returned is built before the guard is released, so the key cannot change
    // while it is being copied.
    return dialog.m_DialogKey.c_str();
  }
  static std::string lockedRemoteTag(const KvSipDialog& dialog) {
    std::lock_guard<KvMutex> lock(*dialog.m_pMutex);
    return dialog.m_RemoteTag.c_str();
  }
};

namespace KvSipMlTest {

// A call that keeps the name of every callback its dialogs make.
class RecordingCall : public KvSipCall {
public:
  // The base constructor gets only the participant, so the Call-ID is filled in afterwards. Tests
  // that need several calls at once can give each its own.
  explicit RecordingCall(const char* localParticipant, const char* callId = "call-ml-1")
      : KvSipCall(new KvSipNameAddress(localParticipant)) {
    m_CallId = callId;
  }
  using KvSipCall::KvSipCall;

  // None of these overrides runs the base version, so the call never acts on an event and the log
  // shows purely what the dialog asked of it, in order.
  void hangup() override { record("hangup"); }
  void respondToReinvite(KvHandle<KvSipResponse>) override { record("respondToReinvite"); }
  void onInviteRequest(KvHandle<KvSipDialog>, KvHandle<KvSipInviteMessage>) override { record("onInviteRequest"); }
  void onReinviteResponse(KvHandle<KvSipDialog>, KvHandle<KvSipResponse>) override { record("onReinviteResponse"); }
  void onReinviteRequest(KvHandle<KvSipDialog>, KvHandle<KvSipInviteMessage>) override { record("onReinviteRequest"); }
  void onReinviteAck(KvHandle<KvSipDialog>, KvHandle<KvSipAckMessage>) override { record("onReinviteAck"); }
  void onReinviteTimeOut(KvHandle<KvSipDialog>, KvHandle<KvSipInviteMessage>) override { record("onReinviteTimeOut"); }
  void onByeRequest(KvHandle<KvSipDialog>, KvHandle<KvSipByeMessage>) override { record("onByeRequest"); }
  void onByeResponse(KvHandle<KvSipDialog>, KvHandle<KvSipResponse>) override { record("onByeResponse"); }
  void onByeTimeOut(KvHandle<KvSipDialog>, KvHandle<KvSipByeMessage>) override { record("onByeTimeOut"); }
  void onCancelReinviteRequest(KvHandle<KvSipDialog>, KvHandle<KvSipCancelMessage>) override {
    record("onCancelReinviteRequest");
  }
  void onUnknownRequest(KvHandle<KvSipDialog>, KvHandle<KvSipServerTransaction>, KvHandle<KvSipRequest>) override {
    record("onUnknownRequest");
  }
  void onUnknownResponse(KvHandle<KvSipDialog>, KvHandle<KvSipResponse>) override { record("onUnknownResponse"); }
  void onUnknownRequestTimeOut(KvHandle<KvSipDialog>, KvHandle<KvSipTransaction>) override {
    record("onUnknownRequestTimeOut");
  }
  void onTimeOut(KvHandle<KvSipDialog>) override { record("onTimeOut"); }
  void onSessionRefreshTime(KvHandle<KvSipDialog>) override { record("onSessionRefreshTime"); }
  void onSessionTimeOut(KvHandle<KvSipDialog>) override { record("onSessionTimeOut"); }
  // The call only notes the dialog and does not store it, so a test that needs the dialog has to
  // hold a handle of its own.
  void addDialog(KvHandle<KvSipDialog>) override { record("addDialog"); }
  // Likewise leaves everything in place: after this event nothing has been released by the call.
  void removeDialog(KvHandle<KvSipDialog>) override { record("removeDialog"); }

  void setCallId(const char* callId) { m_CallId = callId; }
  // A copy taken under the lock, because the dialogs may report from the stack's threads while the
  // test reads.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(m_EventsMutex);
    return m_Events;
  }

protected:
  // Protected, so that a derived call can put its own events into the same ordered log.
  void record(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_EventsMutex);
    m_Events.push_back(event);
  }

private:
  std::mutex m_EventsMutex;
  std::vector<std::string> m_Events;
};

// Keeps what reaches the stray handlers; the defaults still answer.
class RecordingStrayInterface : public KvSipCallStrayInterface {
public:
  // As in the other handlers here, the event is recorded before the default runs, so a test that
  // sees the default's answer arrive will also find the event in the log.
  void strayResponse(KvHandle<KvSipResponse> response) override {
    record("strayResponse");
    KvSipCallStrayInterface::strayResponse(response);
  }
  void strayAck(KvHandle<KvSipAckMessage> ack) override {
    record("strayAck");
    KvSipCallStrayInterface::strayAck(ack);
  }
  void strayReplacesInvite(KvHandle<KvSipInviteMessage> invite, KvHandle<KvSipServerTransaction> transaction) override {
    record("strayReplacesInvite");
    KvSipCallStrayInterface::strayReplacesInvite(invite, transaction);
  }
  void strayBye(KvHandle<KvSipByeMessage> bye, KvHandle<KvSipServerTransaction> transaction) override {
    record("strayBye");
    KvSipCallStrayInterface::strayBye(bye, transaction);
  }
  void strayUnknownRequest(KvHandle<KvSipRequest> request, KvHandle<KvSipServerTransaction> transaction) override {
    record("strayUnknownRequest");
    KvSipCallStrayInterface::strayUnknownRequest(request, transaction);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events;
  }

private:
  // The lock covers only the append and is free again before the default handler is called.
  void record(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Events.push_back(event);
  }
  std::mutex m_Mutex;
  std::vector<std::string> m_Events;
};

// Keeps the INVITEs it is asked about and makes no call.
class RecordingNewCall : public KvSipNewCallinterface {
public:
  // The empty handle tells the manager that there is no call for this INVITE. The message itself
  // stays referenced here as long as this object lives.
  KvHandle<KvSipIncomingCall> newCall(KvHandle<KvSipInviteMessage> invite) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Invites.push_back(invite);
    return {};
  }
  std::size_t invites() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Invites.size();
  }

private:
  std::mutex m_Mutex;
  std::vector<KvHandle<KvSipInviteMessage>> m_Invites;
};

// An authentication component that answers every request with a given
// status (none when 0) and keeps the methods it was shown.
class FakeAuthentication : public KvAuthenticationInterface {
public:
  // The answer is fixed for the object's life; a test that wants another status installs another
  // object.
  explicit FakeAuthentication(unsigned answer) : m_Answer(answer) {}
  KvHandle<KvSipResponse> request(KvHandle<KvSipRequest> request) override {
    // Noted before the status is looked at, so the method appears even when the answer is 0 and
    // the request is let through. With 401, the same request is noted and a 401 response built
    // from it is returned.
    m_Methods.emplace_back(request->getMethod());
    if (m_Answer == 0) return {};
    return new KvSipResponse(m_Answer, request, nullptr, nullptr, 0);
  }
  // Ignores both messages and returns what the test put into m_Retry, which is false unless
  // changed.
  bool response(KvHandle<KvSipResponse>, KvHandle<KvSipRequest>) override { return m_Retry; }

  std::vector<std::string> m_Methods;
  bool m_Retry = false;

private:
  unsigned m_Answer;
};

// The call manager of one test: built with recording interfaces (after the
// test installs its authentication fake, if any) and taken out of the
// transaction manager again, so the next test builds its own.
class CallManagerFixture : public ::testing::Test {
protected:
  void SetUp() override { buildManager(); }
  // The manager goes first, while the authentication component it was built with is still
  // installed. The static pointer is then cleared, or the fake would be picked up by the manager
  // of the next test.
  void TearDown() override {
    takeDownManager();
    KvAuthenticationInterface::sm_AuthenticationInterface = nullptr;
  }
  void takeDownManager() {
    // The check lets a test take the manager down itself: TearDown() comes through here again and
    // then finds nothing to clear.
    if (!m_Manager.isNil()) m_Manager->clear(false);
    // The transaction manager holds the manager through its factory.
    KvSipTransactionManager::sGetInstance().setTransactionFactoryInterface(new IdleFactory);
    // The stray interface is replaced for the same reason as the factory, so that nothing of this
    // test is called for messages arriving later.
    KvSipTransactionManager::sGetInstance().setStrayInterface(new KvStrayMessageInterface);
    // The fixture's own handle is let go last, after the transaction manager has been pointed
    // elsewhere.
    m_Manager = nullptr;
  }
  void buildManager() {
    // Both recorders go into members before their raw pointers are passed on, so handles own them
    // from the start. Each build makes new ones: events recorded before a rebuild are gone from
    // m_Stray and m_NewCall.
    m_NewCall = new RecordingNewCall;
    m_Stray = new RecordingStrayInterface;
    m_Manager = new KvSipCallManager(m_NewCall.get(), m_Stray.get());
  }
  // Builds the manager again, after the test installed an authentication
  // component, which the manager reads only when built.
  void rebuildManager() {
    // The order matters: taking down after building would put the idle factory in place of the new
    // manager and clear the manager just made.
    takeDownManager();
    buildManager();
  }

  KvHandle<RecordingNewCall> m_NewCall;
  KvHandle<RecordingStrayInterface> m_Stray;
  KvHandle<KvSipCallManager> m_Manager;

private:
  // Takes the manager's place in the transaction manager between tests, so that the manager can be
  // released.
  class IdleFactory : public KvTransactionFactoryInterface {
  public:
    // With an empty handle, a request that arrives between two tests gets no server transaction
    // from this factory.
    KvHandle<KvSipServerTransaction> createServerTransaction(KvHandle<KvSipRequest>) override { return {}; }
  };
};

}  // namespace KvSipMlTest
