// Receiving: what sipp and plain sockets send reaches the transaction
// manager stamped with where it came from, or is logged and dropped.
#include <quorvel-testing/CapturingAppender.h>

#include "KvSipLlTestSupport.h"

using namespace KvSipLlTest;
using Quorvel::Testing::LogCapture;

namespace {

// The bool parameter picks the transport, true for TCP and false for UDP. Each run starts without
// listen points and with a factory of its own, which records the requests the manager offers it
// and returns an empty handle for each.
class KvSipReceivingTest : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    // The transport layer is one instance for the whole process, so listen points left by another
    // test would still be receiving here.
    clearListenPoints();
    KvSipTransactionManager::sGetInstance().setTransactionFactoryInterface(m_Factory);
  }
  void TearDown() override { clearListenPoints(); }
  bool tcp() const { return GetParam(); }

  KvHandle<RecordingFactory> m_Factory{new RecordingFactory};
};

TEST_P(KvSipReceivingTest, SippRequestsReachTheManagerStamped) {
  if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  const unsigned port = Quorvel::Testing::freeLoopbackPort();
  ASSERT_TRUE(KvSipTransportLayer::sGetInstance().addListenPort(port, tcp() ? KvSocketImpl::KV_TCP : KvSocketImpl::UDP,
                                                               kLoopback));
  // sipp gets a port chosen in advance, so that the UDP run can compare the stamped source port
  // with it.
  const unsigned sippPort = Quorvel::Testing::freeLoopbackPort();
  auto sipp = startSipp("options_uac.xml", tcp(), sippPort, "127.0.0.1:" + std::to_string(port));
  // The assertion guards the front() below. Only then does get() block until the sipp process has
  // ended.
  ASSERT_TRUE(kvEventually([&] { return !m_Factory->requests().empty(); }));
  const auto result = sipp.get();
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
  const KvHandle<KvSipRequest> heard = m_Factory->requests().front();
  EXPECT_STREQ("OPTIONS", heard->getMethod());
  EXPECT_EQ(tcp() ? KvSocketImpl::KV_TCP : KvSocketImpl::UDP, heard->getConnectionTransport());
  EXPECT_EQ(kLoopback, heard->getConnectionAddress());
  // Only over UDP must the source port be the one given to sipp; for TCP the next check merely
  // asks that some port was stamped.
  if (!tcp()) EXPECT_EQ(sippPort, heard->getConnectionPort());
  EXPECT_NE(0u, heard->getConnectionPort());
}

// The generator replaces the default index suffixes, so a failure reads as .../Tcp or .../Udp.
INSTANTIATE_TEST_SUITE_P(Transports, KvSipReceivingTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Udp"; });

class KvSipDatagramTest : public testing::Test {
protected:
  void SetUp() override {
    clearListenPoints();
    m_Port = Quorvel::Testing::freeLoopbackPort();
    ASSERT_TRUE(KvSipTransportLayer::sGetInstance().addListenPort(m_Port, KvSocketImpl::UDP, kLoopback));
    KvSipTransactionManager::sGetInstance().setTransactionFactoryInterface(m_Factory);
  }
  void TearDown() override { clearListenPoints(); }

  unsigned m_Port = 0;
  // Sends raw bytes that need not be SIP; its port is the source the log lines must show.
  PlainSocket m_Peer{SOCK_DGRAM};
  KvHandle<RecordingFactory> m_Factory{new RecordingFactory};
};

TEST_F(KvSipDatagramTest, KeepAlivesAndGarbageAreLoggedAndDropped) {
  LogCapture log("quorvel.sip.message.invalid");
  const std::string from = "127.0.0.1:" + std::to_string(m_Peer.port());
  m_Peer.sendTo(m_Port, "\r\n\r\n");
  // The whole text is compared: the reason, the source, a newline, then the four received bytes
  // unchanged.
  EXPECT_TRUE(log.waitFor(Quorvel::DEBUG,
                          "IGNORING RECEIVED SIP MESSAGE (KEEP-ALIVE) received from :" + from + "\n\r\n\r\n",
                          std::chrono::seconds(5)));
  m_Peer.sendTo(m_Port, "garbage\r\n\r\n");
  ASSERT_TRUE(kvEventually([&] { return !log.messages(Quorvel::WARN).empty(); }));
  const std::string line = log.messages(Quorvel::WARN).front();
  // Only the start and the part after the closing parenthesis are pinned; the reason between them
  // is left open.
  EXPECT_EQ(0u, line.rfind("IGNORING RECEIVED SIP MESSAGE (", 0)) << line;
  EXPECT_NE(std::string::npos, line.find(") received from :" + from + "\ngarbage")) << line;
  EXPECT_TRUE(m_Factory->requests().empty());
  // One dispatcher thread delivers in order: once a request is through, the
  // log calls before it have returned and the capture may go.
  m_Peer.sendTo(m_Port, requestText("OPTIONS", "sip:b@127.0.0.1", "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKlast\r\n"));
  // A count of exactly one also shows that neither earlier datagram became a request.
  EXPECT_TRUE(kvEventually([&] { return m_Factory->requests().size() == 1; }));
}

// The request line's version changed to one the stack does not speak.
std::string otherVersion(std::string text) { return text.replace(text.find(" SIP/2.0\r\n"), 8, " SIP/3.0"); }

// One broken message, the logger that must report it, the first line of that report and the status
// the message must carry on delivery.
struct StatusCase {
  std::string text;
  const char* logger;
  std::string line;
  int status;
};

// Stands in for the transaction manager as the layer's observer.
class KvDeliveryRecorder : public KvObserver {
public:
  void onNotification(KvHandle<KvObservable>, KvHandle<KvObject> data) override {
    const KvHandle<KvSipMessage> message(data);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Data that yields no KvSipMessage is skipped, so each entry stands for one delivered message.
    if (!message.isNil()) m_Statuses.push_back(message->getStatus());
  }
  std::vector<int> statuses() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Statuses;
  }

private:
  std::mutex m_Mutex;
  std::vector<int> m_Statuses;
};

