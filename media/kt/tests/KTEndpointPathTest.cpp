// The endpoint's streams on the simulated board, with a UDP peer of the
// test's own: audio looped through the CT bus comes back as RTP, the
// records the board receives, the direct and media-object transmit paths,
// refused remote parameters, tear-downs that leave nothing on the board,
// RFC 2833 generation and the connection statistics.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CTBusPeerData>
#include <quorvel/ForkTxEndpointSpec>
#include <quorvel/RedirectRxEndpointSpec>

#include "KTEndpoint.h"
#include "KTMediaObject.h"
#include "KTProxyEvents.h"
#include "KTTestSupport.h"
#include "MediaTestSupport.h"
#include "RtpMediaConfig.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/LoopbackPort.h"
#include "simmedia/Journal.h"
#include "simmedia/Simulation.h"

using namespace KTTesting;
using Quorvel::Testing::LogCapture;

namespace Quorvel {

// The RFC 2833 operations and the statistics, which no event reaches alone.
class KTEndpointTestAccess {
public:
  static bool modifyTx2833(KTEndpoint& e, RtpMediaConfig& c) { return e.modifyTx2833(c); }
  static bool modifyRx2833(KTEndpoint& e, RtpMediaConfig& c) { return e.modifyRx2833(c); }
  static bool disable2833(KTEndpoint& e) { return e.disable2833(); }
  static bool startTelephonyEvent(KTEndpoint& e, int event) { return e.startTelephonyEvent(event); }
  static void printRtpCnctStats(KTEndpoint& e, bool reset) { e.printRtpCnctStats(reset); }
  // Zero means that the endpoint holds no RTP connection; the tests rely on this after stops,
  // kills and refusals.
  static KTAPI_HANDLE rtpHandle(const KTEndpoint& e) { return e.m_pKTRtpHandle; }
};

}  // namespace Quorvel

namespace {

// Given to the media object and the endpoint alike. It comes back from the board as the call id of
// the RTP connection and as the user id of tone records.
constexpr std::uint32_t kEndpointMediaId = 42;
constexpr unsigned kTxSlot = 20;   // the PSTN side's slot, outside the engine's pool
// The identity under which the tests claim, write and listen on the simulated bus.
constexpr std::uint32_t kPstnDevice = 77;

// A UDP socket on 127.0.0.1 at an even port (RTP ports are even).
class Peer {
public:
  // Tries sockets until the system assigns an even port. An odd one would not do: the endpoint
  // refuses an odd remote RTP port before it calls the board.
  Peer() {
    for (;;) {
      m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      // Zeroed, so the port is 0 and bind() lets the system choose a free one; getsockname() then
      // writes the chosen port into the same structure.
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof local;
      ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), size);
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size);
      m_port = ntohs(local.sin_port);
      if (m_port % 2 == 0) break;
      ::close(m_fd);
    }
    ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
  }
  ~Peer() { ::close(m_fd); }
  // The descriptor has one owner: a copy would close it a second time.
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  unsigned port() const { return m_port; }
  // Sends one datagram from the peer's port; the address is a dotted IPv4 text.
  void send(const std::string& address, unsigned port, const std::vector<std::uint8_t>& datagram) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Every datagram waiting now (loopback delivers at once).
  std::vector<std::vector<std::uint8_t>> drain() const {
    std::vector<std::vector<std::uint8_t>> out;
    // Far larger than the packets of these tests, 12 bytes of header and at most 240 of G.711
    // audio, so none is cut off.
    std::vector<std::uint8_t> buffer(2048);
    // The socket does not block, so recv() returns -1 once the queue is empty and the loop ends.
    // Reading also empties the queue: a second call returns only what came in between.
    for (ssize_t n; (n = ::recv(m_fd, buffer.data(), buffer.size(), 0)) > 0;)
      out.emplace_back(buffer.begin(), buffer.begin() + n);
    return out;
  }

private:
  int m_fd = -1;
  unsigned m_port = 0;
};

