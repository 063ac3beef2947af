/*
 * Runs the socket classes against real sockets and turns host names into addresses with a resolver
 * that the tests control. Most sockets are bound to port 0, and a test reads the port that the
 * system chose from getLocalPort before it sends or connects. Calls that could wait for data are
 * mostly preceded by a poll or a future with a five second limit. The resolver belongs to a
 * process-wide server object, so the resolution tests install theirs through a fixture that takes
 * it out again afterwards.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/GetHostByNameServer.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "KvClientSocket.h"
#include "KvDatagramSocket.h"
#include "KvGhbnError.h"
#include "KvInetAddress.h"
#include "KvMulticastSocket.h"
#include "KvServerSocket.h"
#include "KvSocketError.h"
#include "KvSocketFactory.h"
#include "KvSocketInputStream.h"
#include "KvTestSupport.h"

namespace {

const KvInetAddress kLoopback("127.0.0.1", 0);

// Waits at most five seconds for something to read, so that a lost datagram fails the test here
// and does not leave it waiting in receive(). With one descriptor, poll gives 1 when it is ready,
// 0 when the time runs out and -1 on failure.
bool readable(const KvSocketImpl& socket) {
  pollfd wanted{static_cast<int>(socket.getFd()), POLLIN, 0};
  return ::poll(&wanted, 1, 5000) == 1;
}

// Runs the action and gives back what the thrown exception writes about itself. The exception is
// caught as a handle to the base class and then taken as a handle to Error. An action that throws
// nothing yields a marker text that no expectation matches.
template <class Error>
std::string displayed(const std::function<void()>& action) {
  try {
    action();
  } catch (KvHandle<KvException>& exception) {
    KvHandle<Error> error(exception);
    return kvWritten([&](KvOutputStream& out) { error->display(out); });
  }
  return "<nothing thrown>";
}

// A connected pair over a listening socket on the loopback.
struct KvTcpPair {
  // The order of these members matters, as they are initialised from top to bottom: the client
  // needs the server's port. The connect completes in the listen queue before accept() is called,
  // so one thread is enough.
  KvHandle<KvServerSocket> server = new KvServerSocket(0, kLoopback);
  KvHandle<KvClientSocket> client = new KvClientSocket(kLoopback, server->getLocalPort(), KvInetAddress());
  KvHandle<KvClientSocket> accepted = server->accept();

  // Some tests close the client themselves to end the connection, and then it is closed a second
  // time here.
  ~KvTcpPair() {
    client->close();
    accepted->close();
    server->close();
  }
};

TEST(KvSocket, LargestDatagramArrivesWholeWithItsSender) {
  KvHandle<KvDatagramSocket> receiver = new KvDatagramSocket(0, kLoopback, false, 49152);
  KvHandle<KvDatagramSocket> sender = new KvDatagramSocket(0, kLoopback, false, 49152);
  std::string bytes(49152, '\0');
  // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats. A lost
  // or shifted piece would therefore show in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  KvHandle<KvByteArray> out = KvByteArray::sCreate(static_cast<unsigned>(bytes.size()), bytes.data());
  KvHandle<KvDatagramPacket> outgoing =
      new KvDatagramPacket(out.get(), 0, 0, kLoopback, receiver->getLocalPort(), KvInetAddress(), 0);
  ASSERT_EQ(49152, sender->send(outgoing.get()));

  // The array is larger than the datagram, so the length of 49152 checked below must come from
  // receive() and not from the size of the array.
  KvHandle<KvDatagramPacket> incoming = new KvDatagramPacket(KvByteArray::sCreate(60000, nullptr).get(), 0, 0,
                                                             KvInetAddress(), 0, KvInetAddress(), 0);
  ASSERT_TRUE(readable(*receiver));
  ASSERT_EQ(49152, receiver->receive(incoming.get()));
  EXPECT_EQ(49152u, incoming->getLength());
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(incoming->getData()->getBytes()), 49152));
  EXPECT_EQ(kLoopback, incoming->getAddress());
  // The sender was also bound to port 0, so the port reported with the datagram can only match if
  // it was taken from the datagram's source.
  EXPECT_EQ(sender->getLocalPort(), incoming->getPort());
  receiver->close();
  sender->close();
}

TEST(KvSocket, TcpConnectAcceptSendAndReceive) {
  KvTcpPair pair;
  ASSERT_TRUE(pair.accepted->isOpen());
  EXPECT_EQ(pair.client->getLocalPort(), pair.accepted->getRemotePort());
  EXPECT_EQ(pair.server->getLocalPort(), pair.client->getRemotePort());
  // The arguments are bytes, count and offset: 5 bytes from offset 1 leave out the x at either end
  // and send "hello".
  ASSERT_EQ(5, pair.client->send("xhellox", 5, 1));
  // The buffer starts as zeros and receive() may fill all but its last byte, so the received text
  // is always terminated.
  char received[16] = {};
  ASSERT_EQ(5, pair.accepted->receive(received, sizeof received - 1, 0));
  EXPECT_STREQ("hello", received);
  // The pair alone accounts for three sockets: listener, client and accepted. Others alive in the
  // process may count too, hence no exact number.
  EXPECT_GE(KvSocketFactory::sSocketNum(), 3u);
  EXPECT_EQ(pair.client.get(), KvSocketFactory::sFromHandle(pair.client->getFd()).get());
}

// block() reads one byte to find out whether data has come, and the stream must keep that byte for
// the next read. Here the held 'A' and the 'B' still in the socket have to come out in order from
// one call.
TEST(KvSocket, PeerCloseEndsTheStreamAfterTheHeldByte) {
  KvTcpPair pair;
  KvSocketInputStream stream(pair.accepted.get());
  pair.client->send("AB", 2, 0);
  ASSERT_TRUE(stream.block()) << "block holds the first byte back";
  pair.client->close();
  unsigned char bytes[8] = {};
  EXPECT_EQ(2u, stream.read(bytes, sizeof bytes, 0));
  EXPECT_EQ('A', bytes[0]);
  EXPECT_EQ('B', bytes[1]);
  EXPECT_EQ(KvInputStream::END, stream.read(bytes, sizeof bytes, 0));
  // Once the end has been read, the accepted socket no longer reports itself open. The array form
  // keeps answering END and the single-byte form -1.
  EXPECT_FALSE(pair.accepted->isOpen());
  EXPECT_EQ(-1, stream.read());
}

// After the held 'Z' the socket has only the end to offer. The read must still return 1, since
// reporting END at once would lose the byte; the end is left for the next call.
TEST(KvSocket, HeldByteComesAloneWhenThePeerIsGone) {
  KvTcpPair pair;
  KvSocketInputStream stream(pair.accepted.get());
  pair.client->send("Z", 1, 0);
  ASSERT_TRUE(stream.block());
  pair.client->close();
  unsigned char bytes[8] = {};
  EXPECT_EQ(1u, stream.read(bytes, sizeof bytes, 0));
  EXPECT_EQ('Z', bytes[0]);
  EXPECT_EQ(KvInputStream::END, stream.read(bytes, sizeof bytes, 0));
}

// The constructor has already bound the socket, so the call through the derived class is the
// second bind. The message is compared letter by letter and has to change together with the code
// that throws it.
TEST(KvSocket, BindTwiceThrows) {
  class Rebinding : public KvDatagramSocket {
  public:
    Rebinding() : KvDatagramSocket(0, kLoopback, false, 0) {}
    void again() { bind(0, kLoopback, false); }
  };
  KvHandle<Rebinding> socket = new Rebinding;
  EXPECT_EQ("socket alrady created", kvThrown([&] { socket->again(); }));
  socket->close();
}

TEST(KvSocket, RefusedConnectDisplaysTheWinsockText) {
  // Opened and closed again just to learn a port on which nobody listens, so that the connect is
  // refused at once.
  KvHandle<KvServerSocket> closed = new KvServerSocket(0, kLoopback);
  const unsigned port = closed->getLocalPort();
  closed->close();
  const std::string shown =
      displayed<KvSocketError>([&] { KvHandle<KvClientSocket>(new KvClientSocket(kLoopback, port, KvInetAddress())); });
  EXPECT_NE(std::string::npos, shown.find(": Connection refused. (10061)")) << shown;
  // The displayed text holds both numberings: the Winsock code after the description, and the
  // system's errno within the message. The errno value is not compared because it differs between
  // platforms.
  EXPECT_NE(std::string::npos, shown.find("KvSocketImpl::connect : failed to connect socket : errno=")) << shown;
}

// Errors are described by Winsock number. A number without a text of its own, such as 10200, is
// shown as unknown with the number repeated. sFromErrno translates the socket errors checked here
// and hands ENOENT back unchanged.
TEST(KvSocket, ErrorTextsByCode) {
  struct Case {
    int code;
    const char* text;
  };
  for (const Case& c : {Case{10048, "Address already in use. (10048)"}, Case{11001, "Host not found. (11001)"},
                        Case{10200, "Unknown error 10200 (10200)"}}) {
    KvHandle<KvSocketError> error = new KvSocketError("m", c.code);
    const std::string shown = kvWritten([&](KvOutputStream& out) { error->display(out); });
    EXPECT_NE(std::string::npos, shown.find(c.text)) << shown;
  }
  EXPECT_EQ(10061, KvSocketError::sFromErrno(ECONNREFUSED));
  EXPECT_EQ(10048, KvSocketError::sFromErrno(EADDRINUSE));
  EXPECT_EQ(ENOENT, KvSocketError::sFromErrno(ENOENT));
}

TEST(KvSocket, MulticastJoinAndLeave) {
  KvHandle<KvMulticastSocket> socket = new KvMulticastSocket(0);
  const KvInetAddress group("239.255.42.99", 0);
  socket->joinGroup(group);
  socket->setTimeToLive(3);
  EXPECT_EQ(3, socket->getTimeToLive());
  socket->leaveGroup(group);
  // The first leave ended the membership, so the system refuses the second one and the failing
  // setsockopt surfaces as an exception.
  EXPECT_EQ("error in setsockopt()", kvThrown([&] { socket->leaveGroup(group); })) << "not a member any more";
  socket->close();
}

TEST(KvSocket, UnblockMessageWakesABlockedReceive) {
  KvHandle<KvDatagramSocket> socket = new KvDatagramSocket(0, kLoopback, false, 0);
  KvHandle<KvDatagramPacket> packet = new KvDatagramPacket(KvByteArray::sCreate(16, nullptr).get(), 0, 0,
                                                           KvInetAddress(), 0, KvInetAddress(), 0);
  // The receive runs on its own thread. It does not matter whether it is already waiting when the
  // message is sent, because a datagram that comes first stays queued in the bound socket.
  auto received = std::async(std::launch::async, [&] { return socket->receive(packet.get()); });
  socket->sendLocalUnblockMessage();
  ASSERT_EQ(std::future_status::ready, received.wait_for(std::chrono::seconds(5)));
  // The wake-up is an ordinary datagram of 7 bytes, so receive() returns normally and the caller
  // has to recognise the text "UNBLOCK" itself.
  EXPECT_EQ(7, received.get());
  EXPECT_EQ("UNBLOCK", std::string(reinterpret_cast<const char*>(packet->getData()->getBytes()), 7));
  socket->close();
}

TEST(KvSocket, TransportsMapToTheSipNumbers) {
  EXPECT_EQ(Quorvel::Sip::UDP, KvSocketImpl::convertTransport(KvSocketImpl::UDP).getValue());
  EXPECT_EQ(Quorvel::Sip::TCP, KvSocketImpl::convertTransport(KvSocketImpl::KV_TCP).getValue());
  // Multicast has no counterpart among the SIP transports, which shows as a result that is not
  // valid, not as an exception.
  EXPECT_FALSE(KvSocketImpl::convertTransport(KvSocketImpl::MULTICAST).valid());
}

// In an array of 10 bytes, offset 4 with length 0 means everything from there on, so 6. Offset 30
// is pulled back to 10, which leaves nothing of the 5 bytes asked for. Offset 2 with length 50 is
// cut to the remaining 8.
TEST(KvDatagramPacket, OffsetAndLengthAreClippedToTheArray) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(10, nullptr);
  KvHandle<KvDatagramPacket> packet = new KvDatagramPacket(bytes.get(), 4, 0, KvInetAddress(), 0, KvInetAddress(), 0);
  EXPECT_EQ(6u, packet->getLength());
  packet->setData(bytes.get(), 30, 5);
  EXPECT_EQ(10u, packet->getOffset());
  EXPECT_EQ(0u, packet->getLength());
  packet->setData(bytes.get(), 2, 50);
  EXPECT_EQ(8u, packet->getLength());
}

// Answers every look-up the same way and counts them.
class KvCountingResolver : public Quorvel::HostResolver {
public:
  explicit KvCountingResolver(Quorvel::Hostent::GetHostByNameStatus status) : m_Status(status) {}
  Quorvel::Hostent::GetHostByNameStatus resolve(const std::string&, std::vector<uint32_t>& addresses) override {
    ++m_Calls;
    // The address is added whatever the status is, so a caller that looked at the addresses and
    // not at the status would wrongly succeed in the failure test.
    addresses.push_back(inet_addr("10.9.8.7"));
    return m_Status;
  }
  // Atomic, so that the count also holds when look-ups are made on another thread.
  std::atomic<int> m_Calls{0};

private:
  Quorvel::Hostent::GetHostByNameStatus m_Status;
};

class KvResolution : public ::testing::Test {
protected:
  // The server object outlives the test, and without this later tests would get their answers from
  // this test's resolver.
  void TearDown() override { Quorvel::GetHostByNameServer::getInstance().setResolver(nullptr); }
  // The resolver is shared with the server, so the test can still read the count of calls after it
  // has been installed.
  std::shared_ptr<KvCountingResolver> use(Quorvel::Hostent::GetHostByNameStatus status) {
    auto resolver = std::make_shared<KvCountingResolver>(status);
    Quorvel::GetHostByNameServer::getInstance().setResolver(resolver);
    return resolver;
  }
};

TEST_F(KvResolution, LoopbackNameIsThisHost) {
  EXPECT_EQ(KvInetAddress::sGetLocalHost(2000), KvInetAddress("localhost", 2000));
  // The variable switches the loopback address to mean this host's own address, so the check holds
  // only where it is not set. Both sides are in network byte order.
  if (std::getenv("QUORVEL_DISABLE_BUG588FIX") == nullptr) {
    EXPECT_EQ(htonl(INADDR_LOOPBACK), KvInetAddress("127.0.0.1", 2000).getAddress());
  }
}

// The variable is set in a child process only, so the tests that follow in this one do not see it.
// The child reports its comparison as its exit code: 0 for equal, 1 for different.
TEST_F(KvResolution, LoopbackAddressIsThisHostOnlyWithTheOldBehaviour) {
  // In this style the child starts the program afresh and runs just this test, so it does not
  // inherit a copy of a process with running threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("QUORVEL_DISABLE_BUG588FIX", "1", 1);
        std::exit(KvInetAddress("127.0.0.1", 2000) == KvInetAddress::sGetLocalHost(2000) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The all-ones address has the same value that inet_addr returns for unreadable text, so it cannot
// be told from a failure and goes to the resolver, as does a name that merely begins with a digit.
// That makes the two calls counted below; initFromAddress refuses the same text.
TEST_F(KvResolution, DottedDecimalNeedsNoLookUpButAllOnesDoes) {
  auto resolver = use(Quorvel::Hostent::GHBN_SUCCESS);
  EXPECT_STREQ("192.0.2.10", KvInetAddress("192.0.2.10", 100).getHostAddress());
  EXPECT_EQ(0, resolver->m_Calls.load());
  EXPECT_STREQ("10.9.8.7", KvInetAddress("255.255.255.255", 100).getHostAddress());
  EXPECT_STREQ("10.9.8.7", KvInetAddress("1nvalid", 100).getHostAddress());
  EXPECT_EQ(2, resolver->m_Calls.load());
  KvInetAddress address;
  EXPECT_FALSE(address.initFromAddress("255.255.255.255"));
}

// The dotted text of every byte value at every place, leading and trailing
// bytes included.
TEST(KvInetAddressText, EachByteInItsPlace) {
  // The numbers have one, two and three digits, with zeros inside and at the ends. The highest one
  // ends in 254 because all ones would be refused.
  const char* const texts[] = {"0.0.0.0",       "127.0.0.1",   "1.2.3.4",         "10.200.30.9",
                               "192.168.100.1", "9.99.199.255", "255.255.255.254", "100.0.10.0"};
  for (const char* text : texts) {
    KvInetAddress address;
    ASSERT_TRUE(address.initFromAddress(text)) << text;
    EXPECT_STREQ(text, address.getHostAddress());
  }
}

TEST_F(KvResolution, FailedLookUpDisplaysTheResolversStatus) {
  use(Quorvel::Hostent::GHBN_HOST_NOT_FOUND);
  // The temporary is built only for its constructor, which does the look-up and throws.
  const std::string shown = displayed<KvGhbnError>([] { KvInetAddress("nowhere.invalid", 500); });
  EXPECT_EQ(": getHostByName failed on host nowhere.invalid (Host not found)", shown);
}

}  // namespace
