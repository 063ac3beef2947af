// Client transactions against a silent socket and against sipp, with the
// timers scaled down.
#include <algorithm>
#include <map>
#include <thread>

#include <quorvel-testing/CapturingAppender.h>

#include "KvMonitorThread.h"
#include "KvSipLlTestSupport.h"
#include "KvSipMaxForwardsHeader.h"
#include "KvSipRSeqHeader.h"
#include "KvSipRouteHeader.h"
#include "KvSipSupportedHeader.h"

using namespace KvSipLlTest;
using Quorvel::Testing::LogCapture;

namespace {

// The stack's scheduler reads the system clock and fires a timer that is
// due within a millisecond, so a time-out may come a little before its
// exact time on the test's steady clock: half a T1 of slack still tells
// Timer B/F from every retransmission interval.
std::chrono::milliseconds atLeast(unsigned t1Ms, unsigned multiple) {
  return std::chrono::milliseconds(t1Ms * multiple - t1Ms / 2);
}

std::string text(const KvHandle<KvByteArray>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
}

class KvSipClientTransactionTest : public LoopbackListenTest {
protected:
  void SetUp() override {
    LoopbackListenTest::SetUp();
    KvSipTransactionManager::sGetInstance().setStrayInterface(m_Stray);
  }
  static unsigned clientTransactions() { return KvSipTransactionManager::sGetInstance().getClientTransactionMapSize(); }

  KvHandle<KvSipClientTransaction> start(const std::string& method, unsigned peerPort, const std::string& extra = "",
                                         const std::string& callId = "call-1") {
    const std::string uri = "sip:peer@127.0.0.1:" + std::to_string(peerPort);
    KvHandle<KvSipClientTransaction> transaction(
        new KvSipClientTransaction(request(requestText(method, uri, extra, callId)), m_User.get()));
    transaction->sendRequest(nullptr, nullptr);
    return transaction;
  }