// The parts of an RTP packet that the tests compare; the source identifier and the marker bit are
// left out.
struct Rtp {
  int payloadType = 0;
  unsigned sequence = 0;
  std::uint32_t timestamp = 0;
  std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> encode(int payloadType, unsigned sequence, std::uint32_t timestamp,
                                 const std::vector<std::uint8_t>& payload) {
  // The fixed 12-byte RTP header: version 2 without padding, extension or contributing sources,
  // then the payload type with the marker bit clear. Numbers go out high byte first, so sequence
  // 3000 becomes 0x0B, 0xB8. The last four bytes are a constant source identifier, which makes all
  // the packets one stream.
  std::vector<std::uint8_t> out = {0x80,
                                   static_cast<std::uint8_t>(payloadType),
                                   static_cast<std::uint8_t>(sequence >> 8),
                                   static_cast<std::uint8_t>(sequence),
                                   static_cast<std::uint8_t>(timestamp >> 24),
                                   static_cast<std::uint8_t>(timestamp >> 16),
                                   static_cast<std::uint8_t>(timestamp >> 8),
                                   static_cast<std::uint8_t>(timestamp),
                                   0x11, 0x22, 0x33, 0x44};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Rtp decode(const std::vector<std::uint8_t>& d) {
  Rtp out;
  // A datagram shorter than the header gives the default value. That reads as payload type 0 too,
  // but with an empty payload.
  if (d.size() < 12) return out;
  // The top bit of this byte is the marker, which is not part of the payload type.
  out.payloadType = d[1] & 0x7F;
  out.sequence = (unsigned{d[2]} << 8) | d[3];
  out.timestamp = (std::uint32_t{d[4]} << 24) | (std::uint32_t{d[5]} << 16) | (std::uint32_t{d[6]} << 8) | d[7];
  // Takes the payload to start right after the fixed header, which holds for packets without
  // contributing sources or extension.
  out.payload.assign(d.begin() + 12, d.end());
  return out;
}

// Audio that never holds the mu-law silence byte.
std::vector<std::uint8_t> pattern(unsigned seed) {
  std::vector<std::uint8_t> out(160);
  // The remainder plus one lies between 1 and 127. Seed 0 starts 1, 8, 15 and seed 1 starts at 14,
  // so packets with different small seeds differ, and a lost or swapped packet shows up in the
  // comparison.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(((seed * 13 + i * 7) % 0x7F) + 1);
  return out;
}

// The PSTN side: plays what it hears on one slot back on another.
class LoopBack : public qsim::Listener {
public:
  explicit LoopBack(unsigned to) : m_to(to) {}
  // Writes the frame on at once, as the PSTN device. The target slot must have been claimed for
  // that device beforehand, which the test does before it starts to listen.
  void frame(std::uint32_t, const qsim::Frame& frame) override {
    qsim::Simulation::instance().bus().write(m_to, kPstnDevice, frame);
  }

private:
  unsigned m_to;
};

// A configuration with 20 ms packets. The RFC 2833 payload type is used only when the support is
// on; otherwise the support is switched off explicitly.
RtpMediaConfig rtpConfig(unsigned payloadType, const std::string& address, unsigned port, bool with2833,
                         unsigned payload2833 = 101) {
  RtpMediaConfig config;
  config.setPayloadType(payloadType);
  config.setIPv4(address.c_str());
  config.setUdpPort(port);
  config.setPayloadSizeMs(20);
  if (with2833) {
    config.enable2833Support();
    config.set2833PayloadType(payload2833);
  } else {
    config.disable2833Support();
  }
  return config;
}

// Base 0 lets the prefix decide, since the journal holds both notations: "0x00000003" is read as
// hexadecimal and "184" as decimal.
unsigned long number(const std::string& text) { return std::stoul(text, nullptr, 0); }
// Tells from a handle's text what sort of board object it names, so tests can compare connections
// without knowing the handles.
unsigned kindOf(const std::string& handle) { return KTAPI_HANDLE_KIND(number(handle)); }

// Moves the simulated clock on instead of sleeping. The board's streams advance with it, so the
// tests do not depend on real time.
void ticks(int count) { qsim::Simulation::instance().clock().advance(qsim::kTickMs * count); }

// Runs one endpoint, with its media object, on a started engine. Helpers send it the events that
// normally come from the engine; the peer stands for the remote RTP side and the recorded callback
// for the call.
class KTEndpointPathTest : public KTRunningEngineTest {
protected:
  void SetUp() override {
    // Calls KTTest's set-up rather than that of the direct base, because the engine is started
    // here, with this fixture's own address and settings.
    KTTest::SetUp();
    startEngine(with(boardSettings(), with({{"quorvel.media.kt.ipAddress", m_address}}, engineSettings())));
  }
  void TearDown() override {
    // The endpoint is killed before it is destroyed, and let go before the media object and the
    // engine that it was given. A test that has reset it already skips this part.
    if (m_endpoint) {
      EXPECT_TRUE(m_endpoint->kill());
      m_endpoint.reset();
    }
    m_media = nullptr;
    ticks(1);
    KTRunningEngineTest::TearDown();
  }
  // Lets a derived fixture start the engine with further settings; SetUp() asks for them before
  // the engine starts.
  virtual Settings engineSettings() const { return {}; }

  // Makes the media object first, since the endpoint is initialised with it. A test that calls
  // this repeatedly kills and resets the previous endpoint first, because the assignment below
  // destroys it.
  KTEndpoint& make(MediaEndpointSpec* spec, const Settings& settings = {}) {
    m_media = CountedObjPtr<KTMediaObject, ReferenceCount>(
        new KTMediaObject("call-1", &engine(), engine().getBoardInstance(), kEndpointMediaId));
    EXPECT_TRUE(m_media->configure(*makeConfig(with(boardSettings(), settings))));
    m_endpoint = std::make_unique<KTEndpoint>();
    EXPECT_TRUE(m_endpoint->configure(*makeConfig(with(boardSettings(), settings))));
    // Initialised as endpoint 0 of the call, with the identifier that the media object has and the
    // address on which the board receives.
    EXPECT_TRUE(m_endpoint->initialize("call-1", engine(),
                                       KTUnmadeEndpoints::CallbackPtr(new MediaTesting::RecordingCallback(m_record)),
                                       0, spec, m_media, kEndpointMediaId, m_address.c_str()));
    return *m_endpoint;
  }
  bool configure(MediaEndpoint::Direction direction, const RtpMediaConfig& config) {
    // Handed over with the event as a raw pointer; the fixture neither deletes it nor uses it
    // again.
    auto* out = new MediaEndpointConfig;
    config.copyInto(*out);
    // True means that the event was processed, not that the configuration was accepted: a refused
    // one also returns true and shows in the callback's answer and in the endpoint's state.
    return m_endpoint->processEvent(KTConfigureEvent(KTEventType::eCONFIGURE, direction, out, 1));
  }
  void startRx() {
    // A start that fails on the board is processed as well and leaves the endpoint in ERROR, so
    // callers have to check the state. A failing ASSERT here leaves only this helper, not the test
    // that called it.
    ASSERT_TRUE(m_endpoint->processEvent(
        KTMediaCallDataEvent(KTEventType::eSTART, MediaEndpoint::RX_DIRECTION, MediaTesting::sendReceiveCall(2), 1)));
  }
  // As endpoint 0 of a two-endpoint call whose other endpoint does not
  // receive yet, the start waits for the peer's slot, which the peer data brings.
  void startTx(unsigned slot = kTxSlot) {
    ASSERT_TRUE(m_endpoint->processEvent(
        KTMediaCallDataEvent(KTEventType::eSTART, MediaEndpoint::TX_DIRECTION, MediaTesting::sendReceiveCall(2), 1)));
    // Completes the start: only with the slot known can the transmit path be bound, so board calls
    // of the transmit direction are to be looked for after this event.
    ASSERT_TRUE(m_endpoint->processEvent(
        KTPeerDataEvent(KTEventType::eRECV_PEERDATA, MediaEndpoint::TX_DIRECTION, CTBusPeerData(slot), 1)));
  }
  unsigned rxSlot() const {
    unsigned slot = 0;
    // Not fatal, since the function returns a value; without a receive slot the result is 0.
    EXPECT_TRUE(m_endpoint->getRxTimeslot(slot));
    return slot;
  }
  // A send-receive endpoint streaming both ways with the peer.
  KTEndpoint& streaming(bool with2833, const Settings& settings = {}) {
    // Configures both directions before either starts. The receive configuration has port 0: the
    // local port comes from the engine's pool and is read with getRtpPort().
    KTEndpoint& endpoint = make(new SndRecvEndpointSpec, settings);
    EXPECT_TRUE(configure(MediaEndpoint::RX_DIRECTION, rtpConfig(0, m_address, 0, with2833)));
    EXPECT_TRUE(configure(MediaEndpoint::TX_DIRECTION, rtpConfig(0, "127.0.0.1", m_peer.port(), with2833)));
    // Receive starts first, so the connection is opened for receiving and the transmit direction
    // joins it by a modification.
    startRx();
    startTx();
    EXPECT_STREQ(endpoint.getCurrentStateName(), "RECEIVING-TRANSMITTING");
    return endpoint;
  }
  // What the board holds of streams: no connection, no bind.
  static void expectNothingOnTheBoard() {
    // The counters and the description are both checked, so a connection that one of them missed
    // would still be noticed.
    EXPECT_EQ(qsim::kt::counters().connections, 0u);
    EXPECT_EQ(qsim::kt::counters().binds, 0u);
    EXPECT_TRUE(qsim::kt::describeConnections().empty());
  }

  // Chosen when the fixture is constructed, thus before SetUp() passes it to the engine. It
  // differs from the peer's own address or at least from its port, so the two ends do not share a
  // socket.
  std::string m_address = Quorvel::Testing::freeLoopbackAddress();
  Peer m_peer;
  std::shared_ptr<MediaTesting::CallbackRecord> m_record = std::make_shared<MediaTesting::CallbackRecord>();
  CountedObjPtr<KTMediaObject, ReferenceCount> m_media;
  std::unique_ptr<KTEndpoint> m_endpoint;
};

}  // namespace

// Sends audio to the endpoint, plays it back from the receive slot to the transmit slot, and looks
// for it in the RTP packets that return. Then it checks the board records and the stop of both
// directions.
TEST_F(KTEndpointPathTest, AudioLoopedThroughTheBusComesBackAsRtp) {
  const std::uint64_t start = mark();
  KTEndpoint& endpoint = make(new SndRecvEndpointSpec);
  ASSERT_TRUE(configure(MediaEndpoint::RX_DIRECTION, rtpConfig(0, m_address, 0, false)));
  ASSERT_TRUE(configure(MediaEndpoint::TX_DIRECTION, rtpConfig(0, "127.0.0.1", m_peer.port(), false)));
  startRx();
  // The receive slot goes to the peer endpoint as its CT-bus peer data.
  ASSERT_EQ(m_record->peerData.size(), 1u);
  const auto* announced = dynamic_cast<const CTBusPeerData*>(m_record->peerData.front().second.get());
  ASSERT_NE(announced, nullptr);
  // The slot told to the other endpoint must be the one on which this endpoint really puts its
  // audio; otherwise the other side would listen to the wrong slot.
  EXPECT_EQ(announced->getTimeslot(), rxSlot());

  auto& bus = qsim::Simulation::instance().bus();
  // Writing to a slot requires holding it, so the PSTN device claims the transmit slot before the
  // loop is connected.
  ASSERT_EQ(bus.claim(kTxSlot, kPstnDevice), qsim::Claim::Granted);
  ASSERT_TRUE(bus.listen(kPstnDevice, rxSlot(), std::make_shared<LoopBack>(kTxSlot)));
  startTx();
  ASSERT_STREQ(endpoint.getCurrentStateName(), "RECEIVING-TRANSMITTING");

  std::vector<std::uint8_t> sent;
  for (unsigned i = 0; i < 25; ++i) {
    const std::vector<std::uint8_t> payload = pattern(i);
    // 160 bytes are 20 ms of G.711, so the timestamp grows by 160 per packet: the 25 packets run
    // from sequence 3000 to 3024 and from timestamp 8000 to 11840.
    m_peer.send(m_address, endpoint.getRtpPort(), encode(0, 3000 + i, 8000 + i * 160, payload));
    sent.insert(sent.end(), payload.begin(), payload.end());
    ticks(1);
  }
  ticks(15);  // the jitter delay and the bus's frames drain
  std::vector<Rtp> received;
  for (const auto& datagram : m_peer.drain()) received.push_back(decode(datagram));
  // The endpoint transmits on through the 15 further ticks, so more packets must arrive than were
  // sent; silence surrounds the audio.
  ASSERT_GT(received.size(), 25u);
  std::vector<std::uint8_t> heard;
  for (std::size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(received[i].payloadType, 0);
    if (i > 0) {
      // The sequence number has 16 bits and may wrap during the test: 0 follows 65535. The 32-bit
      // timestamp in the next check wraps by itself in unsigned arithmetic.
      EXPECT_EQ(received[i].sequence, (received[i - 1].sequence + 1) & 0xFFFF);
      EXPECT_EQ(received[i].timestamp, received[i - 1].timestamp + 160);
    }
    heard.insert(heard.end(), received[i].payload.begin(), received[i].payload.end());
  }
  // Looks for the 4000 bytes sent as one unbroken run. Silence before and after is allowed, and so
  // is a shift against the packet borders, but a single lost, repeated or transcoded byte makes
  // the search fail.
  EXPECT_NE(std::search(heard.begin(), heard.end(), sent.begin(), sent.end()), heard.end())
      << "the peer's audio is not back byte for byte";

  // Receive first: the open receives, the modify adds the transmit direction.
  const auto opens = since(start, "KTApiRtpCnctOpen");
  ASSERT_EQ(opens.size(), 1u);
  // In the options, 1 stands for receive and 2 for transmit; the modification further down
  // therefore has 3, keeping the receive direction while it adds the other.
  EXPECT_EQ(number(opens[0].field("options")), 1u);
  const auto modifies = since(start, "KTApiRtpCnctRemoteModify");
  // One connection serves both directions. A second open instead of this modification would use
  // another connection for the same call.
  ASSERT_EQ(modifies.size(), 1u);
  EXPECT_EQ(modifies[0].field("mask"), "623");
  EXPECT_EQ(number(modifies[0].field("options")), 3u);
  EXPECT_EQ(modifies[0].field("remote_port"), std::to_string(m_peer.port()));
  EXPECT_EQ(modifies[0].field("remote_address"), "127.0.0.1");
  EXPECT_EQ(modifies[0].field("ip_tos"), "184");

  // Both directions off: the connection is closed, the slot and port go back.
  bus.unlisten(kPstnDevice);
  bus.release(kTxSlot, kPstnDevice);
  const LogCapture capture("quorvel.media.kt.KTEndpoint");
  // Transmit goes first and keeps the connection for receive; the second stop finds no direction
  // left and closes it. The log lines checked below depend on this order.
  ASSERT_TRUE(endpoint.processEvent(KTProxyEvent(KTEventType::eSTOP, MediaEndpoint::TX_DIRECTION, 1)));
  ASSERT_TRUE(endpoint.processEvent(KTProxyEvent(KTEventType::eSTOP, MediaEndpoint::RX_DIRECTION, 1)));
  EXPECT_STREQ(endpoint.getCurrentStateName(), "STOPPED");
  EXPECT_EQ(KTEndpointTestAccess::rtpHandle(endpoint), 0u);
  EXPECT_TRUE(logged(capture, DEBUG, "Succesfully unsetup Tx kept Rx."));
  EXPECT_TRUE(logged(capture, DEBUG, "Successfully unsetup the Rx."));
  EXPECT_TRUE(logged(capture, DEBUG, "---------RTP CONNECTION STATISTICS----------"));
  // The connection and the binds are gone after the stops alone, before the endpoint is killed.
  expectNothingOnTheBoard();
}

// Opens the connection with one direction at a time and compares the record given to the board
// with the settings of the media object and the endpoint.
TEST_F(KTEndpointPathTest, TheOpenRecordCarriesTheEndpointsSettings) {
  struct Case {
    const char* name;
    Settings settings;
    bool trace;
    bool transmitFirst;
    // 1 for receive, 2 for transmit. With the board API's logger at TRACE the highest bit is
    // added, which gives 0x80000001 for receive.
    std::uint32_t options;
    std::string jitterInitial, jitterMax, tos;
    std::string voicePriority = "0", dataPriority = "0";  // the record's defaults when not configured
    unsigned payloadSizeMs = 20;
    // Samples per packet at 8 per millisecond: 20 ms give 160 and 30 ms give 240.
    std::string samples = "160";
  };
  const std::vector<Case> cases = {
      {"receive, defaults", {}, false, false, 1, "40", "120", "0"},
      {"transmit, defaults", {}, false, true, 2, "40", "120", "184"},
      {"receive, API at TRACE", {}, true, false, 0x80000001u, "40", "120", "0"},
      {"transmit, delays, TOS and 802.1p priorities",
       {{"quorvel.media.kt.initialDelayMs", 60},
        {"quorvel.media.kt.maxDelayMs", 200},
        {"quorvel.media.ip.tos", 40},
        {"quorvel.media.ethernet.8021pq.VoiceUserPriority", 6},
        {"quorvel.media.ethernet.8021pq.DataUserPriority", 2}},
       false,
       true,
       2,
       "60",
       "200",
       "40",
       "6",
       "2",
       30,
       "240"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held by a pointer so that it lasts for the whole round when it is wanted; declared inside
    // the if, it would be gone before the connection is opened.
    std::unique_ptr<LogCapture> api;
    if (c.trace) api = std::make_unique<LogCapture>("quorvel.media.kt.api", TRACE);
    const std::uint64_t start = mark();
    make(new SndRecvEndpointSpec, c.settings);
    // The two directions differ on purpose: receive offers RFC 2833 with payload type 97 and
    // transmit does not offer it, so the tone relay field shows which of them the open was built
    // from.
    RtpMediaConfig rxConfig = rtpConfig(8, m_address, 0, true, 97);
    RtpMediaConfig txConfig = rtpConfig(8, "127.0.0.1", m_peer.port(), false);
    rxConfig.setPayloadSizeMs(c.payloadSizeMs);
    txConfig.setPayloadSizeMs(c.payloadSizeMs);
    ASSERT_TRUE(configure(MediaEndpoint::RX_DIRECTION, rxConfig));
    ASSERT_TRUE(configure(MediaEndpoint::TX_DIRECTION, txConfig));
    // Only one direction is started, because the open record is filled by the one that comes
    // first; the other would merely modify the connection.
    if (c.transmitFirst)
      startTx();
    else
      startRx();
    const auto opens = since(start, "KTApiRtpCnctOpen");
    ASSERT_EQ(opens.size(), 1u);
    const qsim::JournalEntry& open = opens[0];
    EXPECT_EQ(open.field("call_id"), std::to_string(kEndpointMediaId));
    EXPECT_EQ(number(open.field("options")), c.options);
    EXPECT_EQ(open.field("port"), "1");
    // The port is taken from the engine's pool, not from the configuration, which has 0.
    EXPECT_EQ(open.field("local_port"), std::to_string(m_endpoint->getRtpPort()));
    EXPECT_EQ(open.field("local_address"), m_address);
    EXPECT_EQ(open.field("jitter_initial"), c.jitterInitial);
    EXPECT_EQ(open.field("jitter_max"), c.jitterMax);
    EXPECT_EQ(open.field("codec"), std::to_string(KTAPI_CODEC_ALAW));
    EXPECT_EQ(open.field("samples"), c.samples);
    EXPECT_EQ(open.field("payload_type"), "8");
    // Without a configured value, receive opens with 0 and transmit with 184. A configured value,
    // as in the last row, takes the place of the transmit default.
    EXPECT_EQ(open.field("ip_tos"), c.tos);
    EXPECT_EQ(open.field("voice_priority"), c.voicePriority);
    EXPECT_EQ(open.field("data_priority"), c.dataPriority);
    // Tone relay concerns received events, so a transmit-first open leaves it off.
    EXPECT_EQ(open.field("tone_relay"), c.transmitFirst ? "0" : "1");
    if (!c.transmitFirst) EXPECT_EQ(open.field("tone_relay_payload_type"), "97");
    if (c.transmitFirst) {
      // The remote address is checked for transmit only; a receive-first connection learns it
      // later, from the modification that adds transmit.
      EXPECT_EQ(open.field("remote_port"), std::to_string(m_peer.port()));
      EXPECT_EQ(open.field("remote_address"), "127.0.0.1");
    }
    ASSERT_TRUE(m_endpoint->kill());
    m_endpoint.reset();
    expectNothingOnTheBoard();
  }
}

// Checks by which binds the transmit audio gets from its CT-bus slot to the RTP connection in the
// different topologies, and what happens when a direct path would need transcoding.
TEST_F(KTEndpointPathTest, TransmitPathsByTopologyAndTheDirectPathDoesNotTranscode) {
  struct Case {
    const char* name;
    // A function rather than an object, since make() hands the endpoint a raw pointer to a
    // specification made for that round.
    std::function<MediaEndpointSpec*()> spec;
    Settings settings;
    unsigned payloadType;
    // False for the row whose path cannot carry the audio; the endpoint then ends in ERROR.
    bool started;
    // The kinds of the binds' source and destination, in order.
    std::vector<std::pair<unsigned, unsigned>> binds;
  };
  // Short names for the kinds, to keep the rows readable: TSST is a CT-bus time slot, PORT a port
  // of the media object, RTP the connection.
  constexpr unsigned TSST = KTAPI_KIND_TSST, RTP = KTAPI_KIND_RTP, PORT = KTAPI_KIND_MEDIA_PORT;
  const Settings noInternal = {{"quorvel.media.kt.useInternalCTBusTimeslot", false}};
  // A direct path binds the slot to the connection and so cannot change the codec: payload type 8
  // fails on the mu-law bus. Through a media port the same payload type works, with two binds.
  // With the internal slot there are three: slot to port, port to the internal slot, and that slot
  // to the connection.
  const std::vector<Case> cases = {
      {"redirect: direct", [] { return new RedirectRxEndpointSpec("e"); }, {}, 0, true, {{TSST, RTP}}},
      {"redirect: a-law on a mu-law bus", [] { return new RedirectRxEndpointSpec("e"); }, {}, 8, false, {}},
      {"fork before media: direct",
       [] { return new ForkTxEndpointSpec("e"); },
       {{"quorvel.media.kt.forkBeforeMedia", true}},
       0,
       true,
       {{TSST, RTP}}},
      {"fork: through the media object", [] { return new ForkTxEndpointSpec("e"); }, noInternal, 8, true,
       {{TSST, PORT}, {PORT, RTP}}},
      {"send-receive: SOUT through the internal slot",
       [] { return new SndRecvEndpointSpec; },
       {{"quorvel.media.kt.useInternalCTBusTimeslot", true}},
       0,
       true,
       {{TSST, PORT}, {PORT, TSST}, {TSST, RTP}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture capture("quorvel.media.kt.KTEndpoint");
    const std::uint64_t start = mark();
    KTEndpoint& endpoint = make(c.spec(), c.settings);
    ASSERT_TRUE(configure(MediaEndpoint::TX_DIRECTION, rtpConfig(c.payloadType, "127.0.0.1", m_peer.port(), false)));
    startTx();
    EXPECT_STREQ(endpoint.getCurrentStateName(), c.started ? "TRANSMITTING" : "ERROR");
    std::vector<std::pair<unsigned, unsigned>> binds;
    // The binds come in the order of the calls, and the comparison is exact, so an additional bind
    // fails the test as a missing one does.
    for (const auto& bind : since(start, "KTApiTdmBind"))
      binds.emplace_back(kindOf(bind.field("source")), kindOf(bind.field("destination")));
    EXPECT_EQ(binds, c.binds);
    if (!c.started) {
      // The message must name the bus's format before the stream's. The separate test for "pcma"
      // is needed because find() returns the largest value when nothing is found, and the
      // comparison of the positions would then be true as well.
      bool named = false;
      for (const std::string& line : capture.messages(ERROR))
        named = named || (line.find("Transcoding not possible in this configuration. ") != std::string::npos &&
                          line.find("pcmu") < line.find("pcma") && line.find("pcma") != std::string::npos);
      EXPECT_TRUE(named);
      EXPECT_EQ(KTEndpointTestAccess::rtpHandle(endpoint), 0u);
    }
    ASSERT_TRUE(endpoint.kill());
    // A kill leads to IDLE from TRANSMITTING and from ERROR alike, and releases what a failed
    // start had already taken.
    EXPECT_STREQ(endpoint.getCurrentStateName(), "IDLE");
    m_endpoint.reset();
    expectNothingOnTheBoard();
  }
}

// A bad remote address or port must stop the transmit start before the board hears of it, whether
// or not the connection exists already.
TEST_F(KTEndpointPathTest, RemoteParametersRefusedBeforeAnyBoardCall) {
  struct Case {
    const char* name;
    std::string address;
    unsigned port;
    std::string logger, line;
  };
  const std::vector<Case> cases = {
      {"odd port", "127.0.0.1", 5005, "quorvel.media.kt.KTEndpoint",
       "Remote RTP port must be an even number. Remote RTP parameters are invalid: "},
      {"host name", "localhost", 5004, "quorvel.media.kt.KTEndpoint", "Invalid remote IP address: localhost"},
      {"dotted but no address", "127.0.0.256", 5004, "quorvel.media.kt.KTEndpoint",
       "Invalid remote IP address: 127.0.0.256"},
  };
  // Without receive the transmit start would open the connection; after receive it would modify
  // the open one. Both ways need the check of the parameters, so the rows run twice.
  for (const bool receiving : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (receiving ? " after receive" : ""));
      const LogCapture capture(c.logger);
      KTEndpoint& endpoint = make(new SndRecvEndpointSpec);
      ASSERT_TRUE(configure(MediaEndpoint::RX_DIRECTION, rtpConfig(0, m_address, 0, false)));
      ASSERT_TRUE(configure(MediaEndpoint::TX_DIRECTION, rtpConfig(0, c.address, c.port, false)));
      if (receiving) startRx();
      // Taken after the receive start, whose own open is expected and must not be counted.
      const std::uint64_t start = mark();
      startTx();
      // The events were accepted, as startTx() asserts; the refusal shows in the state and the
      // log.
      EXPECT_STREQ(endpoint.getCurrentStateName(), "ERROR");
      EXPECT_TRUE(logged(capture, ERROR, c.line));
      EXPECT_TRUE(since(start, "KTApiRtpCnctOpen").empty());
      EXPECT_TRUE(since(start, "KTApiRtpCnctRemoteModify").empty());
      ASSERT_TRUE(endpoint.kill());
      m_endpoint.reset();
      // In the second round a receive connection had been opened. After the refused transmit start
      // and the kill it must be gone as well.
      expectNothingOnTheBoard();
    }
  }
}

// Stops or kills an endpoint in several combinations of directions and checks the board, and then
// the engine's pools, for anything left over.
TEST_F(KTEndpointPathTest, EveryTearDownClosesTheConnection) {
  struct Case {
    const char* name;
    bool rx, tx;
    // UNDEF_DIRECTION stands for a kill instead of a stop event.
    MediaEndpoint::Direction stop;
    const char* state;
  };
  const std::vector<Case> cases = {
      {"receive stopped", true, false, MediaEndpoint::RX_DIRECTION, "STOPPED"},
      {"transmit stopped", false, true, MediaEndpoint::TX_DIRECTION, "STOPPED"},
      {"receive stopped, transmit kept", true, true, MediaEndpoint::RX_DIRECTION, "TRANSMITTING"},
      {"transmit stopped, receive kept", true, true, MediaEndpoint::TX_DIRECTION, "RECEIVING"},
      {"both killed", true, true, MediaEndpoint::UNDEF_DIRECTION, "IDLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KTEndpoint& endpoint = make(new SndRecvEndpointSpec);
    ASSERT_TRUE(configure(MediaEndpoint::RX_DIRECTION, rtpConfig(0, m_address, 0, true)));
    ASSERT_TRUE(configure(MediaEndpoint::TX_DIRECTION, rtpConfig(0, "127.0.0.1", m_peer.port(), true)));
    if (c.rx) startRx();
    if (c.tx) startTx();
    if (c.stop == MediaEndpoint::UNDEF_DIRECTION)
      ASSERT_TRUE(endpoint.kill());
    else
      ASSERT_TRUE(endpoint.processEvent(KTProxyEvent(KTEventType::eSTOP, c.stop, 1)));
    EXPECT_STREQ(endpoint.getCurrentStateName(), c.state);
    // The state says whether a direction still runs; only then is one connection expected on the
    // board. It is one even though both directions had used it.
    const bool streamsLeft = std::string(c.state) != "STOPPED" && std::string(c.state) != "IDLE";
    EXPECT_EQ(qsim::kt::counters().connections, streamsLeft ? 1u : 0u);
    // Brings the rows that were only stopped to the same end as the killed one, which is IDLE
    // already.
    if (streamsLeft || std::string(c.state) == "STOPPED") ASSERT_TRUE(endpoint.kill());
    EXPECT_EQ(KTEndpointTestAccess::rtpHandle(endpoint), 0u);
    m_endpoint.reset();
    // The media object is released as well, before the pools are counted, so that it does not hold
    // on to anything of the call.
    m_media = nullptr;
    expectNothingOnTheBoard();
    // The port and the slots went back to the pools.
    unsigned port = 0;
    // The pool hands out its lowest port first and a returned one next, so 5000 shows that the
    // endpoint gave its port back. Had it kept it, 5002 would come.
    ASSERT_TRUE(engine().acquireRTPPort(port));
    engine().releaseRTPPort(port);
    EXPECT_EQ(port, 5000u);
    std::vector<unsigned> slots;
    // Takes slots until the pool is empty and so counts them; the engine has three here. A slot
    // kept by the endpoint or the media object would make the number smaller.
    for (unsigned slot = 0; engine().acquireCTBusTimeSlot(slot);) slots.push_back(slot);
    // All are returned, since the next row needs them for its streams.
    for (const unsigned slot : slots) engine().releaseCTBusTimeSlot(slot);
    EXPECT_EQ(slots.size(), 3u);
  }
}

namespace {

// The RFC 2833 packets among the datagrams: (event, end bit) of each.
std::vector<std::pair<int, bool>> events(const std::vector<std::vector<std::uint8_t>>& datagrams, int payloadType) {
  std::vector<std::pair<int, bool>> out;
  for (const auto& datagram : datagrams) {
    const Rtp rtp = decode(datagram);
    // An RFC 2833 payload has four bytes: the event, then a byte whose top bit marks the end, then
    // the duration. Packets with another payload type, such as the audio, are passed over.
    if (rtp.payloadType == payloadType && rtp.payload.size() >= 4)
      out.emplace_back(rtp.payload[0], (rtp.payload[1] & 0x80) != 0);
  }
  return out;
}

void toneEvent(KTEndpoint& endpoint, KTEventType::Type type) {
  // Gives the endpoint the event directly, in place of the engine's receiver. The ticks that
  // follow give the board time to send the packets.
  ASSERT_TRUE(endpoint.processEvent(KTToneEvent(type, KTAPI_TONE_DTMF_0 + 5)));  // digit 5
  ticks(3);
}

}  // namespace

// Takes a digit from the bus to the board's tone records and from the tone events to RFC 2833
// packets, and then tries the limits of the event number.
TEST_F(KTEndpointPathTest, DetectedDigitBecomesTelephonyEventsWithTheNegotiatedPayloadType) {
  const std::uint64_t start = mark();
  KTEndpoint& endpoint = streaming(true);
  ASSERT_FALSE(since(start, "KTApiMediaToneDetectionEnable").empty());
  // Throws away the audio received so far, so that only packets from here on are examined.
  m_peer.drain();
  // The PSTN side sends digit 5 on the endpoint's transmit slot; the board
  // hears it on SOUT and queues its start and its end.
  auto& bus = qsim::Simulation::instance().bus();
  ASSERT_EQ(bus.claim(kTxSlot, kPstnDevice), qsim::Claim::Granted);
  qsim::Signal digit;
  digit.kind = qsim::Signal::Kind::Dtmf;
  digit.digit = '5';
  digit.tone.onMs = 100;
  // Starts at the current simulated time; the ticks below must last beyond the 100 ms of the
  // digit, or its end would not be queued.
  digit.at = qsim::Simulation::instance().clock().now();
  ASSERT_TRUE(bus.post(kTxSlot, kPstnDevice, digit));
  ticks(10);
  bus.release(kTxSlot, kPstnDevice);
  std::vector<KTAPI_MEDIA_TONE_RECORD> records(16);
  KTAPI_MEDIA_GET_TONE_EVENT_PARAMS fetch;
  KTApiMediaGetToneEventDef(&fetch);
  // The board writes into the test's own array and must know its size; the number of records
  // really written comes back in the count.
  fetch.capacity = static_cast<std::uint32_t>(records.size());
  fetch.pRecords = records.data();
  ASSERT_EQ(KTApiMediaGetToneEvent(engine().getBoardInstance(), &fetch), 0u);
  // Cuts the array to the records written, so the empty ones are not taken for tones.
  records.resize(fetch.count);
  // Keeps the records of digit 5 only; what remains must be its start and its end.
  std::erase_if(records, [](const KTAPI_MEDIA_TONE_RECORD& r) { return r.toneId != KTAPI_TONE_DTMF_0 + 5; });
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].state, KTAPI_TONE_STATE_PRESENT);
  EXPECT_EQ(records[1].state, KTAPI_TONE_STATE_STOP);
  EXPECT_EQ(records[0].userId, kEndpointMediaId);
  // Heard on the port where the transmit direction's DTMF detection went on.
  EXPECT_EQ(records[0].mediaPort, number(since(start, "KTApiMediaToneDetectionEnable").back().field("port")));
  // Handed to the endpoint as the engine's tone events.
  toneEvent(endpoint, KTEventType::eTONE_START);
  toneEvent(endpoint, KTEventType::eTONE_STOP);
  const auto sent = events(m_peer.drain(), 101);
  // At least one packet while the digit lasts and the three end packets.
  ASSERT_GE(sent.size(), 4u);
  for (const auto& [event, end] : sent) EXPECT_EQ(event, 5);
  // The first packet must not carry the end bit, or a receiver would take the digit for finished
  // as it begins.
  EXPECT_FALSE(sent.front().second);
  // The event ends with its end packets, and nothing after them.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& e) { return e.second; }), 3);
  EXPECT_TRUE(sent.back().second);

  // Events 0 to 173 go to the board; 174 and up (as unsigned) do not.
  const LogCapture capture("quorvel.media.kt.KTEndpoint");
  // -1 is covered by the same upper limit: as unsigned it is 4294967295, far above 173. The
  // warning still prints it as -1.
  for (const int event : {174, -1}) {
    const std::uint64_t before = mark();
    EXPECT_FALSE(KTEndpointTestAccess::startTelephonyEvent(endpoint, event));
    EXPECT_TRUE(since(before, "KTApiRtpCnctTelEventStart").empty());
    EXPECT_TRUE(logged(capture, WARN, "Trying to generate an invalide telephony event: " + std::to_string(event)));
  }
  const std::uint64_t before = mark();
  // The highest event that is accepted, next to 174 above, which is not.
  EXPECT_TRUE(KTEndpointTestAccess::startTelephonyEvent(endpoint, 173));
  const auto starts = since(before, "KTApiRtpCnctTelEventStart");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].field("event"), "173");
}

