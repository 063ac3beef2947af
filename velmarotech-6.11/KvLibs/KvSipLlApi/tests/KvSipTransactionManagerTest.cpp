// The manager's own rules: the Via of received requests, stray handling,
// the timer wheel and the log form of messages.
#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include <quorvel-testing/CapturingAppender.h>

#include "KvSipLlTestSupport.h"
#include "KvSipStreamOutput.h"
#include "KvSipViaHeader.h"

using namespace KvSipLlTest;

namespace {

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  return text.replace(text.find(what), what.size(), with);
}

struct ViaCase {
  const char* via;
  const char* received;
  const char* rport;
};

TEST(KvSipTransactionManager, ReceivedNamesTheSourceUnlessTheSentByIsIt) {
  KvHandle<RecordingFactory> factory(new RecordingFactory);
  KvSipTransactionManager& manager = KvSipTransactionManager::sGetInstance();
  manager.setTransactionFactoryInterface(factory);
  const ViaCase cases[] = {
      {"SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKv1", "", ""},
      {"SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKv2;received=10.6.6.6", "", ""},
      {"SIP/2.0/UDP host.example:5070;branch=z9hG4bKv3", "127.0.0.1", ""},
      {"SIP/2.0/UDP 10.1.1.1:5070;branch=z9hG4bKv4;received=10.6.6.6;rport", "127.0.0.1", "5099"},
      {"SIP/2.0/TCP 10.1.1.1:5070;branch=z9hG4bKv5;rport", "127.0.0.1", ""},
  };
  for (const ViaCase& c : cases) {
    KvHandle<KvSipRequest> heard = request(requestText("OPTIONS", "sip:b@127.0.0.1", "Via: " + std::string(c.via) + "\r\n"));
    heard->setConnectionAddress(kLoopback);
    heard->setConnectionPort(5099);
    manager.onNotification(nullptr, heard);
    const KvHandle<KvSipViaHeader> via = heard->getViaHeader();
    EXPECT_EQ(c.received, kvText(via->getReceived())) << c.via;
    EXPECT_EQ(c.rport, kvText(via->getParameter("rport"))) << c.via;
  }
  EXPECT_EQ(std::size(cases), factory->requests().size());
}

TEST(KvSipTransactionManager, NilInterfacesKeepTheCurrentOnes) {
  KvHandle<RecordingStray> stray(new RecordingStray);
  KvSipTransactionManager& manager = KvSipTransactionManager::sGetInstance();
  manager.setStrayInterface(stray);
  manager.setStrayInterface(nullptr);
  KvHandle<KvSipRequest> options = request(requestText("OPTIONS", "sip:b@127.0.0.1", "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKnil\r\n"));
  manager.onNotification(nullptr, new KvSipResponse(200, options, nullptr, nullptr, 0));
  EXPECT_EQ(1u, stray->responses());
}

// The manager with a recording factory and stray interface of the test's
// own.
class KvSipManagerRoutingTest : public testing::Test {
protected:
  void SetUp() override {
    manager().setTransactionFactoryInterface(m_Factory);
    manager().setStrayInterface(m_Stray);
  }
  static KvSipTransactionManager& manager() { return KvSipTransactionManager::sGetInstance(); }
  void hear(const std::string& text) { manager().onNotification(nullptr, parse(text)); }

  KvHandle<RecordingFactory> m_Factory{new RecordingFactory};
  KvHandle<RecordingStray> m_Stray{new RecordingStray};
};

// A request refused for its request line or graded invalid is answered with
// its status, the reason naming the fault, so that the peer stops sending
// it; an invalid ACK is not answered, and the factory sees none of them.
TEST_F(KvSipManagerRoutingTest, RefusedRequestsAreAnsweredWithTheirStatus) {
  PlainSocket peer(SOCK_DGRAM);
  const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bKgraded\r\n";
  const std::string options = requestText("OPTIONS", "sip:b@127.0.0.1", via);
  std::string otherVersion = options;
  otherVersion.replace(otherVersion.find(" SIP/2.0\r\n"), 8, " SIP/3.0");
  const std::pair<std::string, std::string> cases[] = {
      {requestText("OPTIONS", "sip:b@127.0.0.1;x=" + std::string(1100, 'a'), via), "SIP/2.0 414 Request-URI Too Large"},
      {requestText("OPTIONS", "mailto:b@127.0.0.1", via), "SIP/2.0 416 Unsupported URI Scheme"},
      {otherVersion, "SIP/2.0 505 SIP Version not supported"},
      {replaced(options, "Call-ID: call-1\r\n", ""), "SIP/2.0 400 Missing Call-ID Header"},
      {replaced(options, "From: <sip:gw@127.0.0.1>;tag=gw\r\n", ""), "SIP/2.0 400 Missing From Header"},
      {replaced(options, "CSeq: 1 OPTIONS", "CSeq: 1 INFO"), "SIP/2.0 400 CSeq Method Does Not Match Request"},
      {replaced(options, "Content-Length: 0", "Content-Length: 0\r\nContent-Length: 0"),
       "SIP/2.0 400 Multiple Content-Length Headers"},
      {replaced(options, "Content-Length: 0", "Content-Length: 50"), "SIP/2.0 400 Content-Length Larger Than Message"},
  };
  for (const auto& [text, answer] : cases) {
    hear(text);
    const std::string heard = peer.receive();
    EXPECT_EQ(answer, heard.substr(0, heard.find("\r\n"))) << text.substr(0, 60);
  }
  hear(replaced(requestText("ACK", "sip:b@127.0.0.1", via), "Call-ID: call-1\r\n", ""));
  EXPECT_TRUE(peer.receive(200).empty()) << "an ACK is never answered";
  EXPECT_TRUE(m_Factory->requests().empty());
}