  KvHandle<RecordingClient> m_User{new RecordingClient};
  KvHandle<RecordingStray> m_Stray{new RecordingStray};
};

TEST_F(KvSipClientTransactionTest, AnInviteToASilentPeerIsSentSevenTimesThenTimesOut) {
  ScaledTimers timers(10, 40);
  PlainSocket silent(SOCK_DGRAM);
  const unsigned before = clientTransactions();
  start("INVITE", silent.port(), "", "silent");
  ASSERT_TRUE(m_User->waitForEvent("timeOut"));
  unsigned received = 0;
  while (!silent.receive(100).empty()) ++received;
  EXPECT_EQ(7u, received);
  EXPECT_EQ(7u, m_User->sent().size());
  EXPECT_EQ(before, clientTransactions());
}

TEST_F(KvSipClientTransactionTest, ANonInviteIntervalIsCappedAtT2) {
  ScaledTimers timers(30, 40);
  PlainSocket silent(SOCK_DGRAM);
  KvHandle<KvSipClientTransaction> transaction = start("OPTIONS", silent.port(), "", "capped");
  std::vector<unsigned> intervals;
  for (unsigned sent = 1; intervals.size() < 3;) {
    if (!kvEventually([&] { return m_User->sent().size() > sent; })) break;
    sent = static_cast<unsigned>(m_User->sent().size());
    intervals.push_back(transaction->getRetransmissionInterval());
  }
  EXPECT_EQ((std::vector<unsigned>{60, 40, 40}), intervals);
  EXPECT_TRUE(m_User->waitForEvent("timeOut"));
}

TEST_F(KvSipClientTransactionTest, ABranchWithoutTheCookieKeysByTheMessage) {
  const std::string text = requestText("OPTIONS", "sip:bob@127.0.0.1", "Via: SIP/2.0/UDP 127.0.0.1;branch=plain\r\n");
  KvHandle<KvSipMessage> message = parse(text);
  EXPECT_EQ(kvText(message->createKey()), kvText(KvSipTransactionManager::sTransactionKey(message)));
  KvHandle<KvSipMessage> cookie =
      parse(requestText("OPTIONS", "sip:bob@127.0.0.1", "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKabc\r\n"));
  EXPECT_EQ("abc", kvText(KvSipTransactionManager::sTransactionKey(cookie)));
  EXPECT_EQ("SIP message has no Via header",
            kvThrown([] { KvSipTransactionManager::sTransactionKey(parse(requestText("OPTIONS", "sip:b@127.0.0.1"))); }));
}

// A response reaches the transaction of its branch and CSeq method: an
// INVITE and its CANCEL share the branch; a branch without the cookie is
// matched on the message; another branch is a stray.
TEST_F(KvSipClientTransactionTest, AResponseReachesTheTransactionOfItsBranchAndMethod) {
  struct Row {
    const char* branch;
    const char* responseBranch;
    const char* method;
    const char* heardBy;
  };
  const Row rows[] = {
      {"z9hG4bKk1", "z9hG4bKk1", "INVITE", "INVITE"},     {"z9hG4bKk2", "z9hG4bKk2", "CANCEL", "CANCEL"},
      {"plain3", "plain3", "INVITE", "INVITE"},           {"plain4", "plain4", "CANCEL", "CANCEL"},
      {"z9hG4bKk5", "z9hG4bKother", "INVITE", "stray"},   {"z9hG4bKk6", "z9hG4bKk6x", "CANCEL", "stray"},
  };
  PlainSocket silent(SOCK_DGRAM);
  PlainSocket peer(SOCK_DGRAM);
  const std::string uri = "sip:peer@127.0.0.1:" + std::to_string(silent.port());
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.branch) + " " + row.method);
    const std::string callId = std::string("routed-") + row.branch;
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_Port) + ";branch=";
    std::map<std::string, KvHandle<RecordingClient>> users;
    std::vector<KvHandle<KvSipClientTransaction>> transactions;
    for (const char* method : {"INVITE", "CANCEL"}) {
      users[method] = new RecordingClient;
      const KvHandle<KvSipRequest> sent = request(requestText(method, uri, via + row.branch + "\r\n", callId));
      transactions.emplace_back(new KvSipClientTransaction(sent, users[method].get()));
      transactions.back()->sendRequest(nullptr, nullptr);
    }
    const std::size_t strays = m_Stray->responses();
    const bool invite = std::string(row.method) == "INVITE";
    peer.sendTo(m_Port, std::string("SIP/2.0 ") + (invite ? "180 Ringing" : "200 OK") + "\r\n" + via +
                            row.responseBranch + "\r\nFrom: <sip:gw@127.0.0.1>;tag=gw\r\nTo: <" + uri +
                            ">;tag=peer\r\nCall-ID: " + callId + "\r\nCSeq: 1 " + row.method +
                            "\r\nContent-Length: 0\r\n\r\n");
    const std::string heard = invite ? "provisional 180" : "final 200";
    if (std::string(row.heardBy) == "stray") {
      EXPECT_TRUE(kvEventually([&] { return m_Stray->responses() > strays; }));
    } else {
      EXPECT_TRUE(users[row.heardBy]->waitForEvent(heard));
    }
    for (const auto& [method, user] : users) {
      if (method != row.heardBy) EXPECT_TRUE(user->events().empty()) << method;
    }
    for (const KvHandle<KvSipClientTransaction>& transaction : transactions)
      KvSipTransactionManager::sRemoveTransaction(transaction);
  }
}

TEST_F(KvSipClientTransactionTest, OptionTagsGoIntoEveryRequestButPrack) {
  KvSipTransactionManager::sGetInstance().setOptionsTag("timer");
  KvHandle<KvSipClientTransaction> invite(
      new KvSipClientTransaction(request(requestText("INVITE", "sip:b@127.0.0.1", "", "tags-1")), nullptr));
  KvHandle<KvSipClientTransaction> prack(
      new KvSipClientTransaction(request(requestText("PRACK", "sip:b@127.0.0.1", "", "tags-2")), nullptr));
  EXPECT_TRUE(invite->getRequest()->isSupported("timer"));
  EXPECT_TRUE(prack->getRequest()->getHeader(KvSipSupportedHeader::sToken).isNil());
  EXPECT_FALSE(invite->getRequest()->getHeader("Max-Forwards").isNil());
  KvSipTransactionManager::sRemoveTransaction(invite);
  KvSipTransactionManager::sRemoveTransaction(prack);
}