// Changes the RFC 2833 settings of a running transmit direction and checks the tone detection, the
// payload type of later events, and the switch-off.
TEST_F(KTEndpointPathTest, RfcEventsFollowTheTransmitConfiguration) {
  struct Case {
    const char* name;
    bool supported;
    unsigned payloadType;
    // Detection switched off and on again on SOUT.
    std::size_t disables, enables;
    // The payload type that a following event must carry.
    int eventPayloadType;   // -1: no event generated
  };
  const std::vector<Case> cases = {
      {"unchanged payload type", true, 101, 0, 0, 101},
      {"new payload type", true, 102, 1, 1, 102},
      {"no longer offered", false, 101, 1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from payload type 101 in all rows, so that a row's configuration is either the same,
    // a new number or no support at all.
    KTEndpoint& endpoint = streaming(true);
    const std::uint64_t start = mark();
    RtpMediaConfig config = rtpConfig(0, "127.0.0.1", m_peer.port(), c.supported, c.payloadType);
    EXPECT_TRUE(KTEndpointTestAccess::modifyTx2833(endpoint, config));
    // The detection is left alone when nothing changes, switched off and on for a new payload
    // type, and only switched off when the support ends.
    EXPECT_EQ(since(start, "KTApiMediaToneDetectionDisable").size(), c.disables);
    EXPECT_EQ(since(start, "KTApiMediaToneDetectionEnable").size(), c.enables);
    // The start has no stop after it, so the event is still running when RFC 2833 is disabled
    // below.
    toneEvent(endpoint, KTEventType::eTONE_START);
    const auto starts = since(start, "KTApiRtpCnctTelEventStart");
    if (c.eventPayloadType < 0) {
      // With the support gone, a tone that still reaches the endpoint must not become an event.
      EXPECT_TRUE(starts.empty());
    } else {
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].field("payload_type"), std::to_string(c.eventPayloadType));
      EXPECT_EQ(starts[0].field("event"), "5");
    }
    // Switching RFC 2833 off during an event stops it on the board first.
    const std::uint64_t beforeDisable = mark();
    EXPECT_TRUE(KTEndpointTestAccess::disable2833(endpoint));
    // A stop is sent only for an event that was started, so the row without one expects none.
    EXPECT_EQ(since(beforeDisable, "KTApiRtpCnctTelEventStop").size(), c.eventPayloadType < 0 ? 0u : 1u);
    ASSERT_TRUE(endpoint.kill());
    m_endpoint.reset();
    expectNothingOnTheBoard();
  }
}

