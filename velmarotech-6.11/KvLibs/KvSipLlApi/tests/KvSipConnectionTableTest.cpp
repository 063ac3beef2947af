// The TCP connection table: framing, closing and idle cleanup, read by its
// own polling thread.
#include <sys/resource.h>

#include <fcntl.h>

#include <algorithm>
#include <condition_variable>

#include <quorvel-testing/CapturingAppender.h>

#include "KvErrorStream.h"
#include "KvMonitorThread.h"
#include "KvSipConnectionTable.h"
#include "KvTCPEvent.h"
#include "KvTCPIDispatcher.h"
#include "KvSipLlTestSupport.h"

using namespace KvSipLlTest;

namespace {

// Keeps the first line of each message the table hands on, and counts the
// connections it reports closed.
class KvTableListener : public KvObserver {
public:
  void onNotification(KvHandle<KvObservable>, KvHandle<KvObject> data) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (const auto* packet = dynamic_cast<KvDatagramPacket*>(data.get())) {
      const std::string text(reinterpret_cast<const char*>(packet->getData()->getBytes()) + packet->getOffset(),
                             packet->getLength());
      m_Lines.push_back(text.substr(0, text.find("\r\n")));
    } else if (dynamic_cast<KvClientSocket*>(data.get()) != nullptr) {
      ++m_Closed;
    }
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Lines;
  }
  unsigned closed() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Closed;
  }

private:
  std::mutex m_Mutex;
  std::vector<std::string> m_Lines;
  unsigned m_Closed = 0;
};

class KvSipConnectionTableTest : public testing::Test {
protected:
  void SetUp() override {
    m_Table->attachObserver(m_Listener);
    KvMonitorThread::sGetCurrent()->monitorObservable(m_Table.get());
  }
  void TearDown() override { m_Table->detachObserver(m_Listener); }

  // A connection from the table to the peer socket, and the peer's end.
  int connect() {
    m_Connection = m_Table->get(kLoopback, m_Server.port(), KvInetAddress());
    pollfd wanted{m_Server.fd(), POLLIN, 0};
    if (::poll(&wanted, 1, 2000) != 1) return -1;
    return ::accept(m_Server.fd(), nullptr, nullptr);
  }
  static void write(int fd, const std::string& bytes) { ASSERT_EQ(ssize_t(bytes.size()), ::send(fd, bytes.data(), bytes.size(), 0)); }

  PlainSocket m_Server{SOCK_STREAM};
  KvHandle<KvSipConnectionTable> m_Table{new KvSipConnectionTable};
  KvHandle<KvTableListener> m_Listener{new KvTableListener};
  KvHandle<KvClientSocket> m_Connection;
};

const std::string kFirst = requestText("OPTIONS", "sip:one@127.0.0.1");
const std::string kSecond = requestText("OPTIONS", "sip:two@127.0.0.1");