TEST_F(KvSipClientTransactionTest, TheStoredFormRestoresTheTransaction) {
  KvHandle<KvSipClientTransaction> original(
      new KvSipClientTransaction(request(requestText("INVITE", "sip:b@127.0.0.1", "", "stored")), nullptr));
  KvHandle<KvByteArrayOutputStream> stored(new KvByteArrayOutputStream(0));
  original->serialize(*stored);
  EXPECT_EQ("Transaction already exists", kvThrown([&] {
              const KvHandle<KvByteArray> bytes = stored->toByteArray();
              KvByteArrayInputStream in(bytes.get(), 0, bytes->length());
              KvSipClientTransaction::sCreateFrom(in, nullptr);
            }));
  KvSipTransactionManager::sRemoveTransaction(original);
  const KvHandle<KvByteArray> bytes = stored->toByteArray();
  KvByteArrayInputStream in(bytes.get(), 0, bytes->length());
  KvHandle<KvSipClientTransaction> restored = KvSipClientTransaction::sCreateFrom(in, nullptr);
  EXPECT_EQ(original->getState(), restored->getState());
  EXPECT_EQ(wire(*original->getRequest()), wire(*restored->getRequest()));
  KvHandle<KvByteArrayOutputStream> again(new KvByteArrayOutputStream(0));
  restored->serialize(*again);
  EXPECT_EQ(text(bytes), text(again->toByteArray()));
  KvSipTransactionManager::sRemoveTransaction(restored);
}

// A peer socket that answers the INVITE it heard.
class KvSipAnsweringPeer {
public:
  explicit KvSipAnsweringPeer(unsigned stackPort) : m_StackPort(stackPort) {}
  unsigned port() const { return m_Peer.port(); }
  bool heardRequest() {
    const std::string heard = m_Peer.receive();
    if (!heard.empty()) m_Request = request(heard);
    return !m_Request.isNil();
  }
  // The next message the peer hears, whole; empty when none came in time.
  std::string hear(int boundMs = 2000) { return m_Peer.receive(boundMs); }
  void answer(unsigned code, bool withRSeq = false) {
    KvHandle<KvSipResponse> response(new KvSipResponse(code, m_Request, nullptr, nullptr, 0));
    if (withRSeq) response->addHeader(new KvSipRSeqHeader(++m_RSeq), false);
    m_Peer.sendTo(m_StackPort, wire(*response));
  }
  // Answers a request heard after the first (a CANCEL).
  void answer(const std::string& heard, unsigned code) {
    KvHandle<KvSipResponse> response(new KvSipResponse(code, request(heard), nullptr, nullptr, 0));
    m_Peer.sendTo(m_StackPort, wire(*response));
  }

private:
  PlainSocket m_Peer{SOCK_DGRAM};
  unsigned m_StackPort;
  KvHandle<KvSipRequest> m_Request;
  unsigned m_RSeq = 0;
};

TEST_F(KvSipClientTransactionTest, AProvisionalResponseIsReliableAbove100WithRSeq) {
  ScaledSetting timerC(KvSipTransactionManager::m_TimerC, 300);
  KvSipAnsweringPeer peer(m_Port);
  start("INVITE", peer.port(), "", "reliable");
  ASSERT_TRUE(peer.heardRequest());
  const struct {
    unsigned code;
    bool withRSeq;
    const char* event;
  } cases[] = {{100, true, "provisional 100"}, {183, false, "provisional 183"}, {183, true, "reliable 183"}};
  for (const auto& c : cases) {
    const std::size_t before = m_User->events().size();
    peer.answer(c.code, c.withRSeq);
    ASSERT_TRUE(kvEventually([&] { return m_User->events().size() > before; })) << c.event;
    EXPECT_EQ(c.event, m_User->events().back());
  }
  EXPECT_TRUE(m_User->waitForEvent("timeOut")) << "Timer C ends it";
}

// Raised by the stack's own scheduler once its delay has passed.
class SchedulerMark : public KvObserver {
public:
  void onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) override { m_Reached = true; }
  bool reached() const { return m_Reached.load(); }

