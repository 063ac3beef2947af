// What the dialog behaviour tests share: a peer that writes SIP by hand on a
// loopback socket, a call that records what its dialogs report with the
// status codes and keeps the dialogs it is given, and a fixture with the
// call manager, the stack listening on the loopback and T1 scaled down.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "KvSipFromHeader.h"
#include "KvSipLlTestSupport.h"
#include "KvSipMlTestSupport.h"
#include "KvSipOutgoingCall.h"
#include "KvSipToHeader.h"

namespace KvSipDialogTest {

using namespace KvSipLlTest;

// The text of one header line ("Name: value"), without its line end; empty
// when the message has none.
inline std::string headerLine(const std::string& message, const std::string& name) {
  const std::string wanted = "\r\n" + name + ":";
  const std::size_t at = message.find(wanted);
  if (at == std::string::npos) return {};
  const std::size_t end = message.find("\r\n", at + 2);
  return message.substr(at + 2, end - at - 2);
}

// A header's value with the blanks after the colon removed.
inline std::string headerValue(const std::string& message, const std::string& name) {
  const std::string line = headerLine(message, name);
  if (line.empty()) return {};
  const std::size_t value = line.find_first_not_of(' ', name.size() + 1);
  return value == std::string::npos ? std::string() : line.substr(value);
}

// A parameter of a header ("tag", "branch"); empty when absent.
inline std::string headerParameter(const std::string& message, const std::string& name, const std::string& parameter) {
  const std::string line = headerLine(message, name);
  const std::size_t at = line.find(";" + parameter + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + parameter.size() + 2;
  const std::size_t end = line.find_first_of(";>, ", start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// sipp on the loopback with one of this folder's scenarios.
inline std::future<Quorvel::Testing::ChildResult> startDialogSipp(const std::string& scenario, unsigned port) {
  const std::filesystem::path ours =
      std::filesystem::relative(KVSIP_ML_SIPP_SCENARIOS, KVSIP_LL_SIPP_SCENARIOS) / scenario;
  return startSipp(ours.string(), false, port);
}

// A dialog's state, read as the stack threads that change it write it.
inline int stateOf(const KvHandle<KvSipDialog>& dialog) { return KvSipDialogTestAccess::lockedState(*dialog); }

inline unsigned cseqNumber(const std::string& message) {
  return static_cast<unsigned>(std::stoul(headerValue(message, "CSeq")));
}

// The far end: a socket of the test's own that writes SIP by hand and keeps
// everything the stack sends it. Over UDP one datagram is one message; over
// TCP it listens, takes each connection the stack makes and cuts the bytes
// into messages, and answers on the connection the last message came on.
class Peer {
public:
  explicit Peer(unsigned stackPort, bool tcp = false)
      : m_StackPort(stackPort), m_bTcp(tcp), m_Socket(tcp ? SOCK_STREAM : SOCK_DGRAM) {}
  ~Peer() {
    for (const Connection& connection : m_Connections) ::close(connection.fd);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  unsigned port() const { return m_Socket.port(); }
  std::string uri() const { return "sip:peer@127.0.0.1:" + std::to_string(port()); }
  std::string stackUri() const { return "sip:gw@127.0.0.1:" + std::to_string(m_StackPort); }
  std::string via() {
    return std::string("Via: SIP/2.0/") + (m_bTcp ? "TCP" : "UDP") + " 127.0.0.1:" + std::to_string(port()) +
           ";branch=z9hG4bK" + fresh() + "\r\n";
  }

  void send(const std::string& text) {
    if (!m_bTcp) {
      m_Socket.sendTo(m_StackPort, text);
    } else if (m_LastConnection < m_Connections.size()) {
      ::send(m_Connections[m_LastConnection].fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
  }

  // The next message whose first line starts with `start` and, when one is
  // given, whose CSeq number is `cseq` (others are kept too); empty when
  // none came within the bound.
  std::string await(const std::string& start, int boundMs = 2000, unsigned cseq = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
      const std::string text = next(deadline);
      if (text.empty()) return {};
      m_Received.push_back(text);
      if (text.rfind(start, 0) == 0 && (cseq == 0 || std::stoul(headerValue(text, "CSeq")) == cseq)) return text;
    }
  }
  // How many messages starting with `start` arrive within the window.
  unsigned count(const std::string& start, int windowMs) {
    unsigned seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = next(deadline);
      if (text.empty()) continue;
      m_Received.push_back(text);
      if (text.rfind(start, 0) == 0) ++seen;
    }
    return seen;
  }
  // Everything received so far, in order.
  const std::vector<std::string>& received() const { return m_Received; }
  // TCP: the connections taken so far, and the one (counted from 0) the last
  // message came on.
  std::size_t connections() const { return m_Connections.size(); }
  std::size_t lastConnection() const { return m_LastConnection; }

  // A request of the peer; `dialogTags` adds the To tag.
  std::string request(const std::string& method, const std::string& callId, unsigned cseq, const std::string& toTag,
                      const std::string& extra = "", const std::string& viaLine = "") {
    return method + " " + stackUri() + " SIP/2.0\r\n" + (viaLine.empty() ? via() : viaLine) + "Max-Forwards: 70\r\n" +
           "From: <" + uri() + ">;tag=" + m_Tag + "\r\n" + "To: <" + stackUri() + ">" +
           (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n" + "Call-ID: " + callId + "\r\n" +
           "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" + "Contact: <" + uri() + ">\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
  }
  // The peer's answer to a request the stack sent.
  std::string response(const std::string& request, unsigned code, const std::string& extra = "") const {
    std::string to = headerLine(request, "To");
    if (headerParameter(request, "To", "tag").empty()) to += ";tag=" + m_Tag;
    return "SIP/2.0 " + std::to_string(code) + " Peer\r\n" + headerLine(request, "Via") + "\r\n" +
           headerLine(request, "From") + "\r\n" + to + "\r\n" + headerLine(request, "Call-ID") + "\r\n" +
           headerLine(request, "CSeq") + "\r\n" + "Contact: <" + uri() + ">\r\n" + extra + "Content-Length: 0\r\n\r\n";
  }
  const std::string& tag() const { return m_Tag; }
  void setTag(const std::string& tag) { m_Tag = tag; }

private:
  struct Connection {
    int fd;
    std::string bytes;  // read, not yet a whole message
  };

  static int leftUntil(std::chrono::steady_clock::time_point deadline) {
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
  }

  // One whole message, or empty at the deadline.
  std::string next(std::chrono::steady_clock::time_point deadline) {
    if (!m_bTcp) return m_Socket.receive(std::max(leftUntil(deadline), 1));
    for (;;) {
      if (std::string whole = takeWhole(); !whole.empty()) return whole;
      std::vector<pollfd> ready{{m_Socket.fd(), POLLIN, 0}};
      for (const Connection& connection : m_Connections) ready.push_back({connection.fd, POLLIN, 0});
      if (::poll(ready.data(), ready.size(), leftUntil(deadline)) <= 0) return {};
      if ((ready[0].revents & POLLIN) != 0) m_Connections.push_back({::accept(m_Socket.fd(), nullptr, nullptr), {}});
      for (std::size_t i = 1; i < ready.size(); ++i) {
        if (ready[i].revents == 0) continue;
        char buffer[8192];
        const ssize_t got = ::recv(m_Connections[i - 1].fd, buffer, sizeof buffer, 0);
        if (got > 0) m_Connections[i - 1].bytes.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  // A whole message at the front of a connection's bytes, taken off them.
  std::string takeWhole() {
    for (std::size_t i = 0; i < m_Connections.size(); ++i) {
      std::string& bytes = m_Connections[i].bytes;
      const std::size_t end = bytes.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const std::string length = headerValue(bytes.substr(0, end + 2), "Content-Length");
      const std::size_t size = end + 4 + (length.empty() ? 0 : std::stoul(length));
      if (bytes.size() < size) continue;
      std::string whole = bytes.substr(0, size);
      bytes.erase(0, size);
      m_LastConnection = i;
      return whole;
    }
    return {};
  }

  // Branches never repeat within the process: the stack keeps ended
  // transactions a while, and a later peer may get the same port, so a
  // per-peer count would make its request a "retransmission" of an old one.
  std::string fresh() { return std::to_string(port()) + "-" + std::to_string(++s_Counter); }

  unsigned m_StackPort;
  bool m_bTcp;
  PlainSocket m_Socket;
  std::vector<Connection> m_Connections;
  std::size_t m_LastConnection = 0;
  std::string m_Tag = "peer";
  inline static std::atomic<unsigned> s_Counter{0};
  std::vector<std::string> m_Received;
};

// The recording call of the call tests, which also tells the status codes
// of responses, keeps the dialogs it is given and can wait for an event.
class RecordingCall : public KvSipMlTest::RecordingCall {
public:
  RecordingCall(KvHandle<KvSipNameAddress> local, const std::string& callId) : KvSipMlTest::RecordingCall(local) {
    setCallId(callId.c_str());
  }

  void onReinviteResponse(KvHandle<KvSipDialog>, KvHandle<KvSipResponse> response) override {
    record("onReinviteResponse " + std::to_string(response->getStatusCode()));
  }
  void onByeResponse(KvHandle<KvSipDialog>, KvHandle<KvSipResponse> response) override {
    record("onByeResponse " + std::to_string(response->getStatusCode()));
  }
  void onUnknownResponse(KvHandle<KvSipDialog>, KvHandle<KvSipResponse> response) override {
    record("onUnknownResponse " + std::to_string(response->getStatusCode()));
  }
  void onUnknownRequest(KvHandle<KvSipDialog>, KvHandle<KvSipServerTransaction>,
                        KvHandle<KvSipRequest> request) override {
    record(std::string("onUnknownRequest ") + request->getMethod());
  }
  void addDialog(KvHandle<KvSipDialog> dialog) override {
    record("addDialog");
    std::lock_guard<std::mutex> lock(m_DialogsMutex);
    m_Dialogs.push_back(dialog);
  }

  bool waitFor(const std::string& name, std::chrono::milliseconds bound = std::chrono::seconds(3)) {
    return kvEventually(
        [&] {
          const std::vector<std::string> seen = events();
          return std::find(seen.begin(), seen.end(), name) != seen.end();
        },
        bound);
  }
  std::vector<KvHandle<KvSipDialog>> dialogs() {
    std::lock_guard<std::mutex> lock(m_DialogsMutex);
    return m_Dialogs;
  }
  // Drops the dialogs, which hold the call.
  void release() {
    std::lock_guard<std::mutex> lock(m_DialogsMutex);
    m_Dialogs.clear();
  }

private:
  std::mutex m_DialogsMutex;
  std::vector<KvHandle<KvSipDialog>> m_Dialogs;
};

// The user of an outgoing call: the defaults, and whether the call ended.
class OutgoingUser : public KvSipOutgoingCallinterface {
public:
  void terminated(Call, KvHandle<KvSipMessage>) override { m_Terminated = true; }
  std::atomic<bool> m_Terminated{false};
};

// The stack on a loopback port with T1 scaled down, a peer, and a call.
class DialogFixture : public KvSipMlTest::CallManagerFixture {
protected:
  void SetUp() override {
    KvSipMlTest::CallManagerFixture::SetUp();
    clearListenPoints();
    m_StackPort = Quorvel::Testing::freeLoopbackPort();
    ASSERT_TRUE(layer().addListenPort(m_StackPort, KvSocketImpl::UDP, kLoopback));
    ASSERT_TRUE(layer().setSendingPortIP(m_StackPort, KvSocketImpl::UDP, kLoopback));
    m_Peer = std::make_unique<Peer>(m_StackPort);
    KvSipDialog::sSetMinSessionTimer(20);
    KvSipDialog::sSupportTimer(false);
  }
  void TearDown() override {
    if (!m_Call.isNil()) m_Call->release();
    KvSipDialog::sSetMinSessionTimer(20);
    KvSipDialog::sSupportTimer(false);
    clearListenPoints();
    KvSipMlTest::CallManagerFixture::TearDown();
  }
  static KvSipTransportLayer& layer() { return KvSipTransportLayer::sGetInstance(); }

  std::string newCallId() { return "dialog-" + std::to_string(m_StackPort) + "-" + std::to_string(++m_Calls); }

  // A dialog answering the peer's INVITE, with the INVITE delivered; the
  // INVITE's extra header lines go before Content-Length.
  KvHandle<KvSipDialog> called(const std::string& extra = "", unsigned cseq = 1) {
    m_CallId = newCallId();
    m_InviteText = m_Peer->request("INVITE", m_CallId, cseq, "", extra);
    KvHandle<KvSipInviteMessage> invite(parse(m_InviteText));
    m_Call = new RecordingCall(invite->getToHeader()->getNameAddress(), m_CallId);
    invite->getToHeader()->setTag(m_Call->getLocalTag());
    KvHandle<KvSipDialog> dialog = KvSipDialogTestAccess::incoming(m_Call.get(), invite);
    // What the call manager's transaction factory and the transaction do
    // with a new INVITE.
    KvSipDialogTestAccess::initialTransaction(*dialog)->onNotification({}, KvHandle<KvObject>(invite));
    return dialog;
  }
  // The same, answered 200 and acknowledged: a confirmed dialog.
  KvHandle<KvSipDialog> confirmedIncoming(unsigned cseq = 1) {
    KvHandle<KvSipDialog> dialog = called("", cseq);
    dialog->sendResponse(KvHandle<KvSipResponse>());
    const std::string ok = m_Peer->await("SIP/2.0 200");
    m_Peer->send(m_Peer->request("ACK", m_CallId, cseq, headerParameter(ok, "To", "tag")));
    EXPECT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_ACTIVE; }));
    // A repeat of the 200 may have been on its way.
    m_Peer->count("SIP/2.0 200", 50);
    return dialog;
  }
  // An INVITE of this side to the peer (or another target), on a new
  // Call-ID.
  KvHandle<KvSipInviteMessage> newInvite(const std::string& target) {
    m_CallId = newCallId();
    return KvHandle<KvSipInviteMessage>(parse(
        "INVITE " + target + " SIP/2.0\r\nFrom: <" + m_Peer->stackUri() + ">\r\nTo: <" + target + ">\r\nCall-ID: " +
        m_CallId + "\r\nCSeq: 1 INVITE\r\nContact: <" + m_Peer->stackUri() + ">\r\nContent-Length: 0\r\n\r\n"));
  }
  // A dialog of the recording call calling the peer; the INVITE as the peer
  // got it is kept.
  KvHandle<KvSipDialog> calling(const std::string& target = "") {
    KvHandle<KvSipInviteMessage> invite = newInvite(target.empty() ? m_Peer->uri() : target);
    m_Call = new RecordingCall(invite->getFromHeader()->getNameAddress(), m_CallId);
    invite->getFromHeader()->setTag(m_Call->getLocalTag());
    KvHandle<KvSipDialog> dialog = KvSipDialogTestAccess::outgoing(m_Call.get(), invite);
    KvSipDialogTestAccess::sendInitialRequest(*dialog);
    if (target.empty()) m_InviteText = m_Peer->await("INVITE ");
    return dialog;
  }
  // The same on an outgoing call, where the dialog acts as the calling side.
  KvHandle<KvSipDialog> callingOut() {
    m_OutgoingUser = new OutgoingUser;
    m_OutgoingCall = KvSipOutgoingCall::sCall(newInvite(m_Peer->uri()), m_OutgoingUser.get(), nullptr);
    m_InviteText = m_Peer->await("INVITE ");
    return m_OutgoingCall->getDialog().front();
  }
  // The peer answers what the dialog of the outgoing call left pending
  // (INVITE, CANCEL, BYE), so that the dialog ends and the call, which it
  // holds and which holds it, goes with it.
  void endOutgoing(const KvHandle<KvSipDialog>& dialog) {
    bool inviteOpen =
        (stateOf(dialog) & (KvSipDialog::KV_INVITING | KvSipDialog::KV_PROCEEDING | KvSipDialog::KV_PROCEEDED)) != 0;
    const std::vector<std::string> received = m_Peer->received();
    for (const std::string& message : received) {
      const bool cancel = message.rfind("CANCEL ", 0) == 0;
      if (cancel || message.rfind("BYE ", 0) == 0) m_Peer->send(m_Peer->response(message, 200));
      inviteOpen = inviteOpen || cancel;
    }
    if (inviteOpen) m_Peer->send(m_Peer->response(m_InviteText, 487));
    // The call's last word: after it, no stack thread is busy with the call.
    EXPECT_TRUE(kvEventually([&] { return m_OutgoingUser->m_Terminated.load(); }));
    EXPECT_EQ(KvSipDialog::KV_ENDED, stateOf(dialog));
    m_OutgoingCall = nullptr;
  }
  // The same, answered 200 by the peer and acknowledged by the dialog.
  KvHandle<KvSipDialog> confirmedOutgoing() {
    KvHandle<KvSipDialog> dialog = calling();
    m_Peer->send(m_Peer->response(m_InviteText, 200));
    EXPECT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_SUCCEEDED; }));
    dialog->ack({});
    EXPECT_FALSE(m_Peer->await("ACK ").empty());
    return dialog;
  }
  // The call's local tag, as the peer's requests name it.
  std::string localTag() const { return m_Call->getLocalTag().c_str(); }

  unsigned m_StackPort = 0;
  std::unique_ptr<Peer> m_Peer;
  KvHandle<RecordingCall> m_Call;
  KvHandle<KvSipOutgoingCall> m_OutgoingCall;
  KvHandle<OutgoingUser> m_OutgoingUser;
  std::string m_CallId;
  std::string m_InviteText;
  unsigned m_Calls = 0;
  ScaledTimers m_Timers{20, 160};
};

}  // namespace KvSipDialogTest
