// What the call tests share: users of both call interfaces that only record
// their callbacks (so no default sends anything), the stack's default
// Contact set aside for a test, and SIP messages from text. The call manager
// of each test is the one of KvSipMlTestSupport.h.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvSipDialog.h"
#include "KvSipIncomingCall.h"
#include "KvRuntimeSupport.h"
#include "KvSipLlTestSupport.h"
#include "KvSipMlTestSupport.h"
#include "KvSipOutgoingCall.h"

namespace KvSipCallTest {

// Without the stack's default Contact for the test's length.
class NoDefaultContact {
public:
  NoDefaultContact() : m_pSaved(KvSipCall::m_ContactNameAddress) { KvSipCall::m_ContactNameAddress = nullptr; }
  ~NoDefaultContact() {
    if (KvSipCall::m_ContactNameAddress != nullptr) KvSipCall::m_ContactNameAddress->Release(true);
    KvSipCall::m_ContactNameAddress = m_pSaved;
  }
  NoDefaultContact(const NoDefaultContact&) = delete;
  NoDefaultContact& operator=(const NoDefaultContact&) = delete;

private:
  KvSipNameAddress* m_pSaved;
};

// The call manager of a test, and the dialogs of the test's calls, which
// end with the test: their transactions leave the transaction manager, and
// the dialogs and calls let go of each other.
class CallFixture : public KvSipMlTest::CallManagerFixture {
protected:
  void TearDown() override {
    for (const KvHandle<KvSipDialog>& dialog : m_Dialogs) {
      const KvHandle<KvSipTransaction> transaction = KvSipDialogTestAccess::initialTransaction(*dialog);
      if (!transaction.isNil()) KvSipTransactionManager::sRemoveTransaction(transaction);
      KvSipDialogTestAccess::terminate(*dialog);
      dialog->getCall()->removeDialog(dialog);
    }
    m_Dialogs.clear();
    CallManagerFixture::TearDown();
    if (m_bListening) KvSipLlTest::clearListenPoints();
  }
  void keep(const KvHandle<KvSipDialog>& dialog) {
    if (!dialog.isNil()) m_Dialogs.push_back(dialog);
  }
  // Requests leave from a loopback listen point of the test's own, which
  // goes with the test.
  void listenOnLoopback() {
    KvSipLlTest::clearListenPoints();
    m_bListening = true;
    const unsigned port = Quorvel::Testing::freeLoopbackPort();
    KvSipTransportLayer& layer = KvSipTransportLayer::sGetInstance();
    ASSERT_TRUE(layer.addListenPort(port, KvSocketImpl::UDP, KvSipLlTest::kLoopback));
    ASSERT_TRUE(layer.setSendingPortIP(port, KvSocketImpl::UDP, KvSipLlTest::kLoopback));
  }

private:
  std::vector<KvHandle<KvSipDialog>> m_Dialogs;
  bool m_bListening = false;
};

// A message as the recorded callbacks name it: the method of a request, the
// status of a response, "nil" for none.
inline std::string describe(const KvHandle<KvSipMessage>& message) {
  if (message.isNil()) return "nil";
  if (auto* response = dynamic_cast<KvSipResponse*>(message.get())) return std::to_string(response->getStatusCode());
  return static_cast<KvSipRequest*>(message.get())->getMethod();
}

// The callbacks a user saw, in order, as "name argument" texts; they come
// on the stack's threads.
class Recorder {
public:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Events.push_back(event);
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events;
  }
  std::size_t count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<std::size_t>(std::count(m_Events.begin(), m_Events.end(), event));
  }
  // Whether `event` has been seen `times` times within the bound.
  bool waitFor(const std::string& event, std::size_t times = 1,
               std::chrono::milliseconds bound = std::chrono::seconds(5)) const {
    return kvEventually([&] { return count(event) >= times; }, bound);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Events.clear();
  }

private:
  mutable std::mutex m_Mutex;
  std::vector<std::string> m_Events;
};

// Records every callback of an incoming call and does nothing else.
class RecordingIncomingUser : public KvSipIncomingCallinterface {
public:
  Recorder log;

  void called(Call, KvHandle<KvSipInviteMessage> m) override { log.add("called " + describe(m)); }
  void prack(Call, KvHandle<KvSipPrackMessage> m) override { log.add("prack " + describe(m)); }
  void callConfirmed(Call, KvHandle<KvSipAckMessage> m) override { log.add("callConfirmed " + describe(m)); }
  void terminated(Call, KvHandle<KvSipMessage> m) override { log.add("terminated " + describe(m)); }
  void unknownRequest(Call, KvHandle<KvSipServerTransaction>, KvHandle<KvSipRequest> m) override {
    log.add("unknownRequest " + describe(m));
  }
  void referRequest(Call, KvHandle<KvSipServerTransaction>, KvHandle<KvSipReferMessage> m) override {
    log.add("referRequest " + describe(m));
  }
  void referResponse(Call, KvHandle<KvSipResponse> m) override { log.add("referResponse " + describe(m)); }
  void notifyRequest(Call, KvHandle<KvSipServerTransaction>, KvHandle<KvSipNotifyMessage> m) override {
    log.add("notifyRequest " + describe(m));
  }
  void notifyResponse(Call, KvHandle<KvSipResponse> m) override { log.add("notifyResponse " + describe(m)); }
  void reinviteRequest(Call, KvHandle<KvSipInviteMessage> m) override { log.add("reinviteRequest " + describe(m)); }
  void reinviteCancel(Call, KvHandle<KvSipRequest> m) override { log.add("reinviteCancel " + describe(m)); }
  void reinviteResponse(Call, KvHandle<KvSipResponse> m) override { log.add("reinviteResponse " + describe(m)); }
  void reinviteAck(Call, KvHandle<KvSipAckMessage> m) override { log.add("reinviteAck " + describe(m)); }
  void reinviteTimeOut(Call, KvHandle<KvSipInviteMessage> m) override { log.add("reinviteTimeOut " + describe(m)); }
  void onSessionTimeOut(Call) override { log.add("onSessionTimeOut"); }
  void onSessionRefreshTime(Call) override { log.add("onSessionRefreshTime"); }
  void replacesDialog(Call, KvHandle<KvSipDialog>, KvHandle<KvSipDialog>, KvHandle<KvSipInviteMessage> m) override {
    log.add("replacesDialog " + describe(m));
  }
};