private:
  std::atomic<bool> m_Reached{false};
};

TEST_F(KvSipClientTransactionTest, EachProvisionalResponseRestartsTimerC) {
  // Half of Timer C is the room the second 180 has to reach the stack in
  // before a timer left from the first would fire: a second is more than
  // a loaded machine's scheduling takes.
  constexpr auto kTimerC = std::chrono::milliseconds(2000);
  ScaledSetting timerC(KvSipTransactionManager::m_TimerC, static_cast<unsigned>(kTimerC.count()));
  KvSipAnsweringPeer peer(m_Port);
  start("INVITE", peer.port(), "", "timer-c");
  ASSERT_TRUE(peer.heardRequest());
  peer.answer(180);
  ASSERT_TRUE(m_User->waitForEvent("provisional 180"));
  // The peer rings again once half of Timer C has passed on the stack's
  // clock, so a timer left from the first 180 would end the call early.
  KvHandle<SchedulerMark> half(new SchedulerMark);
  KvMonitorThread::sMonitorTime(static_cast<unsigned>(kTimerC.count() / 2), half.get(), nullptr);
  ASSERT_TRUE(kvEventually([&] { return half->reached(); }));
  const auto second = std::chrono::steady_clock::now();
  peer.answer(180);
  ASSERT_TRUE(m_User->waitForEvent("timeOut", 4 * kTimerC));
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ((std::vector<std::string>{"provisional 180", "provisional 180", "timeOut"}), m_User->events());
  // A timer left from the first 180 would end the call about half of Timer
  // C after the second. The stack's timers run on the wall clock, which a
  // machine's time keeping may move a few milliseconds against this one.
  EXPECT_GT(ended - second, kTimerC * 3 / 4) << "Timer C restarts at the last 180";
}

// At the product's own lifetime and Timer C (180 s each) and the wheel's
// own tick, the final response lets the user (a dialog and its call) go at
// once, and once off the wheel no timer holds the transaction.
TEST_F(KvSipClientTransactionTest, TheFinalResponseLetsTheUserGo) {
  ScaledTimers timers(20, 160);
  ScaledSetting lifetime(KvSipTransactionManager::m_Lifetime, 180000);
  ScaledSetting timerC(KvSipTransactionManager::m_TimerC, 180000);
  const struct {
    const char* method;
    std::vector<unsigned> answers;
  } cases[] = {{"INVITE", {180, 200}}, {"INVITE", {100, 183, 486}}, {"OPTIONS", {200}}};
  std::vector<KvHandle<KvSipClientTransaction>> finished;
  for (const auto& c : cases) {
    const std::string callId = std::string("let-go-") + c.method + "-" + std::to_string(c.answers.back());
    SCOPED_TRACE(callId);
    const KvLiveCount alive = std::make_shared<std::atomic<int>>(0);
    KvHandle<CountedUser<RecordingClient>> user(new CountedUser<RecordingClient>(alive));
    KvSipAnsweringPeer peer(m_Port);
    KvHandle<KvSipClientTransaction> transaction(new KvSipClientTransaction(
        request(requestText(c.method, "sip:peer@127.0.0.1:" + std::to_string(peer.port()), "", callId)), user.get()));
    transaction->sendRequest(nullptr, nullptr);
    ASSERT_TRUE(peer.heardRequest());
    for (unsigned code : c.answers) peer.answer(code);
    ASSERT_TRUE(user->waitForEvent("final " + std::to_string(c.answers.back())));
    user = nullptr;
    EXPECT_TRUE(kvEventually([&] { return alive->load() == 0; }));
    finished.push_back(transaction);
  }
  // Only the test's own handles are left once the wheel let them go.
  EXPECT_TRUE(turnTheWheelUntil([&] {
    return std::all_of(finished.begin(), finished.end(), [](const auto& t) { return t->getRefCount() == 1; });
  }));
}