TEST_F(KvSipManagerRoutingTest, BrokenMessagesGoToTheStrayInterface) {
  const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKbroken\r\nMax-Forwards: 70\r\n";
  hear(requestText("OPTIONS", "sip:b@127.0.0.1", via + "CSeq: x\r\n", "broken-1"));
  hear(replaced(requestText("OPTIONS", "sip:b@127.0.0.1", via, "broken-2"), "Call-ID: broken-2\r\n", ""));
  // A response without Call-ID: nothing to answer, only the stray interface hears of it.
  hear("SIP/2.0 200 OK\r\n" + via + "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.1>;tag=2\r\n"
       "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ((std::vector<std::string>{"malFormedMessage", "invalidMessage", "invalidMessage"}), m_Stray->events());
  EXPECT_TRUE(m_Factory->requests().empty());
}

TEST_F(KvSipManagerRoutingTest, AStrayAckGoesToItsInterfaceUnlessItMayGoNoFurther) {
  Quorvel::Testing::LogCapture log("quorvel.sip.message.stray", Quorvel::INFO);
  const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKstrayack\r\n";
  hear(requestText("ACK", "sip:b@127.0.0.1", via + "Max-Forwards: 70\r\n", "stray-ack"));
  EXPECT_EQ(std::vector<std::string>{"strayAck"}, m_Stray->events());
  hear(requestText("ACK", "sip:b@127.0.0.1", via + "Max-Forwards: 0\r\n", "stray-ack"));
  EXPECT_EQ(std::vector<std::string>{"strayAck"}, m_Stray->events()) << "dropped";
  const std::vector<std::string> infos = log.messages(Quorvel::INFO);
  const std::vector<std::string> warnings = log.messages(Quorvel::WARN);
  ASSERT_EQ(1u, infos.size());
  ASSERT_EQ(1u, warnings.size());
  EXPECT_EQ(0u, infos.front().rfind("IGNORING RECEIVED SIP MESSAGE (STRAY):\nACK sip:b@127.0.0.1 SIP/2.0\n", 0));
  EXPECT_EQ(0u, warnings.front().rfind("IGNORING RECEIVED SIP MESSAGE (STRAY); ACK with Max-Forwards header set to 0.\nACK ", 0));
  EXPECT_TRUE(m_Factory->requests().empty());
}

KvHandle<KvSipClientTransaction> finishedOptions(const std::string& id) {
  const std::string via = "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK" + id + "\r\n";
  return new KvSipClientTransaction(request(requestText("OPTIONS", "sip:b@127.0.0.1", via, id)), nullptr);
}

// Out of the manager's table: the test holds the last handle.
bool letGo(const std::vector<KvHandle<KvSipClientTransaction>>& transactions) {
  for (const auto& transaction : transactions) {
    if (transaction->getRefCount() != 1) return false;
  }
  return true;
}

TEST(KvTimerThread, TheWheelHoldsTransactionsForTheirTicksThenLetsThemGo) {
  KvSipTransactionManager::sGetInstance();
  ScaledTimers timers(500, 4000, 20);
  std::vector<KvHandle<KvSipClientTransaction>> turn;
  std::vector<KvHandle<KvSipClientTransaction>> shortly;
  for (const char* id : {"wheel-1", "wheel-2", "wheel-3"}) turn.push_back(finishedOptions(id));
  for (const char* id : {"wheel-4", "wheel-5"}) shortly.push_back(finishedOptions(id));
  // A wheel of the test's own, apart from the one the stack shares.
  KvHandle<KvTimerThread> wheel(new KvTimerThread);
  for (auto& transaction : turn) wheel->push(transaction);
  for (auto& transaction : shortly) wheel->push(transaction, KvTimerThread::SHORT_HOLD);
  EXPECT_EQ(5u, wheel->getSize());
  const auto pushed = std::chrono::steady_clock::now();
  wheel->fork();
  // The wheel counts a slot until its transactions are out, and turns a
  // slot at a time, so the order holds however late a loaded machine runs it.
  ASSERT_TRUE(kvEventually([&] { return wheel->getSize() == 3u; }));
  const auto heldShortly = std::chrono::steady_clock::now() - pushed;
  EXPECT_TRUE(letGo(shortly));
  EXPECT_FALSE(letGo(turn));
  ASSERT_TRUE(kvEventually([&] { return wheel->getSize() == 0u; }));
  const auto heldTurn = std::chrono::steady_clock::now() - pushed;
  EXPECT_TRUE(letGo(turn));
  // Only the lower bounds hold on a loaded machine.
  EXPECT_GE(heldShortly, std::chrono::milliseconds((KvTimerThread::SHORT_HOLD - 1) * 20));
  EXPECT_GE(heldTurn, std::chrono::milliseconds((KvTimerThread::FULL_TURN - 1) * 20));
  wheel->terminate();
}

// Its removal from the manager waits for another thread's push onto the
// wheel that removes it.
class PushingWhileRemoved : public KvSipClientTransaction {
public:
  PushingWhileRemoved(KvHandle<KvSipRequest> request, KvTimerThread& wheel)
      : KvSipClientTransaction(request, nullptr), m_Wheel(wheel) {}
  ~PushingWhileRemoved() override {
    if (m_Pusher.joinable()) m_Pusher.join();
  }
  void onRemoved() override {
    KvSipClientTransaction::onRemoved();
    if (m_Tried.exchange(true)) return;
    std::future<void> pushed = m_Pushed.get_future();
    m_Pusher = std::thread([this] {
      m_PushedOne = finishedOptions("pushed-while-emptying");
      m_Wheel.push(m_PushedOne);
      m_Pushed.set_value();
    });
    // Far beyond any scheduling delay: only a push blocked by the emptying
    // reaches it.
    m_PushedInTime = pushed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  bool pushedInTime() const { return m_PushedInTime; }
  // Once the removal is over: the transaction pushed.
  KvHandle<KvSipClientTransaction> awaitPush() {
    m_Pusher.join();
    return m_PushedOne;
  }

private:
  KvTimerThread& m_Wheel;
  std::atomic<bool> m_Tried{false};
  std::promise<void> m_Pushed;
  std::thread m_Pusher;
  KvHandle<KvSipClientTransaction> m_PushedOne;
  std::atomic<bool> m_PushedInTime{false};
};

TEST(KvTimerThread, TheStackPushesWhileTheWheelEmptiesASlot) {
  KvSipTransactionManager::sGetInstance();
  ScaledTimers timers(500, 4000, 20);
  KvHandle<KvTimerThread> wheel(new KvTimerThread);
  const std::string via = "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKemptying\r\n";
  KvHandle<PushingWhileRemoved> removed(
      new PushingWhileRemoved(request(requestText("OPTIONS", "sip:b@127.0.0.1", via, "emptying")), *wheel));
  wheel->push(removed, 1);
  wheel->fork();
  ASSERT_TRUE(kvEventually([&] { return removed->getRefCount() == 1; }));
  const KvHandle<KvSipClientTransaction> pushed = removed->awaitPush();
  EXPECT_TRUE(removed->pushedInTime());
  wheel->terminate();
  // A wheel that ends leaves its transactions in the manager.
  KvSipTransactionManager::sRemoveTransaction(pushed);
}

// The stop is one-way for the process: the test runs in a child. Once the
// stack is stopping no wheel is made (a wheel made then ends before it
// turns, and is freed under its callers): a finished transaction leaves the
// manager at once.
TEST(KvTimerThread, AFinishedTransactionLeavesTheManagerAtOnceWhileTheStackStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        KvSipTransactionManager::sGetInstance();
        const std::string via = "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKstopping\r\n";
        KvHandle<KvSipClientTransaction> finished(
            new KvSipClientTransaction(request(requestText("OPTIONS", "sip:b@127.0.0.1", via, "stopping")), nullptr));
        KvThread::sAsyncShutdown();
        KvTimerThread::sMonitorTimer(finished);
        const bool left = finished->getRefCount() == 1;
        finished = nullptr;
        // Every thread joined before the exit runs the static destructors.
        const bool stopped = KvThread::sWaitUntilDone();
        std::exit(left && stopped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KvSipStreamOutput, MessagesAreWrittenWithSingleLineFeeds) {
  std::ostringstream out;
  KvHandle<KvSipMessage> message = parse(requestText("OPTIONS", "sip:b@127.0.0.1"));
  message->setBody("a\rb\r\n", "text/plain");
  out << message;
  EXPECT_EQ(std::string::npos, out.str().find("\r\n"));
  EXPECT_EQ(out.str().size() - 4, out.str().rfind("a\rb\n"));
  std::ostringstream nothing;
  nothing << KvHandle<KvSipMessage>() << KvHandle<KvByteArray>() << KvHandle<KvException>();
  EXPECT_TRUE(nothing.str().empty());
}

}  // namespace