TEST_F(KvSipConnectionTableTest, MessagesAreCutWhereTheyEnd) {
  const int peer = connect();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(m_Connection.get(), m_Table->get(kLoopback, m_Server.port(), KvInetAddress()).get());
  write(peer, kFirst + kSecond);
  const std::string third = requestText("OPTIONS", "sip:three@127.0.0.1");
  write(peer, third.substr(0, 40));
  EXPECT_TRUE(kvEventually([&] { return m_Listener->lines().size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(2u, m_Listener->lines().size());
  write(peer, third.substr(40));
  ASSERT_TRUE(kvEventually([&] { return m_Listener->lines().size() == 3; }));
  EXPECT_EQ((std::vector<std::string>{"OPTIONS sip:one@127.0.0.1 SIP/2.0", "OPTIONS sip:two@127.0.0.1 SIP/2.0",
                                      "OPTIONS sip:three@127.0.0.1 SIP/2.0"}),
            m_Listener->lines());
  ::close(peer);
  EXPECT_TRUE(kvEventually([&] { return m_Listener->closed() == 1; }));
  EXPECT_FALSE(m_Connection->isOpen());
}

// TCP keeps the order, so the stack must: a stream of messages written at
// once reaches the listener in the order written, its close after them.
TEST_F(KvSipConnectionTableTest, AConnectionsMessagesArriveInTheOrderSent) {
  constexpr unsigned kMessages = 300;
  const int peer = connect();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(m_Connection.get(), m_Table->get(kLoopback, m_Server.port(), KvInetAddress()).get());
  std::string stream;
  std::vector<std::string> expected;
  for (unsigned i = 0; i < kMessages; ++i) {
    const std::string uri = "sip:" + std::to_string(i) + "@127.0.0.1";
    stream += requestText("OPTIONS", uri);
    expected.push_back("OPTIONS " + uri + " SIP/2.0");
  }
  write(peer, stream);
  ::close(peer);
  ASSERT_TRUE(kvEventually([&] { return m_Listener->closed() == 1; }));
  EXPECT_EQ(expected, m_Listener->lines()) << "the close came before the messages, or they passed each other";
}

TEST_F(KvSipConnectionTableTest, AMessageOverTheFramersLimitClosesItsConnection) {
  Quorvel::Testing::LogCapture log("quorvel.kv.KvSipConnectionTable");
  const int peer = connect();
  ASSERT_GE(peer, 0);
  const std::string endless = "OPTIONS sip:big@127.0.0.1 SIP/2.0\r\nSubject: " + std::string(70000, 'x');
  ::send(peer, endless.data(), endless.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(kvEventually([&] { return m_Listener->closed() == 1; }));
  EXPECT_FALSE(m_Connection->isOpen());
  EXPECT_EQ(1u, log.messages(Quorvel::ERROR).size());
  EXPECT_TRUE(m_Listener->lines().empty());
  ::close(peer);
}

// A trunk that keeps reconnecting arms no more than one cleanup timer, the
// one handle the scheduler holds on the table. The monitor thread holds the
// table too while it polls, so a count may be one above the settled one:
// one timer more per reconnection would show as five, and then ten.
TEST_F(KvSipConnectionTableTest, ReconnectingArmsOneCleanupTimer) {
  const int32_t unarmed = m_Table->getRefCount();
  std::vector<int> peers;
  // Five connections made and dropped, then one that stays.
  const auto reconnect = [&] {
    for (int cycle = 0; cycle < 6; ++cycle) {
      if (cycle > 0 || m_Connection.get() != nullptr) {
        m_Table->remove(m_Connection);
        m_Connection->close();
      }
      peers.push_back(connect());
      ASSERT_GE(peers.back(), 0);
    }
  };
  reconnect();
  // Queued events hold the table for a while too.
  EXPECT_TRUE(kvEventually([&] { return m_Table->getRefCount() <= unarmed + 2; })) << m_Table->getRefCount();
  const int32_t afterFive = m_Table->getRefCount();
  reconnect();
  EXPECT_TRUE(kvEventually([&] { return m_Table->getRefCount() <= afterFive + 1; })) << m_Table->getRefCount();
  for (int peer : peers) ::close(peer);
}

// Connections over the cap are refused with a WARN; the open ones are
// still read.
TEST_F(KvSipConnectionTableTest, ConnectionsOverTheCapAreRefused) {
  Quorvel::Testing::LogCapture log("quorvel.kv.KvSipConnectionTable", Quorvel::WARN);
  m_Table->setMaxConnections(1);
  const int peer = connect();
  ASSERT_GE(peer, 0);
  PlainSocket other{SOCK_STREAM};
  EXPECT_EQ("Too many TCP connections", kvThrown([&] { m_Table->get(kLoopback, other.port(), KvInetAddress()); }));
  EXPECT_EQ(1u, m_Table->size());
  EXPECT_EQ(1u, log.messages(Quorvel::WARN).size());
  write(peer, kFirst);
  EXPECT_TRUE(kvEventually([&] { return m_Listener->lines().size() == 1; }));
  ::close(peer);
  EXPECT_TRUE(kvEventually([&] { return m_Listener->closed() == 1; }));
}

TEST_F(KvSipConnectionTableTest, IdleConnectionsCloseAtTheNextSweep) {
  m_Table->setCleanupInterval(1);
  const int peer = connect();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(1u, m_Table->size());
  EXPECT_TRUE(kvEventually([&] { return m_Table->size() == 0; }, std::chrono::seconds(4)));
  EXPECT_FALSE(m_Connection->isOpen());
  ::close(peer);
}

TEST_F(KvSipConnectionTableTest, ConnectionsAboveDescriptor1024AreRead) {
  rlimit limit{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
  const rlimit saved = limit;
  if (limit.rlim_max < 2048) GTEST_SKIP() << "the hard descriptor limit is below 2048";
  limit.rlim_cur = 2048;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &limit));
  std::vector<int> filler;
  for (int i = 0; i < 1100; ++i) filler.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int peer = connect();
  ASSERT_GE(peer, 0);
  EXPECT_GE(m_Connection->getFd(), 1024u);
  write(peer, kFirst);
  EXPECT_TRUE(kvEventually([&] { return m_Listener->lines().size() == 1; }));
  ::close(peer);
  for (const int fd : filler) ::close(fd);
  EXPECT_TRUE(kvEventually([&] { return m_Listener->closed() == 1; }));
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

// Holds the threads of the TCP input dispatcher that deliver to it, so that
// the dispatcher's queue fills; lets them go on release, or after a bound.
class KvDispatcherHold : public KvObserver {
public:
  void onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) override {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Released.wait_for(lock, std::chrono::seconds(5), [this] { return m_Free; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Free = true;
    m_Released.notify_all();
  }

private:
  std::mutex m_Mutex;
  std::condition_variable m_Released;
  bool m_Free = false;
};

// The stack's error stream replaced by one that keeps what it is given, at
// the level that shows dropped messages.
class KvKeptErrors {
public:
  KvKeptErrors() : m_Previous(KvErrorStream::sSetDefault(*m_Errors)) { m_Errors->setDebugLevel(7); }
  ~KvKeptErrors() { KvErrorStream::sSetDefault(*m_Previous); }
  std::string text() {
    m_Errors->synchronize();
    const KvHandle<KvByteArray> bytes = m_Kept->toByteArray();
    m_Errors->release();
    return bytes.isNil() ? "" : std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
  }

private:
  KvHandle<KvByteArrayOutputStream> m_Kept{new KvByteArrayOutputStream(0)};
  KvHandle<KvErrorStream> m_Errors{new KvErrorStream(m_Kept.get())};
  KvHandle<KvErrorStream> m_Previous;
};

TEST_F(KvSipConnectionTableTest, MessagesAreDroppedWhileTheInputQueueIsFull) {
  KvKeptErrors errors;
  const int peer = connect();
  ASSERT_GE(peer, 0);
  KvTCPIDispatcher* dispatcher = KvTCPIDispatcher::sGetInstance();
  KvHandle<KvObservable> held(new KvObservable);
  KvHandle<KvDispatcherHold> hold(new KvDispatcherHold);
  held->attachObserver(hold);
  // Events of one key go to one worker: the first holds it, the next fill
  // its queue, one holds the dispatcher at that queue, and the rest wait in
  // the dispatcher's queue.
  for (unsigned i = 0; i < 2 + KvEventQueue::CAPACITY + KvSipConnectionTable::MAX_QUEUED_EVENTS + 20; ++i)
    dispatcher->addEvent(new KvTCPEvent(held.get(), nullptr));
  const bool full = kvEventually([&] { return dispatcher->getEventQueue()->getSize() >= KvSipConnectionTable::MAX_QUEUED_EVENTS; });
  if (full) write(peer, kFirst);
  const bool dropped = full && kvEventually([&] {
    return errors.text().find(" \n==== Drop incoming SIP message because of overflow ====\n" + kFirst) != std::string::npos;
  });
  hold->release();
  ASSERT_TRUE(full);
  EXPECT_TRUE(dropped) << errors.text();
  ASSERT_TRUE(kvEventually([&] { return dispatcher->getEventQueue()->getSize() == 0; }));
  held->detachObserver(hold);
  write(peer, kSecond);
  EXPECT_TRUE(kvEventually([&] { return m_Listener->lines().size() == 1; }));
  EXPECT_EQ(std::vector<std::string>{"OPTIONS sip:two@127.0.0.1 SIP/2.0"}, m_Listener->lines());
  EXPECT_TRUE(m_Connection->isOpen()) << "the connection stays";
  ::close(peer);
  EXPECT_TRUE(kvEventually([&] { return m_Listener->closed() == 1; }));
}

TEST(KvSipTransportConnections, APeerCloseRemovesTheAcceptedConnection) {
  clearListenPoints();
  KvSipTransportLayer& layer = KvSipTransportLayer::sGetInstance();
  const unsigned port = Quorvel::Testing::freeLoopbackPort();
  ASSERT_TRUE(layer.addListenPort(port, KvSocketImpl::KV_TCP, kLoopback));
  const unsigned before = layer.getConnectionTable()->size();
  const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in end = PlainSocket::address(port);
  ASSERT_EQ(0, ::connect(peer, reinterpret_cast<const sockaddr*>(&end), sizeof end));
  EXPECT_TRUE(kvEventually([&] { return layer.getConnectionTable()->size() == before + 1; }));
  ::close(peer);
  EXPECT_TRUE(kvEventually([&] { return layer.getConnectionTable()->size() == before; }));
  clearListenPoints();
}

}  // namespace