// Timer B (INVITE) and F (non-INVITE) end a request left unanswered over
// TCP after 64*T1, without a retransmission; the lifetime timer is off.
TEST_F(KvSipClientTransactionTest, OverTcpTimerBOrFEndsAnUnansweredRequest) {
  ScaledTimers timers(10, 40);
  ASSERT_TRUE(layer().addListenPort(m_Port, KvSocketImpl::KV_TCP, kLoopback));
  for (const char* method : {"INVITE", "BYE"}) {
    SCOPED_TRACE(method);
    KvHandle<RecordingClient> user = new RecordingClient;
    PlainSocket silent(SOCK_STREAM);
    const unsigned before = clientTransactions();
    const auto sent = std::chrono::steady_clock::now();
    KvHandle<KvSipClientTransaction> transaction(new KvSipClientTransaction(
        request(requestText(method, "sip:peer@127.0.0.1:" + std::to_string(silent.port()) + ";transport=tcp", "",
                            std::string("tcp-") + method)),
        user.get()));
    transaction->sendRequest(nullptr, nullptr);
    EXPECT_STREQ("TCP", transaction->getRequest()->getViaHeader()->getTransport());
    ASSERT_TRUE(user->waitForEvent("timeOut"));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, atLeast(10, 64));
    EXPECT_EQ(1u, user->sent().size()) << "no retransmission over TCP";
    EXPECT_EQ(before, clientTransactions());
  }
}

// Timer E goes on after a provisional response, at T2, and Timer F ends the
// transaction 64*T1 after the request: a lost BYE is sent again, and the
// user hears of the time-out.
TEST_F(KvSipClientTransactionTest, ANonInviteOverUdpIsRetransmittedAfterA1xxUntilTimerF) {
  ScaledTimers timers(20, 80);
  KvSipAnsweringPeer peer(m_Port);
  const unsigned before = clientTransactions();
  const auto sent = std::chrono::steady_clock::now();
  KvHandle<KvSipClientTransaction> bye = start("BYE", peer.port(), "", "lost-bye");
  ASSERT_TRUE(peer.heardRequest());
  peer.answer(100);
  ASSERT_TRUE(m_User->waitForEvent("provisional 100"));
  const std::size_t atTheProvisional = m_User->sent().size();
  EXPECT_TRUE(kvEventually([&] { return m_User->sent().size() >= atTheProvisional + 2; }))
      << "no retransmission after the 100";
  ASSERT_TRUE(m_User->waitForEvent("timeOut"));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, atLeast(20, 64));
  EXPECT_EQ(80u, bye->getRetransmissionInterval()) << "at T2 once proceeding";
  EXPECT_EQ(before, clientTransactions());
}

class KvSipClientPeerTest : public KvSipClientTransactionTest {
protected:
  void SetUp() override {
    if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    KvSipClientTransactionTest::SetUp();
    m_SippPort = Quorvel::Testing::freeLoopbackPort();
  }
  std::future<Quorvel::Testing::ChildResult> sipp(const char* scenario, const std::vector<std::string>& options = {}) {
    auto run = startSipp(scenario, false, m_SippPort, "", options);
    EXPECT_TRUE(sippListens(m_SippPort, false));
    return run;
  }
  unsigned m_SippPort = 0;
};

TEST_F(KvSipClientPeerTest, A486GetsOneAckAndTheWheelRemovesTheTransaction) {
  // Neither side retransmits on a slow machine: one INVITE, one 486, one ACK.
  ScaledTimers timers(2000, 4000, 20);
  auto peer = sipp("busy_uas.xml", {"-nr"});
  const std::string route = "Route: <sip:127.0.0.1:" + std::to_string(m_SippPort) + ";lr>\r\n";
  const unsigned before = clientTransactions();
  KvHandle<KvSipClientTransaction> invite = start("INVITE", m_SippPort, route, "busy");
  ASSERT_TRUE(m_User->waitForEvent("final 486"));
  const auto answered = std::chrono::steady_clock::now();
  const auto result = peer.get();
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
  const KvHandle<KvSipAckMessage> ack = invite->getAck();
  ASSERT_FALSE(ack.isNil());
  EXPECT_EQ(2u, m_User->sent().size());
  EXPECT_EQ(kvText(invite->getRequest()->getViaHeader()->getBranch()), kvText(ack->getViaHeader()->getBranch()));
  EXPECT_EQ(kvText(invite->getRequest()->getURI()->getString()), kvText(ack->getURI()->getString()));
  EXPECT_FALSE(ack->getHeader(KvSipRouteHeader::sToken).isNil());
  EXPECT_EQ(before + 1, clientTransactions());
  ASSERT_TRUE(kvEventually([&] { return clientTransactions() <= before; }));
  const auto kept = std::chrono::steady_clock::now() - answered;
  EXPECT_GE(kept, std::chrono::milliseconds(15 * 20));
}