// The receive side of RFC 2833: the tone relay is set when receive joins a transmitting
// connection, changed with a new payload type, and left alone when the change is refused.
TEST_F(KTEndpointPathTest, ReceiveToneRelayFollowsThePayloadType) {
  // Transmit first: the receive direction joins with its tone relay (mask 24).
  std::uint64_t start = mark();
  KTEndpoint& endpoint = make(new SndRecvEndpointSpec);
  // 97 for receive against 101 for transmit, so the payload type in the relay call shows from
  // which direction it was taken.
  ASSERT_TRUE(configure(MediaEndpoint::RX_DIRECTION, rtpConfig(0, m_address, 0, true, 97)));
  ASSERT_TRUE(configure(MediaEndpoint::TX_DIRECTION, rtpConfig(0, "127.0.0.1", m_peer.port(), true)));
  startTx();
  // The connection exists already, so its open record cannot carry the relay settings; they need
  // the separate call that is counted here.
  startRx();
  ASSERT_STREQ(endpoint.getCurrentStateName(), "RECEIVING-TRANSMITTING");
  auto relays = since(start, "KTApiRtpCnctToneRelayModify");
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ(relays[0].field("mask"), "24");
  EXPECT_EQ(relays[0].field("tone_relay"), "1");
  EXPECT_EQ(relays[0].field("payload_type"), "97");

  // A new payload type (mask 16); without RFC 2833 the change is a breach.
  start = mark();
  RtpMediaConfig config = rtpConfig(0, m_address, 0, true, 98);
  EXPECT_TRUE(KTEndpointTestAccess::modifyRx2833(endpoint, config));
  relays = since(start, "KTApiRtpCnctToneRelayModify");
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ(relays[0].field("mask"), "16");
  EXPECT_EQ(relays[0].field("payload_type"), "98");
  const LogCapture capture("quorvel.media.kt.KTEndpoint");
  // The same configuration with the support removed. This function may only be called with the
  // support on: it reports a failed assertion, returns false and calls no board function, so the
  // count below stays at one.
  config.disable2833Support();
  EXPECT_FALSE(KTEndpointTestAccess::modifyRx2833(endpoint, config));
  EXPECT_FALSE(capture.failedAssertions().empty());
  EXPECT_EQ(since(start, "KTApiRtpCnctToneRelayModify").size(), 1u);
}

