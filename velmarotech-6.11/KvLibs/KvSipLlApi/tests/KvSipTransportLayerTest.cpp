// Listen points and sending: where each message goes and which Via it gets.
#include <net/HostInfo.h>
#include <quorvel-testing/CapturingAppender.h>

#include "KvSipInviteMessage.h"
#include "KvSipLlTestSupport.h"
#include "KvSipRouteHeader.h"
#include "KvSipURL.h"

using namespace KvSipLlTest;
using Quorvel::Testing::LogCapture;

namespace {

// The transport layer is one instance for the process, so listen points and the outbound proxy
// outlive a test. Listen points are cleared on both sides of each test, and the proxy is set back
// to an empty address and port 0 afterwards.
class KvSipTransportLayerTest : public testing::Test {
protected:
  void SetUp() override { clearListenPoints(); }
  void TearDown() override {
    clearListenPoints();
    layer().setLocalOutboundProxy(KvInetAddress(), 0, KvSocketImpl::UDP, true);
  }
  static KvSipTransportLayer& layer() { return KvSipTransportLayer::sGetInstance(); }
};

// The three parts together form the key: the same port is accepted again over TCP but refused a
// second time over UDP, which leaves two listening sockets. An empty address is refused with a
// failed assertion and adds nothing.
TEST_F(KvSipTransportLayerTest, ListenPointsAreOnePerAddressPortAndTransport) {
  LogCapture log("quorvel.kv.KvSipTransportLayer");
  const unsigned port = Quorvel::Testing::freeLoopbackPort();
  EXPECT_FALSE(layer().addListenPort(port, KvSocketImpl::UDP, KvInetAddress()));
  EXPECT_FALSE(log.failedAssertions().empty());
  EXPECT_TRUE(layer().addListenPort(port, KvSocketImpl::UDP, kLoopback));
  EXPECT_FALSE(layer().addListenPort(port, KvSocketImpl::UDP, kLoopback));
  EXPECT_TRUE(log.contains(Quorvel::ERROR, "Already listening to that port : " + std::to_string(port)));
  EXPECT_TRUE(layer().addListenPort(port, KvSocketImpl::KV_TCP, kLoopback));
  EXPECT_EQ(2u, layer().getListeningSockets().size());
}

// The wanted port is the one send reports; wantedUri and keepsRoute describe the request after
// sending, since send may rewrite the Request-URI and add or remove a Route header.
struct DestinationCase {
  const char* name;
  std::string extra;
  std::string uri;
  bool invite;
  unsigned wantedPort;
  std::string wantedUri;
  bool keepsRoute;
};

// The proxy on port 5999 is set for every row, yet only the INVITE that asks for it goes there. A
// Route header comes before the Request-URI, and a missing port means 5060.
TEST_F(KvSipTransportLayerTest, RequestsGoWhereRouteProxyOrRequestUriSay) {
  ASSERT_TRUE(layer().addListenPort(Quorvel::Testing::freeLoopbackPort(), KvSocketImpl::UDP, kLoopback));
  layer().setLocalOutboundProxy(kLoopback, 5999, KvSocketImpl::UDP, true);
  const std::string mf = "Max-Forwards: 70\r\n";
  const DestinationCase cases[] = {
      {"loose route", mf + "Route: <sip:127.0.0.1:5071;lr>\r\n", "sip:bob@127.0.0.1:5080", false, 5071,
       "sip:bob@127.0.0.1:5080", true},
      {"strict route", mf + "Route: <sip:127.0.0.1:5072;maddr=10.1.1.1>\r\n", "sip:bob@127.0.0.1:5080", false,
       5072, "sip:127.0.0.1:5072", false},
      {"route without port", mf + "Route: <sip:127.0.0.1;lr>\r\n", "sip:bob@127.0.0.1:5080", false, 5060,
       "sip:bob@127.0.0.1:5080", true},
      {"request-uri", mf, "sip:bob@127.0.0.1:5081", false, 5081, "sip:bob@127.0.0.1:5081", false},
      {"request-uri without port", mf, "sip:bob@127.0.0.1", false, 5060, "sip:bob@127.0.0.1", false},
      {"invite without proxy flag", mf, "sip:bob@127.0.0.1:5082", false, 5082, "sip:bob@127.0.0.1:5082", false},
      {"invite using the proxy", mf, "sip:bob@127.0.0.1:5082", true, 5999, "sip:bob@127.0.0.1:5082", true},
  };
  for (const DestinationCase& c : cases) {
    KvHandle<KvSipRequest> sent = request(requestText(c.invite ? "INVITE" : "OPTIONS", c.uri, c.extra));
    // The flag belongs to the INVITE message class, hence the converted handle; both handles refer
    // to the same message, so the send below sees it.
    if (c.invite) KvHandle<KvSipInviteMessage>(sent)->setUseLocalOutboundProxy(true);
    // Fresh values for each row, so that a destination left from the row before cannot pass for
    // this one.
    unsigned port = 0;
    KvInetAddress address;
    KvSipTransportLayer::send(sent, &port, &address);
    EXPECT_EQ(c.wantedPort, port) << c.name;
    EXPECT_EQ(kLoopback, address) << c.name;
    EXPECT_EQ(c.wantedUri, sent->getURI()->getString().c_str()) << c.name;
    EXPECT_EQ(c.keepsRoute, !sent->getHeader(KvSipRouteHeader::sToken).isNil()) << c.name;
  }
}

// The proxy is reached through a Route header that send adds. Its lr parameter matters: it lets
// the Request-URI go on naming the callee instead of the proxy.
TEST_F(KvSipTransportLayerTest, TheProxyRouteCarriesLooseRouting) {
  layer().setLocalOutboundProxy(kLoopback, 5998, KvSocketImpl::UDP, true);
  KvHandle<KvSipRequest> sent = request(requestText("INVITE", "sip:bob@127.0.0.1:5082", "Max-Forwards: 70\r\n"));
  KvHandle<KvSipInviteMessage>(sent)->setUseLocalOutboundProxy(true);
  KvSipTransportLayer::send(sent, nullptr, nullptr);
  const KvHandle<KvSipRouteHeader> route(sent->getHeader(KvSipRouteHeader::sToken));
  ASSERT_FALSE(route.isNil());
  EXPECT_STREQ("sip:127.0.0.1:5998;lr", route->getURL()->getString().c_str());
}

// Both refusals reach the caller as exceptions. The log is captured only from the response on, so
// the single error counted belongs to the missing Via.
TEST_F(KvSipTransportLayerTest, MessagesWithoutTheirRequiredHeadersAreNotSent) {
  EXPECT_EQ(
      "RFC3261 paragraph 8.1.1.6 : UAC requests MUST contain a Max-Forwards header. Transport layer did not send the "
      "message",
      kvThrown([] { KvSipTransportLayer::send(request(requestText("OPTIONS", "sip:bob@127.0.0.1")), nullptr, nullptr); }));
  KvHandle<KvSipResponse> response(
      new KvSipResponse(200, request(requestText("OPTIONS", "sip:bob@127.0.0.1")), nullptr, nullptr, 0));
  LogCapture log("quorvel.sip.message.invalid");
  EXPECT_EQ("No Via Header in Response", kvThrown([&] { KvSipTransportLayer::send(response, nullptr, nullptr); }));
  EXPECT_EQ(1u, log.messages(Quorvel::ERROR).size());
}

TEST_F(KvSipTransportLayerTest, UdpResponsesGoToTheViaReceivedAndRport) {
  PlainSocket peer(SOCK_DGRAM);
  const std::string via = "Via: SIP/2.0/UDP 10.9.9.9:5070;branch=z9hG4bKr;received=127.0.0.1;rport=" +
                          std::to_string(peer.port()) + "\r\n";
  KvHandle<KvSipResponse> response(
      new KvSipResponse(180, request(requestText("INVITE", "sip:bob@127.0.0.1", via)), nullptr, nullptr, 0));
  unsigned port = 0;
  KvSipTransportLayer::send(response, &port, nullptr);
  EXPECT_EQ(peer.port(), port);
  EXPECT_EQ(0u, peer.receive().rfind("SIP/2.0 180", 0));
  KvHandle<KvSipResponse> bare(new KvSipResponse(
      180, request(requestText("INVITE", "sip:bob@127.0.0.1", "Via: SIP/2.0/UDP 127.0.0.1:5077;rport;received=127.0.0.1\r\n")),
      nullptr, nullptr, 0));
  KvSipTransportLayer::send(bare, &port, nullptr);
  EXPECT_EQ(5077u, port);
}

// The sender keeps one buffer from message to message: a short message
// after a long one carries nothing of it, and a long one is whole.
TEST_F(KvSipTransportLayerTest, EachDatagramHoldsItsOwnMessageWhole) {
  ASSERT_TRUE(layer().addListenPort(Quorvel::Testing::freeLoopbackPort(), KvSocketImpl::UDP, kLoopback));
  PlainSocket peer(SOCK_DGRAM);
  const std::string uri = "sip:bob@127.0.0.1:" + std::to_string(peer.port());
  // The sizes go down, up and down again, so the buffer is both reused for less and asked for more
  // than the message before needed.
  for (const std::size_t padding : {std::size_t{5000}, std::size_t{0}, std::size_t{3000}, std::size_t{10}}) {
    std::string extra = "Max-Forwards: 70\r\n";
    if (padding != 0) extra += "X-Padding: " + std::string(padding, 'p') + "\r\n";
    KvHandle<KvSipRequest> sent = request(requestText("OPTIONS", uri, extra));
    KvSipTransportLayer::send(sent, nullptr, nullptr);
    // The expected text is taken after the send, so whatever headers sending adds are part of the
    // comparison.
    EXPECT_EQ(wire(*sent), peer.receive()) << "padding " << padding;
  }
}

// A port after the maddr address overrides the sent-by port 5070. When the port is not a number
// the response is dropped with one warning and no exception.
TEST_F(KvSipTransportLayerTest, AViaMaddrWithAPortNamesTheUdpResponseDestination) {
  PlainSocket peer(SOCK_DGRAM);
  auto answer = [](const std::string& maddr) {
    const std::string via = "Via: SIP/2.0/UDP 10.9.9.9:5070;branch=z9hG4bKm;maddr=" + maddr + "\r\n";
    return KvHandle<KvSipResponse>(
        new KvSipResponse(180, request(requestText("INVITE", "sip:bob@127.0.0.1", via)), nullptr, nullptr, 0));
  };
  unsigned port = 0;
  KvSipTransportLayer::send(answer("127.0.0.1:" + std::to_string(peer.port())), &port, nullptr);
  EXPECT_EQ(peer.port(), port);
  EXPECT_EQ(0u, peer.receive().rfind("SIP/2.0 180", 0));
  Quorvel::Testing::LogCapture log("quorvel.sip.message.invalid", Quorvel::WARN);
  // Cleared because the send before filled it in; staying 0 shows that no destination was
  // reported.
  port = 0;
  KvSipTransportLayer::send(answer("127.0.0.1:x" + std::to_string(peer.port())), &port, nullptr);
  EXPECT_EQ(0u, port) << "not sent";
  EXPECT_TRUE(peer.receive(200).empty());
  const std::vector<std::string> lines = log.messages(Quorvel::WARN);
  // Stops the test here when there is no line, as front() on an empty vector is undefined.
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines.front().rfind("Received maddr parameter in SIP Via header with an invalid port \"127.0.0.1:x", 0))
      << lines.front();
}

