/*
 * Runs the dispatchers, the lane pool and the UDP and TCP outputs over real loopback sockets.
 * Input tests attach an observer to a socket, hand the socket to KvMonitorThread, send from a
 * second socket and then examine what the observer recorded. Output tests go the other way: they
 * send through the shared KvUDPOutput or KvTCPODispatcher and read at a plain receiving end.
 * Delivery happens on other threads, so the tests wait for counts or log lines with a time limit.
 * The shared outputs keep their state from one test to the next.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "KvBaseEvent.h"
#include "KvByteArray.h"
#include "quorvel-testing/CapturingAppender.h"
#include "KvClientSocket.h"
#include "KvDatagramSocket.h"
#include "KvLanePool.h"
#include "KvMonitorThread.h"
#include "KvRuntimeSupport.h"
#include "KvServerSocket.h"
#include "KvTCPEvent.h"
#include "KvTCPIDispatcher.h"
#include "KvTCPODispatcher.h"
#include "KvUDPEvent.h"
#include "KvUDPIDispatcher.h"
#include "KvUDPOutput.h"

namespace {

// Loopback with port 0: the sockets get a free port from the system, and the tests ask
// getLocalPort for it.
const KvInetAddress kHere("127.0.0.1", 0);

// A datagram for a test's own client socket, which bypasses KvUDPOutput. The size comes from the
// string, so the text may hold any bytes.
KvHandle<KvDatagramPacket> packetTo(const KvDatagramSocket& target, const std::string& text) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(text.size()), text.data());
  return new KvDatagramPacket(bytes.get(), 0, 0, kHere, target.getLocalPort(), KvInetAddress(), 0);
}

// Sends the text to the socket through the stack's UDP output.
bool sendTo(const KvDatagramSocket& target, const std::string& text) {
  return KvUDPOutput::sGet().send(text.data(), static_cast<unsigned>(text.size()), kHere, target.getLocalPort());
}

// The next datagram on the socket, waiting a bounded time; its port is 0
// when none came.
KvHandle<KvDatagramPacket> nextDatagram(KvDatagramSocket& socket) {
  KvHandle<KvDatagramPacket> packet = new KvDatagramPacket(KvByteArray::sCreate(2048, nullptr).get(), 0, 0,
                                                           KvInetAddress(), 0, KvInetAddress(), 0);
  pollfd wanted{static_cast<int>(socket.getFd()), POLLIN, 0};
  // A timeout and a failed receive both leave port 0, so a caller that checks the sender's port
  // also learns whether anything came.
  if (::poll(&wanted, 1, 5000) != 1 || socket.receive(packet.get()) < 0) packet->setPort(0);
  return packet;
}

TEST(KvUDPInput, DatagramsReachTheObserverWithTheSocketAsSource) {
  constexpr size_t kDatagrams = 10000;
  // The monitor is given the socket only after the observer is attached, so no datagram can be
  // read while nobody listens.
  KvHandle<KvDatagramSocket> socket = new KvDatagramSocket(0, kHere, false, 0);
  KvHandle<KvListeningObserver> observer = new KvListeningObserver;
  socket->attachObserver(observer);
  KvMonitorThread::sMonitorObservable(socket.get());

  KvHandle<KvDatagramSocket> client = new KvDatagramSocket(0, kHere, false, 0);
  for (size_t sent = 0; sent < kDatagrams; ++sent) {
    // Keep the socket's buffer from overflowing: UDP drops what it cannot hold.
    if (sent >= observer->count() + 100) {
      // Sending pauses once 100 are outstanding and goes on when at most 50 are: at 100 sent with
      // none heard, it waits for 50.
      ASSERT_TRUE(observer->waitForCount(sent - 50));
    }
    client->send(packetTo(*socket, std::to_string(sent)).get());
  }
  ASSERT_TRUE(observer->waitForCount(kDatagrams, std::chrono::seconds(20)));
  // Marked by number rather than by position, as this test asks only that each datagram arrives
  // and not in which order.
  std::vector<bool> seen(kDatagrams, false);
  for (const auto& heard : observer->heard()) {
    ASSERT_EQ(socket.get(), heard.source.get());
    KvHandle<KvDatagramPacket> packet(heard.data);
    EXPECT_EQ(client->getLocalPort(), packet->getPort());
    EXPECT_EQ(socket->getLocalPort(), packet->getLocalPort());
    const std::string text(reinterpret_cast<const char*>(packet->getData()->getBytes()), packet->getLength());
    // The at call throws for a number outside the range, so a garbled text cannot write past the
    // vector.
    seen.at(std::stoul(text)) = true;
  }
  EXPECT_EQ(kDatagrams, static_cast<size_t>(std::count(seen.begin(), seen.end(), true)));
  socket->detachObserver(observer);
  socket->close();
  client->close();
}

// Datagrams of several calls, interleaved: each call's reach the observer in
// the order sent, while the calls are spread over more than one worker.
TEST(KvUDPInput, EachCallsDatagramsKeepTheirOrder) {
  constexpr unsigned kCalls = 8;
  constexpr unsigned kPerCall = 300;
  KvHandle<KvDatagramSocket> socket = new KvDatagramSocket(0, kHere, false, 0);
  KvHandle<KvListeningObserver> observer = new KvListeningObserver;
  // Every other message holds its worker a little, so a message behind it
  // on another worker would overtake it. The hold spins for a bounded time:
  // yielding instead took a full time slice each on a crowded machine.
  observer->setAction([](KvHandle<KvObject> data) {
    const KvHandle<KvDatagramPacket> packet(data);
    // The length follows the digits of n: 54 bytes with one digit, 55 with two and 56 with three.
    // Numbers 0 to 9 and 100 to 299 are therefore held, and 10 to 99 are not.
    if (packet->getLength() % 2 == 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
  });
  socket->attachObserver(observer);
  KvMonitorThread::sMonitorObservable(socket.get());
  KvHandle<KvDatagramSocket> client = new KvDatagramSocket(0, kHere, false, 0);
  unsigned sent = 0;
  // The inner loop goes over the calls, so two datagrams of one call have one of each other call
  // between them.
  for (unsigned n = 0; n < kPerCall; ++n) {
    for (unsigned call = 0; call < kCalls; ++call) {
      if (sent >= observer->count() + 100) {
        ASSERT_TRUE(observer->waitForCount(sent - 50));
      }
      const std::string text = "INFO sip:a@b SIP/2.0\r\nCall-ID: call" + std::to_string(call) +
                               "\r\nCSeq: " + std::to_string(n) + " INFO\r\n\r\n";
      client->send(packetTo(*socket, text).get());
      ++sent;
    }
  }
  ASSERT_TRUE(observer->waitForCount(sent, std::chrono::seconds(20)));
  // Starts at -1 so that the first number expected of each call is 0.
  std::vector<int> last(kCalls, -1);
  std::set<unsigned> workers;
  for (const auto& heard : observer->heard()) {
    KvHandle<KvDatagramPacket> packet(heard.data);
    const std::string text(reinterpret_cast<const char*>(packet->getData()->getBytes()), packet->getLength());
    // The search is case-sensitive: it passes over the header name Call-ID and stops at the value,
    // whose digit comes four characters on.
    const unsigned call = std::stoul(text.substr(text.find("call") + 4));
    const int n = std::stoi(text.substr(text.find("CSeq: ") + 6));
    // Requires each number to be exactly one above the last, which catches a gap, a repeat and a
    // swap alike.
    EXPECT_EQ(last.at(call) + 1, n) << "call " << call;
    last.at(call) = n;
    workers.insert(heard.threadToken);
  }
  // Without this check, a single worker handling everything would keep the order trivially and the
  // test would prove nothing.
  EXPECT_GT(workers.size(), 1u) << "the calls ran one after the other";
  socket->detachObserver(observer);
  socket->close();
  client->close();
}

// Two sockets, each read on its own thread, feed the same lanes with one
// call's datagrams: all arrive, none lost or doubled by the two producers.
TEST(KvUDPInput, SocketsOnTheirOwnThreadsShareTheLanes) {
  constexpr unsigned kPerSocket = 2000;
  struct Input {
    KvHandle<KvDatagramSocket> socket = new KvDatagramSocket(0, kHere, false, 0);
    KvHandle<KvListeningObserver> observer = new KvListeningObserver;
  };
  // Each input has its own socket and observer, so a datagram handed to the wrong observer would
  // show there as a double or a surplus.
  std::vector<Input> inputs(2);
  for (Input& input : inputs) {
    input.socket->attachObserver(input.observer);
    KvMonitorThread::sMonitorObservable(input.socket.get());
  }
  KvHandle<KvDatagramSocket> client = new KvDatagramSocket(0, kHere, false, 0);
  for (unsigned n = 0; n < kPerSocket; ++n) {
    for (Input& input : inputs) {
      // The window is kept for each socket separately, because each has its own receive buffer to
      // overflow.
      if (n >= input.observer->count() + 100) {
        ASSERT_TRUE(input.observer->waitForCount(n - 50));
      }
      // Both sockets get the same Call-ID, so their events carry the same order key although
      // different threads put them in.
      client->send(packetTo(*input.socket, "INFO sip:a@b SIP/2.0\r\nCall-ID: one\r\nCSeq: " + std::to_string(n) +
                                               " INFO\r\n\r\n").get());
    }
  }
  for (Input& input : inputs) {
    ASSERT_TRUE(input.observer->waitForCount(kPerSocket, std::chrono::seconds(20)));
    std::set<int> seen;
    for (const auto& heard : input.observer->heard()) {
      KvHandle<KvDatagramPacket> packet(heard.data);
      const std::string text(reinterpret_cast<const char*>(packet->getData()->getBytes()), packet->getLength());
      // The second member is false when the number was already in the set, which means a doubled
      // datagram.
      EXPECT_TRUE(seen.insert(std::stoi(text.substr(text.find("CSeq: ") + 6))).second) << text;
    }
    EXPECT_EQ(kPerSocket, seen.size());
    input.socket->detachObserver(input.observer);
    input.socket->close();
  }
  client->close();
}

// The count is set before the first event; once a lane runs, a new count
// would send later events of its keys to another lane, past earlier ones.
TEST(KvLanePool, TheLaneCountIsSetBeforeTheFirstEvent) {
  // Lanes run to the process's end, as the dispatchers' pools do.
  static KvLanePool& pool = *new KvLanePool(KvUDPIDispatcher::WORKERS);
  // A count of 0 is refused, but the refusal leaves the pool open to the valid count that follows.
  EXPECT_FALSE(pool.setLaneCount(0));
  ASSERT_TRUE(pool.setLaneCount(2));
  // Forty different keys are enough to reach both lanes, so both are started afterwards.
  for (std::size_t key = 0; key < 40; ++key) pool.dispatch(key, new KvBaseEvent);
  EXPECT_EQ(2u, pool.getStartedCount());
  EXPECT_FALSE(pool.setLaneCount(4));
  // Another event after the refused change must find a lane among the two already running.
  pool.dispatch(3, new KvBaseEvent);
  EXPECT_EQ(2u, pool.getStartedCount());
}

TEST(KvUDPInput, TheOrderKeyIsTheCallIdWhateverItsSpelling) {
  // Makes the order key for a text that came from the given source port; the local end is the same
  // for all, so only text and source can change the key.
  const auto key = [](const std::string& text, unsigned port = 5060) {
    KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(text.size()), text.data());
    return KvUDPIDispatcher::sOrderKey(KvDatagramPacket(bytes.get(), 0, 0, kHere, port, kHere, 5070));
  };
  const std::size_t call = key("BYE sip:a@b SIP/2.0\r\nVia: x\r\nCall-ID: abc@h\r\n\r\n");
  // Covers the compact name i, blank lines before the start line, other letter cases, a tab before
  // the colon, spaces around the value, bare LF line ends and a second Call-ID in the body.
  for (const std::string& same : {
           "SIP/2.0 180 Ringing\r\ni: abc@h\r\n\r\n",
           "\r\n\r\nACK sip:a@b SIP/2.0\r\nCALL-ID\t:  abc@h \r\nContent-Length: 0\r\n\r\n",
           "INVITE sip:a@b SIP/2.0\nFrom: x\nCall-Id:abc@h\n\nCall-ID: body",
       }) {
    // The source port differs from the 5060 used for the first key, so equal keys also show that
    // the source plays no part once there is a Call-ID.
    EXPECT_EQ(call, key(same, 6000)) << same;
  }
  EXPECT_NE(call, key("BYE sip:a@b SIP/2.0\r\nCall-ID: abd@h\r\n\r\n"));
  // Without a Call-ID (in the headers): the source decides.
  const std::string none = "OPTIONS sip:a@b SIP/2.0\r\nX-Call-ID: abc@h\r\n\r\nCall-ID: abc@h";
  // Neither X-Call-ID nor the line in the body may count, so the text gets the same key as one
  // with no headers at all.
  EXPECT_EQ(key(none, 5060), key("junk", 5060));
  EXPECT_NE(key(none, 5060), key(none, 5061));
}

// A plain UDP socket on the loopback; the port is bound to it.
int plainUdpSocket(unsigned port) {
  // Made with system calls rather than KvDatagramSocket, so the far end does not depend on the
  // classes under test.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  end.sin_port = htons(static_cast<uint16_t>(port));
  // Lets the test bind a chosen port again after an earlier socket on it was closed.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&end), sizeof end);
  return fd;
}

// Tells which port the system chose for a socket bound to port 0; the kernel keeps it in network
// byte order.
unsigned portOf(int fd) {
  sockaddr_in end{};
  socklen_t length = sizeof end;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&end), &length);
  return ntohs(end.sin_port);
}

TEST(KvUDPInput, ReceiveErrorOnAnOpenSocketIsLoggedAndReadingGoesOn) {
  Quorvel::Testing::LogCapture capture("quorvel.kv.KvDatagramSocket", Quorvel::WARN);
  // Binding and closing a socket yields a port number that was just free, so a datagram sent there
  // should find nobody.
  int peer = plainUdpSocket(0);
  const unsigned peerPort = portOf(peer);
  ::close(peer);
  // A connected socket hears the peer's port unreachable as a receive error.
  KvHandle<KvDatagramSocket> socket = new KvDatagramSocket(peerPort, kHere, true, 0);
  KvHandle<KvListeningObserver> observer = new KvListeningObserver;
  socket->attachObserver(observer);
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate("to nobody");
  socket->send(KvHandle<KvDatagramPacket>(new KvDatagramPacket(bytes.get(), 0, 0, kHere, peerPort, kHere, 0)).get());
  // Waits until the error is pending, and only then is the socket monitored, so that reading
  // begins with the error. The poll only looks and does not consume it.
  ASSERT_TRUE(kvEventually([&] {
    pollfd wanted{static_cast<int>(socket->getFd()), POLLERR, 0};
    return ::poll(&wanted, 1, 0) == 1;
  }));
  KvMonitorThread::sMonitorObservable(socket.get());
  ASSERT_TRUE(kvEventually([&] { return !capture.messages(Quorvel::WARN).empty(); }));

  // Has to be the same port as before, because a connected UDP socket accepts datagrams only from
  // its peer's address and port.
  peer = plainUdpSocket(peerPort);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(static_cast<uint16_t>(socket->getLocalPort()));
  ::sendto(peer, "back", 4, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  // The datagram can reach the observer only if the socket is still being read after the logged
  // error.
  EXPECT_TRUE(observer->waitForCount(1)) << "the socket was left unread after the error";
  ::close(peer);
  socket->detachObserver(observer);
  socket->close();
}

TEST(KvTCPOutput, MegabyteArrivesIntactAndInOrder) {
  KvHandle<KvServerSocket> server = new KvServerSocket(0, kHere);
  KvHandle<KvClientSocket> client = new KvClientSocket(kHere, server->getLocalPort(), KvInetAddress());
  KvHandle<KvClientSocket> accepted = server->accept();
  std::string sent(1 << 20, '\0');
  // The product alone repeats every 256 bytes; the xor with i >> 11 changes the pattern every 2048
  // bytes, so a lost or swapped piece shows.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>((i * 31) ^ (i >> 11));
  KvTCPODispatcher::sGetInstance()->addEvent(
      new KvTCPEvent(client.get(), KvByteArray::sCreate(static_cast<unsigned>(sent.size()), sent.data()).get()));
  KvTCPODispatcher::sGetInstance()->addEvent(new KvTCPEvent(client.get(), KvByteArray::sCreate(0, nullptr).get()));
  std::string received;
  char buffer[65536];
  while (received.size() < sent.size()) {
    // TCP is a byte stream, so one receive may return any part of the megabyte; the loop appends
    // until the size is reached.
    const int got = accepted->receive(buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    received.append(buffer, static_cast<size_t>(got));
  }
  // Compared as a truth value, so a failure does not print two megabyte strings.
  EXPECT_TRUE(received == sent);
  EXPECT_TRUE(client->isOpen()) << "an empty send leaves the socket open";
  client->close();
  accepted->close();
  server->close();
}

// A send that fails drops the rest of its bytes and says so.
TEST(KvTCPOutput, AFailedSendIsReported) {
  using namespace Quorvel::Testing;
  KvHandle<KvServerSocket> server = new KvServerSocket(0, kHere);
  KvHandle<KvClientSocket> client = new KvClientSocket(kHere, server->getLocalPort(), KvInetAddress());
  // Read before the close, because the expected warning names this port.
  const unsigned port = client->getLocalPort();
  client->close();
  // The capture is set up before the event is queued, since the failure is logged on the
  // dispatcher's side and could otherwise come too early.
  LogCapture log("quorvel.kv.KvTCPODispatcher", Quorvel::WARN);
  KvTCPODispatcher::sGetInstance()->addEvent(new KvTCPEvent(client.get(), KvByteArray::sCreate(5, "hello").get()));
  EXPECT_TRUE(log.waitForCount(Quorvel::WARN, "TCP send on port " + std::to_string(port) + " failed (", 1));
  // The reason for the failure stands between the two parts checked, so they are matched
  // separately and its wording stays free.
  EXPECT_TRUE(log.waitForCount(Quorvel::WARN, "): 5 of 5 bytes dropped", 1));
  server->close();
}

TEST(KvTCPInput, ThreadsAskingFirstTogetherGetOneInstance) {
  std::vector<std::future<KvTCPIDispatcher*>> askers;
  for (int i = 0; i < 8; ++i) {
    // The async policy forces a thread for each asker; the default policy could run the calls one
    // by one in get.
    askers.push_back(std::async(std::launch::async, [] { return KvTCPIDispatcher::sGetInstance(); }));
  }
  KvTCPIDispatcher* first = askers.front().get();
  for (size_t i = 1; i < askers.size(); ++i) EXPECT_EQ(first, askers[i].get());
  // The static accessor and the instance must give the same queue, or events put in through one
  // would not be seen through the other.
  EXPECT_EQ(first->getEventQueue(), KvTCPIDispatcher::getTCPEventQueue());
}

// In this order: the first send must find no socket set.
TEST(KvUDPOutput, FirstSendLeavesFromAnEphemeralPort) {
  KvHandle<KvDatagramSocket> receiver = new KvDatagramSocket(0, kHere, false, 0);
  EXPECT_TRUE(sendTo(*receiver, "first"));
  KvHandle<KvDatagramPacket> got = nextDatagram(*receiver);
  EXPECT_EQ("first", std::string(reinterpret_cast<const char*>(got->getData()->getBytes()), got->getLength()));
  // Port 0 would mean that nextDatagram timed out.
  EXPECT_NE(0u, got->getPort());
  EXPECT_NE(receiver->getLocalPort(), got->getPort());
  receiver->close();
}

TEST(KvUDPOutput, SetDatagramSocketClosesThePreviousAndNullKeepsIt) {
  KvHandle<KvDatagramSocket> receiver = new KvDatagramSocket(0, kHere, false, 0);
  KvHandle<KvDatagramSocket> first = new KvDatagramSocket(0, kHere, false, 0);
  KvHandle<KvDatagramSocket> second = new KvDatagramSocket(0, kHere, false, 0);
  KvUDPOutput& output = KvUDPOutput::sGet();
  // Setting a socket hands it to the output: the next one set closes it, as the check on first
  // shows.
  output.setDatagramSocket(first.get());
  output.setDatagramSocket(second.get());
  EXPECT_FALSE(first->isOpen());
  output.setDatagramSocket(nullptr);
  EXPECT_TRUE(second->isOpen());
  EXPECT_TRUE(sendTo(*receiver, "kept"));
  // The sender's port tells which socket the datagram left from, here still the second after the
  // null was passed.
  EXPECT_EQ(second->getLocalPort(), nextDatagram(*receiver)->getPort());
  // Once the socket is closed (a shutdown closes every socket), the next
  // send makes a new one rather than failing.
  second->close();
  EXPECT_TRUE(sendTo(*receiver, "again"));
  EXPECT_NE(second->getLocalPort(), nextDatagram(*receiver)->getPort());
  receiver->close();
}

// Datagrams the kernel refuses (to port 0) are dropped with one WARN for
// the stretch, from whichever threads send them; the next send that works
// tells how many went.
TEST(KvUDPOutput, FailedSendsAreDroppedWithOneWarningAStretch) {
  using namespace Quorvel::Testing;
  KvHandle<KvDatagramSocket> receiver = new KvDatagramSocket(0, kHere, false, 0);
  LogCapture log("quorvel.kv.KvUDPOutput", Quorvel::WARN);
  // Three threads fail at about the same time, which tests that they share one warning rather than
  // logging one each.
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i)
    senders.emplace_back([] { EXPECT_FALSE(KvUDPOutput::sGet().send("lost", 4, kHere, 0)); });
  // All three drops must be over before the send that works, or the count it reports could be
  // below 3.
  for (std::thread& sender : senders) sender.join();
  // The first success ends the stretch and triggers the second message.
  EXPECT_TRUE(sendTo(*receiver, "after"));
  KvHandle<KvDatagramPacket> got = nextDatagram(*receiver);
  EXPECT_EQ("after", std::string(reinterpret_cast<const char*>(got->getData()->getBytes()), got->getLength()));
  const std::vector<std::string> warnings = log.messages(Quorvel::WARN);
  // An assertion, because front and back below need the vector to be non-empty. Two are expected:
  // one for the first failure and one for the recovery.
  ASSERT_EQ(2U, warnings.size());
  // Position 0 means the warning starts with this text; the system's reason that follows is left
  // open.
  EXPECT_EQ(0U, warnings.front().find("UDP send to 127.0.0.1:0 failed (")) << warnings.front();
  EXPECT_EQ("UDP sends work again; 3 datagram(s) were dropped", warnings.back());
  receiver->close();
}

}  // namespace