// Sends a stream with a known number of gaps and checks the warning and the text of the
// statistics.
TEST_F(KTEndpointPathTest, ErrorWarningNeedsMoreThanATenthOfAtLeastAHundredPackets) {
  struct Case {
    const char* name;
    unsigned received, lost;
    bool warned;
  };
  // The first two rows lie on either side of a tenth of 100 packets; the third has more than a
  // tenth but one packet too few for a judgement.
  const std::vector<Case> cases = {
      {"11 of 100", 100, 11, true},
      {"10 of 100", 100, 10, false},
      {"11 of 99", 99, 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KTEndpoint& endpoint = make(new SndRecvEndpointSpec);
    ASSERT_TRUE(configure(MediaEndpoint::RX_DIRECTION, rtpConfig(0, m_address, 0, false)));
    startRx();
    // Lost packets are gaps in the sequence only: the timestamps go on, so
    // the jitter buffer never runs dry and no other count grows.
    for (unsigned i = 0, sequence = 0; i < c.received; ++i, ++sequence) {
      // The difference of the two counters is the number of gaps made so far. From packet 8 on,
      // every eighth packet skips one number until enough are lost: eleven gaps are complete at
      // packet 88, which is within the 99 packets of the shortest row.
      if (i > 0 && i % 8 == 0 && sequence - i < c.lost) ++sequence;
      m_peer.send(m_address, endpoint.getRtpPort(), encode(0, sequence, i * 160, pattern(i)));
      ticks(1);
    }
    const LogCapture capture("quorvel.media.kt.KTEndpoint");
    // Asked for while the stream still runs and without resetting the counts.
    KTEndpointTestAccess::printRtpCnctStats(endpoint, false);
    // Compares the presence of the warning with the row, so rows without it are proved too.
    EXPECT_EQ(logged(capture, DEBUG, "Unexpected high number of errors in received RTP stream"), c.warned);
    // The statistics are logged as one message of several lines; it is picked out by its heading,
    // and its lines are then looked for in it.
    std::string block;
    for (const std::string& message : capture.messages(DEBUG))
      if (message.find("RTP CONNECTION STATISTICS") != std::string::npos) block = message;
    char received[64], lost[64];
    // Received packets are printed with 16 hexadecimal digits, so 100 appears as
    // 0x0000000000000064; the lost ones are printed in decimal, right-aligned to the same 18
    // columns.
    std::snprintf(received, sizeof received, " aulReceivedPktCnt        = 0x%016x \n", c.received);
    std::snprintf(lost, sizeof lost, "  ulPacketLossCnt         = %18u \n", c.lost);
    EXPECT_NE(block.find(std::string("\n---------RTP CONNECTION STATISTICS----------\n connection handle        = 0x")),
              std::string::npos);
    EXPECT_NE(block.find(received), std::string::npos) << block;
    EXPECT_NE(block.find(lost), std::string::npos) << block;
    // The last line of the block, with the blank lines that end it; a count of zero shows that the
    // gaps were not booked as length errors.
    EXPECT_NE(block.find("  ulPacketLengthErrCnt    =                  0 \n\n\n"), std::string::npos) << block;
    ASSERT_TRUE(endpoint.kill());
    m_endpoint.reset();
  }
}

namespace {

// The same fixture with the relay of DTMF switched off for the whole engine. It has to be set
// before the engine starts, hence the override.
class KTEndpointNoRelayTest : public KTEndpointPathTest {
protected:
  Settings engineSettings() const override { return {{"quorvel.media.kt.dtmfRelayAsRTP.enable", false}}; }
};

}  // namespace

TEST_F(KTEndpointNoRelayTest, DigitsAreNotRelayedWhenTheEngineSaysSo) {
  // RFC 2833 is negotiated in both directions, so the missing events can only be due to the
  // engine's switch.
  KTEndpoint& endpoint = streaming(true);
  const std::uint64_t start = mark();
  const LogCapture capture("quorvel.media.kt.KTEndpoint");
  toneEvent(endpoint, KTEventType::eTONE_START);
  toneEvent(endpoint, KTEventType::eTONE_STOP);
  // Neither the start nor the end reaches the board. A stop without a start would be refused or
  // pointless, so the end is checked as well.
  EXPECT_TRUE(since(start, "KTApiRtpCnctTelEventStart").empty());
  EXPECT_TRUE(since(start, "KTApiRtpCnctTelEventStop").empty());
  EXPECT_TRUE(logged(capture, DEBUG, "DTMF detected but not relayed as 2833 event following global configuration"));
  EXPECT_TRUE(
      logged(capture, DEBUG, "End of DTMF detected but not relayed as 2833 event following global configuration"));
  EXPECT_TRUE(events(m_peer.drain(), 101).empty());
}

// Lets one board call fail at a time and checks the log line, the state and whether the connection
// is still held.
TEST_F(KTEndpointPathTest, BoardRefusalsAreLoggedAndLeaveTheConnectionAsTheySay) {
  struct Case {
    const char* name;
    const char* refused;   // the board operation that fails once
    // The events that lead to the failing call. Both directions are already configured when it
    // runs.
    std::function<void()> run;
    const char* state;
    bool connected;        // the endpoint still holds its RTP connection
    LogLevel level;
    std::string line;
  };
  const auto rx = [this] { startRx(); };
  // Remembers the connection for the row in which the close is refused: the endpoint drops its
  // handle then, and the test could not close it otherwise.
  KTAPI_HANDLE opened = 0;
  const auto rxThenStop = [this, &opened] {
    startRx();
    opened = KTEndpointTestAccess::rtpHandle(*m_endpoint);
    ASSERT_TRUE(m_endpoint->processEvent(KTProxyEvent(KTEventType::eSTOP, MediaEndpoint::RX_DIRECTION, 1)));
  };
  const auto txThenRx = [this] {
    startTx();
    startRx();
  };
  // The failure comes after a good start. A digit that cannot be sent is logged at DEBUG and does
  // not disturb the stream.
  const auto digit = [this] {
    startTx();
    toneEvent(*m_endpoint, KTEventType::eTONE_START);
  };
  // The effect depends on the call. A failed open, close or join ends in ERROR without a
  // connection held. Failed statistics do not hinder the stop, and a failed tone relay or event
  // leaves the endpoint streaming with its connection.
  const std::vector<Case> cases = {
      {"receive open", "KTApiRtpCnctOpen", rx, "ERROR", false, ERROR,
       "Error Opening RTP connection (Rx) port 5000, rc= 47ff0004, rx config = "},
      {"close at the receive stop", "KTApiRtpCnctClose", rxThenStop, "ERROR", false, ERROR,
       "KTApiRtpCnctClose failed, rc= 47ff0004"},
      {"statistics at the receive stop", "KTApiRtpCnctGetStats", rxThenStop, "STOPPED", false, ERROR,
       "KTApiRtpCnctGetStats for RTP connection A failed rc=47ff0004"},
      {"tone relay when receive joins", "KTApiRtpCnctToneRelayModify", txThenRx, "RECEIVING-TRANSMITTING", true, ERROR,
       "Error Modifying RTP connection Rx tone relay parameters, rc=0x47ff0004, rx config = "},
      {"receive join", "KTApiRtpCnctRemoteModify", txThenRx, "ERROR", false, ERROR,
       "Error Modifying RTP connection rc=0x47ff0004, rx config = "},
      {"telephony event", "KTApiRtpCnctTelEventStart", digit, "TRANSMITTING", true, DEBUG,
       "Error generating 2833 event: 5 rc=0x47ff0004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture capture("quorvel.media.kt.KTEndpoint");
    make(new SndRecvEndpointSpec);
    ASSERT_TRUE(configure(MediaEndpoint::RX_DIRECTION, rtpConfig(0, m_address, 0, true)));
    ASSERT_TRUE(configure(MediaEndpoint::TX_DIRECTION, rtpConfig(0, "127.0.0.1", m_peer.port(), true)));
    // Set only now, after the endpoint is made, and for one failure: the clean-up and the closes
    // that follow work again.
    ASSERT_TRUE(qsim::kt::fail(c.refused, {KTAPI_RESULT_NO_RESOURCES, 1}));
    const std::uint64_t start = mark();
    c.run();
    EXPECT_STREQ(m_endpoint->getCurrentStateName(), c.state);
    EXPECT_TRUE(logged(capture, c.level, c.line)) << c.line;
    EXPECT_EQ(KTEndpointTestAccess::rtpHandle(*m_endpoint) != 0, c.connected);
    // A refused close leaves the connection to the board: the endpoint has
    // forgotten it, so the test closes it.
    const bool closeRefused = std::string(c.refused) == "KTApiRtpCnctClose";
    // Counts on the board's side, while the line above looks at the endpoint's; only a refused
    // close makes the two differ.
    EXPECT_EQ(qsim::kt::counters().connections, c.connected || closeRefused ? 1u : 0u);
    if (closeRefused) {
      KTAPI_RTP_CNCT_CLOSE_PARAMS close;
      // Fills the record with its defaults first, so only the handle has to be set.
      KTApiRtpCnctCloseDef(&close);
      close.rtpHandle = opened;
      EXPECT_EQ(KTApiRtpCnctClose(engine().getBoardInstance(), &close), 0u);
    }
    // A failed statistics read is not followed by the reset.
    if (std::string(c.refused) == "KTApiRtpCnctGetStats") EXPECT_EQ(since(start, "KTApiRtpCnctGetStats").size(), 1u);
    ASSERT_TRUE(m_endpoint->kill());
    m_endpoint.reset();
    expectNothingOnTheBoard();
  }
}

namespace {

constexpr MediaEndpoint::Direction kTx = MediaEndpoint::TX_DIRECTION;
constexpr MediaEndpoint::Direction kRx = MediaEndpoint::RX_DIRECTION;

// One change handed to a direction that is already streaming, with what the endpoint must answer,
// log, call and keep.
struct LiveChange {
  const char* name;
  MediaEndpoint::Direction direction;
  // What changes in the streaming configuration of that direction; null
  // hands over a configuration that does not read.
  std::function<void(RtpMediaConfig&)> change;
  // A refusal also ends the streaming: the test expects ERROR and a closed connection.
  bool accepted;
  const char* line;         // logged at DEBUG when accepted, else at ERROR
  std::vector<std::string> calls;  // the board calls the change makes, in order
  bool stored;              // the endpoint keeps the new configuration
};

// The board calls since the mark that change something, by name, in order
// (not the pollers' and the event receiver's questions, or the look-ups of
// port handles).
std::vector<std::string> boardCallsSince(std::uint64_t start) {
  // These run alongside the streams whatever the test does, so their number and place would make
  // an exact comparison impossible.
  static const std::vector<std::string> questions = {"KTApiBoardPoll", "KTApiMediaGetToneEvent",
                                                     "KTApiRtpCnctToneRelayReceive", "KTApiMediaPortHandleGet"};
  std::vector<std::string> out;
  for (const qsim::JournalEntry& entry : qsim::kt::journal().latest(10000))
    if (entry.sequence > start && entry.function.rfind("KTApi", 0) == 0 &&
        std::find(questions.begin(), questions.end(), entry.function) == questions.end())
      out.push_back(entry.function);
  return out;
}

}  // namespace

// Hands a new configuration to one direction of a streaming endpoint. The remote address data and
// the RFC 2833 payload type can change live; the rest is refused.
TEST_F(KTEndpointPathTest, AStreamingDirectionTakesOnlyWhatTheLiveConnectionCanChange) {
  const Peer moved;
  const unsigned movedPort = moved.port();
  const char* const remoteModify = "KTApiRtpCnctRemoteModify";
  // In the last column, a change refused by the comparison with the old configuration leaves the
  // old one in place. The host name row is refused as well, but there the new configuration is the
  // one held. For unchanged rows both are equal.
  const std::vector<LiveChange> cases = {
      {"transmit, unchanged", kTx, [](RtpMediaConfig&) {}, true, "Config has not changed.", {}, false},
      {"transmit, 30 ms packets", kTx, [](RtpMediaConfig& c) { c.setPayloadSizeMs(30); }, false,
       "Unsupported change of configuration while streaming: tx payload size", {}, false},
      {"transmit, a-law", kTx, [](RtpMediaConfig& c) { c.setPayloadType(8); }, false,
       "Unsupported change of configuration while streaming: tx payload type", {}, false},
      {"transmit, new remote port", kTx, [&](RtpMediaConfig& c) { c.setUdpPort(movedPort); }, true,
       "Succesfully modified remote connection", {remoteModify}, true},
      {"transmit, new port and RFC 2833 payload type", kTx,
       [&](RtpMediaConfig& c) {
         c.setUdpPort(movedPort);
         c.set2833PayloadType(102);
       },
       true, "Modifying tx for rfc 2833",
       {remoteModify, "KTApiMediaToneDetectionDisable", "KTApiMediaToneDetectionEnable"}, true},
      {"transmit, a host name", kTx, [](RtpMediaConfig& c) { c.setIPv4("localhost"); }, false,
       "Trying to modify RTP tx stream with invalid IP address:localhost", {}, true},
      {"transmit, unreadable", kTx, nullptr, false, "", {}, false},
      {"receive, unchanged", kRx, [](RtpMediaConfig&) {}, true, "Config has not changed.", {}, false},
      {"receive, RFC 2833 payload type", kRx, [](RtpMediaConfig& c) { c.set2833PayloadType(98); }, true,
       "Modifying 2833 in Rx direction, payload type now = 98", {"KTApiRtpCnctToneRelayModify"}, true},
      {"receive, RFC 2833 payload type and UDP port",
       kRx,
       [](RtpMediaConfig& c) {
         c.set2833PayloadType(98);
         c.setUdpPort(9000);
       },
       false, "Unsupported change of configuration while streaming: Rx udp port.", {}, false},
      {"receive, address", kRx, [](RtpMediaConfig& c) { c.setIPv4("127.0.0.1"); }, false,
       "Unsupported change of configuration while streaming: Rx Ip address.", {}, false},
      {"receive, RFC 2833 off", kRx, [](RtpMediaConfig& c) { c.disable2833Support(); }, false,
       "Unsupported change of configuration while streaming: rfc 2833 support.", {}, false},
  };
  for (const LiveChange& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair of streams per row, since a refused change ends them.
    KTEndpoint& endpoint = streaming(true);
    const bool transmit = c.direction == kTx;
    RtpMediaConfig config = transmit ? rtpConfig(0, "127.0.0.1", m_peer.port(), true) : rtpConfig(0, m_address, 0, true);
    // Left empty when the row has no change function; the endpoint cannot read such a
    // configuration and reports a failed assertion instead of an error line.
    auto* next = new MediaEndpointConfig;
    if (c.change) {
      c.change(config);
      config.copyInto(*next);
    }
    const LogCapture capture("quorvel.media.kt.KTEndpoint");
    // Removes the answers to the configurations that streaming() sent, so the last one belongs to
    // this change.
    m_record->answers.clear();
    const std::uint64_t start = mark();
    // True even for a refusal; the callback's status below tells the two apart.
    ASSERT_TRUE(endpoint.processEvent(KTConfigureEvent(KTEventType::eCONFIGURE, c.direction, next, 1)));
    const std::string status = std::string("configureStatus ") + (transmit ? "TX" : "RX") + "_DIRECTION EPT_OP_";
    ASSERT_FALSE(m_record->answers.empty());
    EXPECT_EQ(m_record->answers.back(), status + (c.accepted ? "OK" : "FAILED"));
    if (c.accepted) {
      EXPECT_STREQ(endpoint.getCurrentStateName(), "RECEIVING-TRANSMITTING");
      EXPECT_TRUE(logged(capture, DEBUG, c.line));
      // The exact list shows that an unchanged configuration causes no call at all, and that the
      // remote side is changed before the tone detection.
      EXPECT_EQ(boardCallsSince(start), c.calls);
    } else {
      // A refusal stops the directions: the connection is closed.
      EXPECT_STREQ(endpoint.getCurrentStateName(), "ERROR");
      if (c.change)
        EXPECT_TRUE(logged(capture, ERROR, c.line));
      else
        EXPECT_EQ(capture.failedAssertions().size(), 1u);
      std::vector<std::string> calls = boardCallsSince(start);
      // Closing the connection starts with reading its statistics. Everything from there on is the
      // take-down and is cut off, so the rest must be empty: a refused change makes no attempt on
      // the board first.
      calls.erase(std::find(calls.begin(), calls.end(), "KTApiRtpCnctGetStats"), calls.end());
      EXPECT_EQ(calls, c.calls);
      expectNothingOnTheBoard();
    }
    RtpMediaConfig held;
    ASSERT_TRUE(held.initFrom(*endpoint.getConfig(c.direction)));
    // Built again from the values that streaming() used, because the row's function has altered
    // the other copy.
    RtpMediaConfig original =
        transmit ? rtpConfig(0, "127.0.0.1", m_peer.port(), true) : rtpConfig(0, m_address, 0, true);
    EXPECT_TRUE(held.isEqualTo(c.stored ? config : original));
    ASSERT_TRUE(endpoint.kill());
    m_endpoint.reset();
    expectNothingOnTheBoard();
  }
}

// Moves a live transmit stream to another remote port and checks with real audio that it leaves
// the old port and arrives at the new one.
TEST_F(KTEndpointPathTest, ANewRemotePortRepointsTheLiveStream) {
  struct Case {
    const char* name;
    bool receiving;
    // The directions already running. The modification has to name them again, so that moving the
    // port neither drops receive nor adds it.
    std::uint32_t directions;
    const char* state;
  };
  const std::vector<Case> cases = {
      {"receiving and transmitting", true, KTAPI_RTP_RECEIVE | KTAPI_RTP_TRANSMIT, "RECEIVING-TRANSMITTING"},
      {"transmitting", false, KTAPI_RTP_TRANSMIT, "TRANSMITTING"},
  };
  auto& bus = qsim::Simulation::instance().bus();
  // Claimed once for both rows, as the PSTN side goes on using the slot; it is released after the
  // loop.
  ASSERT_EQ(bus.claim(kTxSlot, kPstnDevice), qsim::Claim::Granted);
  // Writes one frame per tick, so the board has audio to send. Only the first bytes of the
  // pattern, as many as a frame holds, are used.
  const auto play = [&](unsigned frames) {
    for (unsigned i = 0; i < frames; ++i) {
      qsim::Frame frame;
      const std::vector<std::uint8_t> audio = pattern(i);
      std::copy_n(audio.begin(), frame.size(), frame.begin());
      bus.write(kTxSlot, kPstnDevice, frame);
      ticks(1);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second peer with its own port; having two sockets is what allows the test to see where the
    // packets go.
    const Peer moved;
    KTEndpoint& endpoint = make(new SndRecvEndpointSpec);
    ASSERT_TRUE(configure(MediaEndpoint::RX_DIRECTION, rtpConfig(0, m_address, 0, false)));
    ASSERT_TRUE(configure(MediaEndpoint::TX_DIRECTION, rtpConfig(0, "127.0.0.1", m_peer.port(), false)));
    if (c.receiving) startRx();
    startTx();
    ASSERT_STREQ(endpoint.getCurrentStateName(), c.state);
    play(5);
    // Shows that the stream really reached the old port before the move, and empties it so that
    // the later check sees new packets only.
    EXPECT_FALSE(m_peer.drain().empty());

    const std::uint64_t start = mark();
    ASSERT_TRUE(configure(MediaEndpoint::TX_DIRECTION, rtpConfig(0, "127.0.0.1", moved.port(), false)));
    EXPECT_STREQ(endpoint.getCurrentStateName(), c.state);
    const auto modifies = since(start, "KTApiRtpCnctRemoteModify");
    ASSERT_EQ(modifies.size(), 1u);
    // A different mask from the 623 used when transmit joins a connection: here the stream exists
    // and only its target changes.
    EXPECT_EQ(modifies[0].field("mask"), "96");
    EXPECT_EQ(number(modifies[0].field("options")), c.directions);
    EXPECT_EQ(modifies[0].field("transmit"), "1");
    EXPECT_EQ(modifies[0].field("fixed16"), "128");
    EXPECT_EQ(modifies[0].field("ip_tos"), "184");
    EXPECT_EQ(modifies[0].field("remote_port"), std::to_string(moved.port()));
    EXPECT_EQ(modifies[0].field("remote_address"), "127.0.0.1");
    // The audio of the live stream now goes to the new port only.
    play(5);
    EXPECT_TRUE(m_peer.drain().empty());
    const auto received = moved.drain();
    // Fatal, because the next line reads the first packet.
    ASSERT_FALSE(received.empty());
    // The audio format is kept over the move: the packets still have payload type 0.
    EXPECT_EQ(decode(received.front()).payloadType, 0);
    ASSERT_TRUE(endpoint.kill());
    m_endpoint.reset();
    expectNothingOnTheBoard();
  }
  bus.release(kTxSlot, kPstnDevice);
}