// sipp sends its 180 and its 200 back to back, over UDP then over TCP: each
// call's user hears them in that order.
TEST_F(KvSipClientPeerTest, ARingingAndAnAnswerSentBackToBackArriveInOrder) {
  constexpr unsigned kCalls = 20;
  ASSERT_TRUE(layer().addListenPort(m_Port, KvSocketImpl::KV_TCP, kLoopback));
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP" : "UDP");
    const unsigned port = Quorvel::Testing::freeLoopbackPort();
    auto peer = startSipp("ring_answer_uas.xml", tcp, port, "", {"-m", std::to_string(kCalls)});
    ASSERT_TRUE(sippListens(port, tcp));
    const std::string uri = "sip:peer@127.0.0.1:" + std::to_string(port) + (tcp ? ";transport=tcp" : "");
    for (unsigned i = 0; i < kCalls; ++i) {
      KvHandle<RecordingClient> user = new RecordingClient;
      KvHandle<KvSipClientTransaction> invite(new KvSipClientTransaction(
          request(requestText("INVITE", uri, "", "back-to-back-" + std::to_string(tcp) + "-" + std::to_string(i))),
          user.get()));
      invite->sendRequest(nullptr, nullptr);
      ASSERT_TRUE(user->waitForEvent("final 200"));
      EXPECT_EQ((std::vector<std::string>{"provisional 180", "final 200"}), user->events()) << "call " << i;
    }
    const auto result = peer.get();
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
  }
}

TEST_F(KvSipClientPeerTest, OverTcpA486IsAcknowledgedAndTheTransactionLeavesAtOnce) {
  ASSERT_TRUE(layer().addListenPort(m_Port, KvSocketImpl::KV_TCP, kLoopback));
  auto peer = startSipp("busy_uas.xml", true, m_SippPort);
  ASSERT_TRUE(sippListens(m_SippPort, true));
  const unsigned before = clientTransactions();
  KvHandle<KvSipClientTransaction> invite(new KvSipClientTransaction(
      request(requestText("INVITE", "sip:peer@127.0.0.1:" + std::to_string(m_SippPort) + ";transport=tcp", "", "busy-tcp")),
      m_User.get()));
  invite->sendRequest(nullptr, nullptr);
  ASSERT_TRUE(m_User->waitForEvent("final 486"));
  EXPECT_EQ(before, clientTransactions());
  const auto result = peer.get();
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
  const std::vector<KvHandle<KvSipMessage>> sent = m_User->sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_STREQ("ACK", KvHandle<KvSipRequest>(sent.back())->getMethod());
  EXPECT_FALSE(invite->getConnection().isNil()) << "the ACK went on the INVITE's connection";
}

TEST_F(KvSipClientPeerTest, A200RemovesTheTransactionAndItsRepeatIsAStray) {
  auto peer = sipp("answer_uas.xml");
  const unsigned before = clientTransactions();
  LogCapture log("quorvel.sip.message.stray");
  KvHandle<KvSipClientTransaction> invite = start("INVITE", m_SippPort, "", "answered");
  ASSERT_TRUE(m_User->waitForEvent("final 200"));
  EXPECT_EQ(before, clientTransactions());
  EXPECT_TRUE(kvEventually([&] { return m_Stray->responses() > 0; }));
  const std::vector<std::string> lines = log.messages(Quorvel::INFO);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(0u, lines.front().rfind("RECEIVED SIP MESSAGE (STRAY):\nSIP/2.0 200 OK\n", 0)) << lines.front();
  // The dialog's part: the ACK of the 200 ends sipp's scenario.
  const KvHandle<KvSipResponse> ok(m_User->received().back());
  KvHandle<KvSipRequest> ack(new KvSipAckMessage(ok, nullptr, nullptr, 0));
  ack->addHeader(new KvSipMaxForwardsHeader(70), false);
  ASSERT_TRUE(layer().addViaHeader(ack));
  KvSipTransportLayer::send(ack, nullptr, nullptr);
  const auto result = peer.get();
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
}