// A routing table that sends everything through one interface.
struct OneInterface : Net::HostQuery {
  std::string address;
  // The destination is ignored, and the address is read at each call, so changing it redirects the
  // next lookup without installing the query again.
  bool interfaceFor(const std::string&, std::string& found) const override {
    found = address;
    return true;
  }
};

TEST_F(KvSipTransportLayerTest, TheViaNamesTheListenPointOnTheOutgoingInterface) {
  const unsigned port = Quorvel::Testing::freeLoopbackPort();
  ASSERT_TRUE(layer().addListenPort(port, KvSocketImpl::UDP, kLoopback));
  ASSERT_TRUE(layer().addListenPort(port, KvSocketImpl::UDP, KvInetAddress("127.0.0.2", 0)));
  OneInterface routes;
  Net::setHostQuery(&routes);
  for (const char* outgoing : {"127.0.0.2", "127.0.0.1"}) {
    routes.address = outgoing;
    // A new request each time, since the Via added in the first round would still be on the old
    // one.
    KvHandle<KvSipRequest> sent = request(requestText("OPTIONS", "sip:bob@127.0.0.1:5090"));
    ASSERT_TRUE(layer().addViaHeader(sent));
    EXPECT_STREQ(outgoing, sent->getViaHeader()->getHost());
    EXPECT_EQ(port, sent->getViaHeader()->getPort());
  }
  // The query is a local object known by its address, so it is taken out before it goes out of
  // scope.
  Net::setHostQuery(nullptr);
}

// With no UDP listen point to name, addViaHeader still succeeds: it writes TCP into the Via,
// changes the transport of the request's connection to match, and warns. Via and connection have
// to agree, as the Via tells the peer which transport the response should use.
TEST_F(KvSipTransportLayerTest, OnlyATcpListenPointMakesAUdpRequestTcp) {
  const unsigned port = Quorvel::Testing::freeLoopbackPort();
  ASSERT_TRUE(layer().addListenPort(port, KvSocketImpl::KV_TCP, kLoopback));
  LogCapture log("quorvel.kv.KvSipTransportLayer");
  KvHandle<KvSipRequest> sent = request(requestText("OPTIONS", "sip:bob@127.0.0.1:5090"));
  ASSERT_TRUE(layer().addViaHeader(sent));
  EXPECT_STREQ("TCP", sent->getViaHeader()->getTransport());
  EXPECT_EQ(KvSocketImpl::KV_TCP, sent->getConnectionTransport());
  EXPECT_TRUE(log.contains(Quorvel::WARN, "KvSipTransportLayer::addViaHeader : Cannot use transport udp because we "
                                          "don't support it. Using tcp"));
}

}  // namespace