// Puts the recorder in the manager's place for a scope.
class KvObserverSwap {
public:
  explicit KvObserverSwap(KvHandle<KvObserver> stand) : m_Stand(stand) {
    KvSipTransportLayer::sGetInstance().detachObserver(m_Manager);
    KvSipTransportLayer::sGetInstance().attachObserver(m_Stand);
  }
  ~KvObserverSwap() {
    KvSipTransportLayer::sGetInstance().detachObserver(m_Stand);
    KvSipTransportLayer::sGetInstance().attachObserver(m_Manager);
  }

private:
  KvHandle<KvObserver> m_Manager{&KvSipTransactionManager::sGetInstance()};
  KvHandle<KvObserver> m_Stand;
};

TEST_F(KvSipDatagramTest, BrokenMessagesAreLoggedAndStillDelivered) {
  KvHandle<KvDeliveryRecorder> recorder(new KvDeliveryRecorder);
  const KvObserverSwap swap(recorder);
  const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKs\r\nMax-Forwards: 70\r\n";
  // The extra text follows requestText's own valid CSeq, so the first two requests carry two CSeq
  // headers: "1 OPTIONS", then "x" or "1 INFO". The long URI has 20 + 1100 = 1120 characters. The
  // response lacks a Call-ID; it is logged as malformed like the first request, yet its expected
  // status is 2, not 1.
  const StatusCase cases[] = {
      {requestText("OPTIONS", "sip:bob@127.0.0.1", via + "CSeq: x\r\n", "malformed"), "quorvel.sip.message.malformed",
       "RECEIVED SIP MESSAGE (MALFORMED) :", 1},
      {requestText("OPTIONS", "sip:bob@127.0.0.1", via + "CSeq: 1 INFO\r\n", "invalid"), "quorvel.sip.message.invalid",
       "IGNORING RECEIVED SIP MESSAGE (INVALID) :", 2},
      {requestText("OPTIONS", "sip:bob@127.0.0.1;x=" + std::string(1100, 'a'), via, "long"), "quorvel.sip.message.invalid",
       "IGNORING RECEIVED SIP MESSAGE (REQUEST_URI_TOO_LARGE) :", 414},
      {requestText("OPTIONS", "mailto:bob@127.0.0.1", via, "scheme"), "quorvel.sip.message.invalid",
       "IGNORING RECEIVED SIP MESSAGE (UNSUPPORTED_URI_SCHEME) :", 416},
      {otherVersion(requestText("OPTIONS", "sip:bob@127.0.0.1", via, "version")), "quorvel.sip.message.invalid",
       "IGNORING RECEIVED SIP MESSAGE (SIP_VERSION_NOT_SUPPORTED) :", 505},
      {"SIP/2.0 200 OK\r\n" + via + "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.1>;tag=2\r\n"
       "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n",
       "quorvel.sip.message.malformed", "RECEIVED SIP MESSAGE (MALFORMED) :", 2},
  };
  for (const StatusCase& c : cases) {
    // A fresh capture per case keeps an earlier case's warning from satisfying this one's wait.
    LogCapture log(c.logger);
    // The recorder accumulates over the cases, so the count is taken before sending. For the third
    // case it is 2; the wait ends at 3, and back() is then this message's status.
    const std::size_t before = recorder->statuses().size();
    m_Peer.sendTo(m_Port, c.text);
    EXPECT_TRUE(kvEventually([&] { return !log.messages(Quorvel::WARN).empty(); })) << c.line;
    const std::vector<std::string> lines = log.messages(Quorvel::WARN);
    // The added newline makes the first line end right after the colon, with no source address as
    // in the keep-alive report. The emptiness check is needed because the EXPECT above does not
    // stop the test.
    if (!lines.empty()) EXPECT_EQ(0u, lines.front().rfind(c.line + "\n", 0)) << lines.front();
    ASSERT_TRUE(kvEventually([&] { return recorder->statuses().size() > before; })) << c.line;
    EXPECT_EQ(c.status, recorder->statuses().back()) << c.line;
  }
}

}  // namespace