// RFC 3261 9.1: over UDP a CANCEL asked for before any provisional
// response is held; the first 1xx sends it, a final response drops it (the
// INVITE's error is acknowledged as ever; a 2xx is the dialog's to end).
TEST_F(KvSipClientTransactionTest, ACancelBeforeAnyProvisionalResponseWaitsForTheFirst) {
  ScaledTimers timers(500, 4000);
  const unsigned before = clientTransactions();
  struct Case {
    unsigned answer;
    const char* thenHeard;  // what the peer hears next, "" for nothing
    const char* event;
  };
  const Case cases[] = {{180, "CANCEL ", "provisional 180"},
                        {486, "ACK ", "final 486"},
                        {200, "", "final 200"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    m_User = new RecordingClient;
    KvSipAnsweringPeer peer(m_Port);
    KvHandle<KvSipClientTransaction> invite = start("INVITE", peer.port(), "", "held-" + std::to_string(c.answer));
    ASSERT_TRUE(peer.heardRequest());
    EXPECT_EQ("<nothing thrown>", kvThrown([&] { invite->cancel(nullptr); }));
    // Nothing leaves before the answer: the INVITE's first repeat is a T1 away.
    EXPECT_EQ(1u, m_User->sent().size());
    peer.answer(c.answer);
    ASSERT_TRUE(m_User->waitForEvent(c.event));
    const std::string heard = peer.hear(std::string(c.thenHeard).empty() ? 200 : 2000);
    EXPECT_EQ(c.thenHeard, heard.substr(0, std::string(c.thenHeard).size()));
    if (c.answer == 180) {
      peer.answer(heard, 200);
      const KvHandle<KvSipRequest> cancel(m_User->sent().back());
      EXPECT_STREQ("CANCEL", cancel->getMethod());
      EXPECT_EQ(kvText(invite->getRequest()->getViaHeader()->getBranch()),
                kvText(cancel->getViaHeader()->getBranch()));
    }
    KvSipTransactionManager::sRemoveTransaction(invite);
  }
  // The answered CANCEL and the acknowledged 486 leave the wheel.
  EXPECT_TRUE(turnTheWheelUntil([&] { return clientTransactions() <= before; }));
}

// Timer C (or the lifetime) ended the INVITE after our CANCEL: the callee's
// late 487 is still acknowledged, each time it comes, and is no stray.
TEST_F(KvSipClientTransactionTest, AFinalResponseAfterTimerCIsAcknowledged) {
  ScaledTimers timers(500, 4000);
  ScaledSetting timerC(KvSipTransactionManager::m_TimerC, 100);
  const unsigned before = clientTransactions();
  KvSipAnsweringPeer peer(m_Port);
  KvHandle<KvSipClientTransaction> invite = start("INVITE", peer.port(), "", "late-487");
  ASSERT_TRUE(peer.heardRequest());
  peer.answer(180);
  ASSERT_TRUE(m_User->waitForEvent("provisional 180"));
  invite->cancel(nullptr);
  const std::string cancel = peer.hear();
  ASSERT_EQ(0u, cancel.rfind("CANCEL ", 0)) << cancel;
  peer.answer(cancel, 200);
  ASSERT_TRUE(m_User->waitForEvent("timeOut"));
  const std::size_t strays = m_Stray->responses();
  for (int repeat = 0; repeat < 2; ++repeat) {
    peer.answer(487);
    const std::string ack = peer.hear();
    EXPECT_EQ(0u, ack.rfind("ACK ", 0)) << ack;
  }
  EXPECT_EQ(strays, m_Stray->responses());
  EXPECT_EQ((std::vector<std::string>{"provisional 180", "timeOut"}), m_User->events());
  // The wheel lets the INVITE go as after any error response.
  EXPECT_TRUE(turnTheWheelUntil([&] { return clientTransactions() <= before; }));
}

}  // namespace