// Records every callback of an outgoing call and does nothing else; a
// `redirected` action runs inside redirect.
class RecordingOutgoingUser : public KvSipOutgoingCallinterface {
public:
  Recorder log;
  std::function<void(KvSipOutgoingCall&)> redirected;

  void reliableProvisionalResponse(Call, Dialog, KvHandle<KvSipResponse> m) override {
    log.add("reliableProvisionalResponse " + describe(m));
  }
  void provisionalResponse(Call, Dialog, KvHandle<KvSipResponse> m) override {
    log.add("provisionalResponse " + describe(m));
  }
  void failedToConnect(Call, Dialog, KvHandle<KvSipResponse> m) override { log.add("failedToConnect " + describe(m)); }
  void redirect(Call call, Dialog, KvHandle<KvSipResponse> m) override {
    log.add("redirect " + describe(m));
    if (redirected) redirected(*call);
  }
  void succeeded(Call, Dialog, KvHandle<KvSipResponse> m) override { log.add("succeeded " + describe(m)); }
  void dialogTerminated(Call, Dialog, KvHandle<KvSipMessage> m) override { log.add("dialogTerminated " + describe(m)); }
  void terminated(Call, KvHandle<KvSipMessage> m) override { log.add("terminated " + describe(m)); }
  void unknownRequest(Call, Dialog, KvHandle<KvSipServerTransaction>, KvHandle<KvSipRequest> m) override {
    log.add("unknownRequest " + describe(m));
  }
  void referRequest(Call, Dialog, KvHandle<KvSipServerTransaction>, KvHandle<KvSipReferMessage> m) override {
    log.add("referRequest " + describe(m));
  }
  void referResponse(Call, Dialog, KvHandle<KvSipResponse> m) override { log.add("referResponse " + describe(m)); }
  void notifyRequest(Call, Dialog, KvHandle<KvSipServerTransaction>, KvHandle<KvSipNotifyMessage> m) override {
    log.add("notifyRequest " + describe(m));
  }
  void notifyResponse(Call, Dialog, KvHandle<KvSipResponse> m) override { log.add("notifyResponse " + describe(m)); }
  void reinviteRequest(Call, Dialog, KvHandle<KvSipInviteMessage> m) override {
    log.add("reinviteRequest " + describe(m));
  }
  void reinviteCancel(Call, Dialog, KvHandle<KvSipRequest> m) override { log.add("reinviteCancel " + describe(m)); }
  void reinviteResponse(Call, Dialog, KvHandle<KvSipResponse> m) override {
    log.add("reinviteResponse " + describe(m));
  }
  void reinviteAck(Call, Dialog, KvHandle<KvSipAckMessage> m) override { log.add("reinviteAck " + describe(m)); }
  void reinviteTimeOut(Call, Dialog, KvHandle<KvSipInviteMessage> m) override {
    log.add("reinviteTimeOut " + describe(m));
  }
  void onSessionTimeOut(Call, Dialog) override { log.add("onSessionTimeOut"); }
  void onSessionRefreshTime(Call, Dialog) override { log.add("onSessionRefreshTime"); }
  void multipleResponse(Call, Dialog, KvHandle<KvSipResponse> m) override { log.add("multipleResponse " + describe(m)); }
  void replacesDialog(Call, Dialog, Dialog, KvHandle<KvSipInviteMessage> m) override {
    log.add("replacesDialog " + describe(m));
  }
};

// A request from the peer of a call: From tag "peer", To of the gateway.
inline std::string peerRequest(const std::string& method, const std::string& callId, const std::string& extra = "",
                               unsigned cseq = 1, const std::string& toTag = "") {
  return method + " sip:gw@127.0.0.1 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-" + method + "-" + callId + "\r\n"
         "From: <sip:peer@127.0.0.1>;tag=peer\r\n"
         "To: <sip:gw@127.0.0.1>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n"
         "Call-ID: " + callId + "\r\n"
         "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
         "Contact: <sip:peer@127.0.0.1:5999>\r\n"
         "Max-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// A response of the given status to a request of `method`.
inline KvHandle<KvSipResponse> responseTo(unsigned status, const std::string& method, const std::string& callId) {
  return new KvSipResponse(static_cast<int>(status), KvSipLlTest::request(peerRequest(method, callId)), nullptr,
                           nullptr, 0);
}

// Does nothing with what its transaction reports.
class SilentServerUser : public KvSipServerTransactionInterface {
public:
  void messageSent(const KvHandle<KvSipMessage>&, unsigned*, KvInetAddress*) override {}
  void messageReceived(const KvHandle<KvSipMessage>&) override {}
  void request(KvHandle<KvSipServerTransaction>, KvHandle<KvSipRequest>) override {}
};

}  // namespace KvSipCallTest
