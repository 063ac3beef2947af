// The IP media channels' RTP over UDP on 127.0.0.1: what a test's own socket
// sends reaches the channel's slot, what the channel hears leaves as RTP. The
// test reads RTP with a decoder of its own, not with the classes the channels
// use, so that a fault in those is not mirrored here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <quorvel/Logger>
#include <spandsp.h>

#include "DlgSimTestSupport.h"
#include "dlgsim/ipm.h"
#include "quorvel-testing/LoopbackPort.h"
#include "simmedia/Log.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

#if defined(DLGSIM_RELEASE_HMP200)

namespace {

// What the test reads of an RTP datagram (RFC 3550 fixed header, no CSRC).
struct Rtp {
  // Every field starts at a value a failed decode leaves standing, because decodeRtp writes
  // nothing until the header has passed its checks.
  bool marker = false;
  // The decoder masks the type to 0 to 127, so -1 can only mean that no packet was decoded, and it
  // matches no payload type a test expects.
  int payloadType = -1;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint8_t> payload;
};

// Returns false, with out untouched, for fewer than 12 bytes, a version other than 2 or a CSRC
// count other than 0. The last check is what allows the payload to start at the fixed offset 12:
// with one CSRC it would start at 16. Exactly 12 bytes decode to an empty payload.
bool decodeRtp(const uint8_t* data, size_t size, Rtp& out) {
  if (size < 12 || (data[0] >> 6) != 2 || (data[0] & 0x0F) != 0) return false;
  out.marker = (data[1] & 0x80) != 0;
  out.payloadType = data[1] & 0x7F;
  // Network byte order: bytes 0x01 0x02 give 258. The shift is done in int, hence the cast back to
  // 16 bits.
  out.sequence = static_cast<uint16_t>(data[2] << 8 | data[3]);
  // Each of the upper bytes is widened before its shift. An unwidened byte would be promoted to a
  // signed int, and one of 0x80 or more does not fit there once shifted by 24.
  out.timestamp = static_cast<uint32_t>(data[4]) << 24 | static_cast<uint32_t>(data[5]) << 16 |
                  static_cast<uint32_t>(data[6]) << 8 | data[7];
  out.ssrc = static_cast<uint32_t>(data[8]) << 24 | static_cast<uint32_t>(data[9]) << 16 |
             static_cast<uint32_t>(data[10]) << 8 | data[11];
  out.payload.assign(data + 12, data + size);
  return true;
}

// The test's end: a UDP socket on 127.0.0.1.
class RtpPeer {
public:
  // Port 0 lets the kernel pick a free port. The socket does not block, which is what ends the
  // loop in received(). A failed bind is only recorded, since one test binds the channel's port on
  // purpose and reads bound() to learn whether it was free.
  explicit RtpPeer(uint16_t port = 0) : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = loopback(port);
    m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Reads the address back after the bind, as with port 0 only the kernel knows the number.
    // Tests pass that number to block() as the remote port.
    socklen_t size = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
  }
  // Frees the port as well, so a peer declared inside a loop leaves nothing bound for the next
  // round.
  ~RtpPeer() { ::close(m_fd); }
  bool bound() const { return m_bound; }
  uint16_t port() const { return m_port; }

  // Builds the 12-byte header by hand: 0x80 is version 2 without padding, extension or CSRC, and
  // the marker stays clear because the payload types used are below 128. The source id is the same
  // for every packet, so a sequence of calls looks like one stream. A failed assertion leaves only
  // this method, not the test that called it.
  void send(uint16_t port, int payloadType, uint16_t sequence, uint32_t timestamp, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> datagram = {0x80, static_cast<uint8_t>(payloadType), static_cast<uint8_t>(sequence >> 8),
                                     static_cast<uint8_t>(sequence), static_cast<uint8_t>(timestamp >> 24),
                                     static_cast<uint8_t>(timestamp >> 16), static_cast<uint8_t>(timestamp >> 8),
                                     static_cast<uint8_t>(timestamp), 0x12, 0x34, 0x56, 0x78};
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    const sockaddr_in to = loopback(port);
    ASSERT_EQ(::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }
  // Whatever came so far (the channel sends during advance, on this thread).
  std::vector<Rtp> received() {
    std::vector<Rtp> packets;
    uint8_t buffer[2048];
    // Takes datagrams until the socket has none left, when recv gives -1. The queue is emptied by
    // this, so a test calls it once to discard what came before and again to see only what came
    // since.
    for (ssize_t got; (got = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;) {
      Rtp packet;
      // A datagram that fails to decode fails the test but is still added, with payload type -1,
      // so the packet count stays the number of datagrams received.
      EXPECT_TRUE(decodeRtp(buffer, static_cast<size_t>(got), packet)) << "not RTP";
      packets.push_back(packet);
    }
    return packets;
  }

private:
  // Both the port and the address go into the structure in network byte order; the rest is zeroed.
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  int m_fd;
  bool m_bound = false;
  uint16_t m_port = 0;
};

// A pattern whose neighbouring bytes differ, so that a shifted, lost or repeated stretch shows in
// a comparison. The sum wraps at 256: size 3 and seed 250 give 250, 1, 8. As 7 and 256 share no
// factor, the bytes repeat only after 256.
std::vector<uint8_t> rtpPattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + 7 * i);
  return bytes;
}

// What a G.711 payload becomes on the test's A-law bus.
std::vector<uint8_t> onTheAlawBus(std::vector<uint8_t> bytes, int payloadType) {
  // Payload type 0 is mu-law and is converted byte by byte; type 8 is A-law already and passes as
  // it is.
  if (payloadType == 0) std::transform(bytes.begin(), bytes.end(), bytes.begin(), ulaw_to_alaw);
  return bytes;
}

// Looks for the needle as one unbroken run anywhere in the haystack. What lies before or after it,
// such as the fill during the jitter delay, does not matter, but a gap or a swapped packet inside
// it does.
bool holdsRun(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Runs two channels on a freshly reserved run of ports. Requests are asynchronous: a test issues
// one, then takes its completion with nextType() before relying on the effect. Audio and timers
// move only when the test advances the simulation, while the UDP datagrams are real.
class IpMediaRtpTest : public DlgSimTest {
protected:
  // The first channel transmits on this slot, so a capture or another channel's listen here gets
  // what the first one received.
  static constexpr long kFirstSlot = 700;
  static constexpr uint32_t kPatternDevice = 9000;   // the test's transmitter on the bus

  void SetUp() override {
    DlgSimTest::SetUp();
    // The RTP classes log each packet and each play at DEBUG.
    Quorvel::Logger("quorvel.rtp").setLogLevel(Quorvel::WARN);
    // The run is asked for two channels. Each takes an even RTP port and the odd RTCP port above
    // it, up to m_rtp + 3.
    m_rtp = static_cast<uint16_t>(Quorvel::Testing::freeRtpPortRun(2));
    Inventory inventory;
    std::string error;
    ASSERT_TRUE(parseInventory("board dm3 DM3 SIM\nipm channels=2 rtp=" + std::to_string(m_rtp) +
                                   " slot=" + std::to_string(kFirstSlot) + "\n",
                               inventory, error))
        << error;
    ASSERT_TRUE(configure(inventory));
  }
  // Handles go before the base class takes the simulation down. Tests that close their own handle
  // clear m_opened first, otherwise it would be closed twice.
  void TearDown() override {
    for (int handle : m_opened) ipm_Close(handle, nullptr);
    qsim::Simulation::instance().bus().release(800, kPatternDevice);  // the test's own claim, if any
    DlgSimTest::TearDown();
  }

  // Joining the thread's device group is what makes the handle's events visible to nextType() and
  // nothingQueued(). The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  int open(const char* name) {
    const int handle = ipm_Open(name, nullptr, EV_SYNC);
    EXPECT_GT(handle, 0);
    const long device = handle;
    EXPECT_EQ(sr_AddToThreadDeviceGroup(&device, 1), 0);
    m_opened.push_back(handle);
    return handle;
  }
  // Takes exactly one event, so the calls must follow the order in which the requests complete.
  // The wait is a bound in real time for a slow machine, and no simulation time passes here.
  static long nextType() {
    EXPECT_EQ(sr_WaitThreadDeviceGroup(30000), 0) << "no event";
    return sr_getevttype();
  }
  static bool nothingQueued() { return sr_WaitThreadDeviceGroup(0) == SR_TMOUT; }

  // Maps the RTP payload type to the coder: 0 and 8 are the two G.711 laws, 4 is G.723.1, and
  // anything else, in these tests 18, becomes G.729 Annex A.
  static IPM_MEDIA coder(uint32_t type, int payloadType, uint32_t frameMs) {
    IPM_MEDIA entry{};
    entry.mediaType = type;
    const uint32_t coderType = payloadType == 0 ? CODER_TYPE_G711ULAW64K
                               : payloadType == 8 ? CODER_TYPE_G711ALAW64K
                               : payloadType == 4 ? CODER_TYPE_G7231_5_3K
                                                  : CODER_TYPE_G729ANNEXA;
    entry.data.coder = IPM_CODER_INFO{coderType, frameMs, 1, 0, static_cast<uint32_t>(payloadType), 0};
    return entry;
  }
  static IPM_MEDIA port(uint32_t type, uint32_t number) {
    IPM_MEDIA entry{};
    entry.mediaType = type;
    entry.data.port.port = number;
    std::strcpy(entry.data.port.address, "127.0.0.1");
    return entry;
  }
  // Receive entries for the channel's own port, transmit entries to the peer.
  IPM_MEDIA_INFO block(unsigned channel, int payloadType, uint32_t frameMs, uint16_t remote) const {
    // Channels count from 1: channel 1 gets m_rtp and m_rtp + 1, channel 2 gets m_rtp + 2 and
    // m_rtp + 3. The same coder and frame length go into both directions, whichever of them the
    // start then asks for.
    IPM_MEDIA_INFO media{};
    const uint32_t local = m_rtp + 2 * (channel - 1);
    media.count = 6;
    media.entries[0] = coder(MEDIATYPE_LOCAL_CODER_INFO, payloadType, frameMs);
    media.entries[1] = port(MEDIATYPE_LOCAL_RTP_INFO, local);
    media.entries[2] = port(MEDIATYPE_LOCAL_RTCP_INFO, local + 1);
    media.entries[3] = coder(MEDIATYPE_REMOTE_CODER_INFO, payloadType, frameMs);
    media.entries[4] = port(MEDIATYPE_REMOTE_RTP_INFO, remote);
    media.entries[5] = port(MEDIATYPE_REMOTE_RTCP_INFO, remote + 1);
    return media;
  }
  // Waits for its own completion, so the parameter is in force on return and no event is left to
  // disturb the caller's order. Any earlier completion must have been taken before the call.
  static void setParm(int handle, uint32_t id, uint32_t value) {
    const IPM_PARM_INFO parm{id, &value};
    ASSERT_EQ(ipm_SetParm(handle, &parm, EV_ASYNC), 0);
    ASSERT_EQ(nextType(), IPMEV_SET_PARM);
  }
  static void listen(int handle, long slot) {
    const SC_TSINFO slots{1, &slot};
    ASSERT_EQ(ipm_Listen(handle, &slots, EV_ASYNC), 0);
    ASSERT_EQ(nextType(), IPMEV_LISTEN);
  }
  // One frame a tick on the slot the channel listens to, as a far end would play it.
  static void writeFrames(uint32_t slot, const std::vector<uint8_t>& audio) {
    qsim::Bus& bus = qsim::Simulation::instance().bus();
    // A remainder shorter than a frame is not sent. The test must have claimed the slot for
    // kPatternDevice first, as the write is made in that name and has to succeed.
    for (size_t at = 0; at + qsim::kFrameBytes <= audio.size(); at += qsim::kFrameBytes) {
      qsim::Frame frame;
      std::copy_n(audio.begin() + static_cast<long>(at), qsim::kFrameBytes, frame.begin());
      ASSERT_TRUE(bus.write(slot, kPatternDevice, frame));
      // The tick comes after each write so that the listening channel picks up this frame before
      // the next one is put on the slot.
      advance(qsim::kTickMs);
    }
  }

  uint16_t m_rtp = 0;
  std::vector<int> m_opened;
};

}  // namespace

TEST_F(IpMediaRtpTest, ReceivedG711ReachesTheSlotByteForByteAfterTheJitterDelay) {
  const struct {
    int payloadType;
    // Both G.711 laws, each with 20 and 30 ms packets. A 30 ms payload is one and a half bus
    // frames, so its bytes have to be cut anew across packet borders.
    uint32_t frameMs;
  } cases[] = {{0, 20}, {8, 20}, {0, 30}, {8, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE("payload type " + std::to_string(c.payloadType) + ", " + std::to_string(c.frameMs) + " ms");
    const int handle = open("ipmB1C1");
    // Taken before the start, so the capture covers the first frame the channel puts on its slot.
    const auto capture = qsim::Simulation::instance().bus().capture(kFirstSlot);
    const IPM_MEDIA_INFO media = block(1, c.payloadType, c.frameMs, 4000);
    ASSERT_EQ(ipm_StartMedia(handle, &media, DATA_IP_DIR_RX, EV_ASYNC), 0);
    ASSERT_EQ(nextType(), IPMEV_STARTMEDIA);
    RtpPeer peer;
    std::vector<uint8_t> sent;
    // G.711 has 8 bytes per millisecond: 160 for 20 ms and 240 for 30 ms.
    const size_t bytes = 8 * c.frameMs;
    for (uint16_t i = 0; i < 8; ++i) {
      // Every packet gets another seed, so a swap or a loss among the eight breaks the run
      // searched for below.
      const std::vector<uint8_t> payload = rtpPattern(bytes, static_cast<uint8_t>(i * 31 + c.payloadType));
      // The timestamp grows by one unit per sample, which for G.711 is one per byte: with 20 ms
      // the third packet has sequence 102 and timestamp 5320.
      peer.send(m_rtp, c.payloadType, static_cast<uint16_t>(100 + i), 5000 + i * static_cast<uint32_t>(bytes), payload);
      sent.insert(sent.end(), payload.begin(), payload.end());
    }
    // A packet with a type the media was not started with. It must not reach the slot and is the
    // one drop counted below.
    peer.send(m_rtp, 18, 200, 0, rtpPattern(20, 1));
    // 800 ms, well beyond the 160 or 240 ms of audio sent, so the jitter delay and the whole run
    // fit in.
    advance(40 * qsim::kTickMs);
    EXPECT_TRUE(holdsRun(capture->bytes(), onTheAlawBus(sent, c.payloadType)));
    const std::optional<IpmState> state = ipmState("ipmB1C1");
    // The same channel serves all four cases and each expects 8, so the counters have to begin
    // again with every round.
    EXPECT_EQ(state->rtpReceived, 8u);
    EXPECT_EQ(state->rtpDropped, 1u) << "another payload type is counted and dropped";
    ASSERT_EQ(ipm_Stop(handle, STOP_MEDIA, EV_ASYNC), 0);
    ASSERT_EQ(nextType(), IPMEV_STOPPED);
    ASSERT_EQ(ipm_Close(handle, nullptr), 0);
    m_opened.clear();
  }
}

TEST_F(IpMediaRtpTest, CodersWithoutAudioAreTakenWithOneWarning) {
  std::vector<std::string> warnings;
  // The sink writes into a local vector, so it has to be removed before the vector goes out of
  // scope.
  qsim::setLogSink([&warnings](qsim::LogLevel level, const std::string& text) {
    if (level == qsim::LogLevel::Warn) warnings.push_back(text);
  });
  const int handle = open("ipmB1C1");
  for (int payloadType : {18, 4}) {
    const IPM_MEDIA_INFO media = block(1, payloadType, payloadType == 18 ? 10 : 30, 4000);
    ASSERT_EQ(ipm_StartMedia(handle, &media, DATA_IP_DIR_RXTX, EV_ASYNC), 0);
    ASSERT_EQ(nextType(), IPMEV_STARTMEDIA);
    RtpPeer peer;
    peer.send(m_rtp, payloadType, 1, 0, rtpPattern(20, 3));
    advance(qsim::kTickMs);
    // The packet counts as received although its coder yields no audio.
    EXPECT_EQ(ipmState("ipmB1C1")->rtpReceived, 1u);
    ASSERT_EQ(ipm_Stop(handle, STOP_MEDIA, EV_ASYNC), 0);
    ASSERT_EQ(nextType(), IPMEV_STOPPED);
  }
  qsim::setLogSink({});
  // Two starts, two warnings: a stream warns once even though it runs in both directions. Other
  // warnings are left out by the text search.
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& text) { return text.find("without audio") != std::string::npos; }),
            2)
      << "one per stream";
}

TEST_F(IpMediaRtpTest, WhatTheChannelHearsLeavesAsRtpAndStopsWithTheMedia) {
  const struct {
    int payloadType;
    uint32_t frameMs;
  } cases[] = {{0, 20}, {8, 30}};
  qsim::Bus& bus = qsim::Simulation::instance().bus();
  // Claimed once for both rounds, since writeFrames() can only write to a slot its device holds.
  // TearDown gives it back.
  ASSERT_EQ(bus.claim(800, kPatternDevice), qsim::Claim::Granted);
  for (const auto& c : cases) {
    SCOPED_TRACE("payload type " + std::to_string(c.payloadType));
    // Made before the media block, which needs its port number.
    RtpPeer peer;
    const int handle = open("ipmB1C2");
    const IPM_MEDIA_INFO media = block(2, c.payloadType, c.frameMs, peer.port());
    ASSERT_EQ(ipm_StartMedia(handle, &media, DATA_IP_DIR_TX, EV_ASYNC), 0);
    ASSERT_EQ(nextType(), IPMEV_STARTMEDIA);
    listen(handle, 800);
    // Twelve frames, 240 ms: enough for twelve 20 ms packets or eight of 30 ms.
    const std::vector<uint8_t> audio = rtpPattern(160 * 12, static_cast<uint8_t>(c.payloadType + 1));
    writeFrames(800, audio);
    // Some more ticks, so that packets still being filled or queued can leave before the socket is
    // read.
    advance(3 * qsim::kTickMs);
    const std::vector<Rtp> packets = peer.received();
    const uint32_t step = 8 * c.frameMs;
    ASSERT_GE(packets.size(), 5u);
    std::vector<uint8_t> payloads;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].payloadType, c.payloadType);
      // Only the packet that opens the talkspurt has the marker.
      EXPECT_EQ(packets[i].marker, i == 0);
      EXPECT_EQ(packets[i].payload.size(), step);
      EXPECT_EQ(packets[i].ssrc, packets[0].ssrc);
      if (i > 0) {
        // The cast makes the step survive the wrap: 0 after 65535 is -65535 in int, but 1 in 16
        // bits.
        EXPECT_EQ(static_cast<uint16_t>(packets[i].sequence - packets[i - 1].sequence), 1);
        EXPECT_EQ(packets[i].timestamp - packets[i - 1].timestamp, step);
      }
      payloads.insert(payloads.end(), packets[i].payload.begin(), packets[i].payload.end());
    }
    // The pattern as the coder carries it: the bus is A-law.
    std::vector<uint8_t> expected = audio;
    if (c.payloadType == 0) std::transform(expected.begin(), expected.end(), expected.begin(), alaw_to_ulaw);
    // Only the first half is searched for, 960 bytes, because the end of the pattern may not have
    // filled a packet yet.
    expected.resize(expected.size() / 2);
    EXPECT_TRUE(holdsRun(payloads, expected));

    ASSERT_EQ(ipm_Stop(handle, STOP_MEDIA, EV_ASYNC), 0);
    ASSERT_EQ(nextType(), IPMEV_STOPPED);
    // The slot keeps carrying audio and the clock keeps running, so silence at the peer can only
    // come from the stop.
    writeFrames(800, audio);
    EXPECT_TRUE(peer.received().empty()) << "nothing after the stop";
    // Channel 2's RTP port. A second bind succeeds only once the channel has let go of it.
    RtpPeer onTheChannelsPort(static_cast<uint16_t>(m_rtp + 2));
    EXPECT_TRUE(onTheChannelsPort.bound()) << "the stop closed the channel's socket";
    ASSERT_EQ(ipm_Close(handle, nullptr), 0);
    m_opened.clear();
  }
}

TEST_F(IpMediaRtpTest, AModificationRepointsTheStream) {
  RtpPeer first, second;
  const int handle = open("ipmB1C1");
  ASSERT_EQ(qsim::Simulation::instance().bus().claim(800, kPatternDevice), qsim::Claim::Granted);
  IPM_MEDIA_INFO media = block(1, 0, 20, first.port());
  ASSERT_EQ(ipm_StartMedia(handle, &media, DATA_IP_DIR_TX, EV_ASYNC), 0);
  ASSERT_EQ(nextType(), IPMEV_STARTMEDIA);
  listen(handle, 800);
  writeFrames(800, rtpPattern(160 * 3, 9));
  // Besides proving that the stream ran, this empties the first peer's socket, so the check after
  // the modification sees only newer packets.
  EXPECT_FALSE(first.received().empty());
  // Identical to the first block but for the remote ports, and the media is not stopped in
  // between.
  media = block(1, 0, 20, second.port());
  ASSERT_EQ(ipm_ModifyMedia(handle, &media, DATA_IP_DIR_TX, EV_ASYNC), 0);
  ASSERT_EQ(nextType(), IPMEV_MODIFYMEDIA);
  writeFrames(800, rtpPattern(160 * 3, 9));
  EXPECT_TRUE(first.received().empty());
  EXPECT_FALSE(second.received().empty());
}

TEST_F(IpMediaRtpTest, Rfc2833EventsReplaceTheAudioAndCompleteAfterTheirPackets) {
  RtpPeer peer;
  const int handle = open("ipmB1C1");
  ASSERT_EQ(qsim::Simulation::instance().bus().claim(800, kPatternDevice), qsim::Claim::Granted);
  // Mode 3 is the one in which this test expects a signal to leave as an RTP event, here with
  // payload type 101. Both are set before the media starts.
  setParm(handle, IPM_PARM_DTMF_MODE, 3);
  setParm(handle, IPM_PARM_TX_2833_PAYLOAD, 101);
  const IPM_MEDIA_INFO media = block(1, 0, 20, peer.port());
  ASSERT_EQ(ipm_StartMedia(handle, &media, DATA_IP_DIR_TX, EV_ASYNC), 0);
  ASSERT_EQ(nextType(), IPMEV_STARTMEDIA);
  listen(handle, 800);
  writeFrames(800, rtpPattern(160 * 2, 1));
  // Discards the plain audio sent so far, so the packets examined below begin with the request.
  peer.received();

  const IPM_RFC2833_SIGNAL on{5, 1}, off{5, 0};
  ASSERT_EQ(ipm_SendRFC2833SignalIDToIP(handle, &on, EV_ASYNC), 0);
  // No tick has passed since the request, so no packet can have left and no completion may be
  // queued.
  EXPECT_TRUE(nothingQueued()) << "completed after its packet";
  writeFrames(800, rtpPattern(160 * 4, 2));
  EXPECT_EQ(nextType(), IPMEV_SEND_SIGNAL_TO_IP);
  // The second request ends the same event. Its end packets need the ticks that follow.
  ASSERT_EQ(ipm_SendRFC2833SignalIDToIP(handle, &off, EV_ASYNC), 0);
  writeFrames(800, rtpPattern(160 * 2, 3));
  EXPECT_EQ(nextType(), IPMEV_SEND_SIGNAL_TO_IP);

  std::vector<Rtp> events, audioAfter;
  bool ended = false;
  for (const Rtp& packet : peer.received()) {
    if (packet.payloadType == 101) events.push_back(packet);
    else if (ended || !events.empty()) audioAfter.push_back(packet);
    // The top bit of the second payload byte is the event's end bit.
    ended = ended || (packet.payloadType == 101 && (packet.payload[1] & 0x80) != 0);
  }
  // Three of these are the end packets counted below, which leaves at least two sent while the
  // digit was held.
  ASSERT_GE(events.size(), 5u);
  EXPECT_TRUE(events[0].marker);
  unsigned lastDuration = 0, ends = 0;
  for (const Rtp& event : events) {
    ASSERT_EQ(event.payload.size(), 4u);
    EXPECT_EQ(event.payload[0], 5);
    EXPECT_EQ(event.timestamp, events[0].timestamp) << "one event, one timestamp";
    // The duration is in network byte order and in timestamp units: bytes 0x01 0x40 are 320, or 40
    // ms.
    const unsigned duration = static_cast<unsigned>(event.payload[2] << 8 | event.payload[3]);
    const bool end = (event.payload[1] & 0x80) != 0;
    // End packets are exempt, since they are one packet repeated and carry the same duration.
    if (!end) EXPECT_GT(duration, lastDuration) << "growing duration";
    lastDuration = duration;
    ends += end ? 1 : 0;
  }
  EXPECT_EQ(ends, 3u);
  for (const Rtp& packet : audioAfter) EXPECT_EQ(packet.payloadType, 0);
  EXPECT_EQ(ipmState("ipmB1C1")->eventPackets, events.size());

  // In mode 1 the request is accepted and completes without any simulation time, and the frames
  // written next leave as plain audio.
  setParm(handle, IPM_PARM_DTMF_MODE, 1);
  ASSERT_EQ(ipm_SendRFC2833SignalIDToIP(handle, &on, EV_ASYNC), 0);
  EXPECT_EQ(nextType(), IPMEV_SEND_SIGNAL_TO_IP) << "completes without sending";
  writeFrames(800, rtpPattern(160 * 2, 4));
  for (const Rtp& packet : peer.received()) EXPECT_EQ(packet.payloadType, 0);

  setParm(handle, IPM_PARM_DTMF_MODE, 3);
  // Nothing is advanced between this request and the stop, so its packets never had a chance to
  // leave. Its completion has to come ahead of the stop's, and only once.
  ASSERT_EQ(ipm_SendRFC2833SignalIDToIP(handle, &on, EV_ASYNC), 0);
  ASSERT_EQ(ipm_Stop(handle, STOP_MEDIA, EV_ASYNC), 0);
  EXPECT_EQ(nextType(), IPMEV_SEND_SIGNAL_TO_IP) << "a request the stop cut short still completes";
  EXPECT_EQ(nextType(), IPMEV_STOPPED);
  EXPECT_TRUE(nothingQueued());
}

// A pause in sending: a hold (the media modified to receive only, then
// back), the channel listening to nothing a while, or a hold that ends
// with a digit. The next packet's timestamp moved on with the time that passed,
// its marker bit opens the talkspurt and its sequence number follows the
// last one's; the digit's event is on the same clock.
TEST_F(IpMediaRtpTest, AfterAPauseTheTimestampFollowsTheTimeAndTheMarkerOpensTheTalkspurt) {
  enum class Pause { Hold, NothingHeard, HoldThenDigit };
  constexpr int kPauseTicks = 201;   // 4.02 s
  ASSERT_EQ(qsim::Simulation::instance().bus().claim(800, kPatternDevice), qsim::Claim::Granted);
  for (const Pause pause : {Pause::Hold, Pause::NothingHeard, Pause::HoldThenDigit}) {
    SCOPED_TRACE(static_cast<int>(pause));
    RtpPeer peer;
    const int handle = open("ipmB1C1");
    setParm(handle, IPM_PARM_DTMF_MODE, 3);
    setParm(handle, IPM_PARM_TX_2833_PAYLOAD, 101);
    IPM_MEDIA_INFO media = block(1, 0, 20, peer.port());
    ASSERT_EQ(ipm_StartMedia(handle, &media, DATA_IP_DIR_RXTX, EV_ASYNC), 0);
    ASSERT_EQ(nextType(), IPMEV_STARTMEDIA);
    listen(handle, 800);
    writeFrames(800, rtpPattern(160 * 10, 5));
    const std::vector<Rtp> talking = peer.received();
    ASSERT_FALSE(talking.empty());
    // The last packet before the pause is the reference for everything checked after it. Reading
    // the socket also emptied it, so a packet sent during the pause would come first in resumed
    // and spoil the step.
    const Rtp last = talking.back();
    const auto modify = [&](int direction) {
      ASSERT_EQ(ipm_ModifyMedia(handle, &media, direction, EV_ASYNC), 0);
      ASSERT_EQ(nextType(), IPMEV_MODIFYMEDIA);
    };
    if (pause == Pause::NothingHeard) {
      ASSERT_EQ(ipm_UnListen(handle, EV_ASYNC), 0);
      ASSERT_EQ(nextType(), IPMEV_UNLISTEN);
      // The frames are written even though the channel does not listen, because each of them moves
      // the clock on one tick.
      writeFrames(800, rtpPattern(160 * kPauseTicks, 6));
      listen(handle, 800);
    } else {
      modify(DATA_IP_DIR_RX);
      writeFrames(800, rtpPattern(160 * kPauseTicks, 6));   // the line still speaks
      modify(DATA_IP_DIR_RXTX);
    }
    if (pause == Pause::HoldThenDigit) {
      const IPM_RFC2833_SIGNAL on{5, 1};
      ASSERT_EQ(ipm_SendRFC2833SignalIDToIP(handle, &on, EV_ASYNC), 0);
    }
    writeFrames(800, rtpPattern(160 * 6, 7));
    const std::vector<Rtp> resumed = peer.received();
    ASSERT_FALSE(resumed.empty()) << "nothing left during the pause, something after it";
    const Rtp& first = resumed.front();
    EXPECT_EQ(first.payloadType, pause == Pause::HoldThenDigit ? 101 : 0);
    EXPECT_EQ(first.ssrc, last.ssrc);
    // The cast lets 0 follow 65535.
    EXPECT_EQ(first.sequence, static_cast<uint16_t>(last.sequence + 1));
    EXPECT_TRUE(first.marker);
    // The unsigned difference is read as signed 32 bits, which survives a timestamp wrap: from
    // 0xFFFFFF00 to 0x00000100 it is 512.
    const int64_t step = static_cast<int32_t>(first.timestamp - last.timestamp);
    // 8 units per millisecond: 202 ticks of 20 ms are 32320. The extra tick is the normal step
    // from one packet to the next. The check allows one frame of 160 either way, so 32160 to 32480
    // pass.
    const int64_t elapsed = 8 * (int64_t{kPauseTicks} + 1) * qsim::kTickMs;
    EXPECT_LE(std::llabs(step - elapsed), 160) << "timestamp step " << step << ", elapsed " << elapsed;
    ASSERT_EQ(ipm_Stop(handle, STOP_MEDIA, EV_ASYNC), 0);
    // In the digit round the signal's completion is still queued ahead of the stop's, so events
    // are taken until the stop shows up.
    while (nextType() != IPMEV_STOPPED) {
    }
    ASSERT_EQ(ipm_Close(handle, nullptr), 0);
    m_opened.clear();
  }
}

TEST_F(IpMediaRtpTest, NoRtpForTheIntervalRaisesTheTimeoutAlarmAndRtpClearsIt) {
  const int handle = open("ipmB1C1");
  IPM_QOS_THRESHOLD_INFO thresholds{};
  thresholds.count = 1;
  // The second value is the interval in milliseconds after which missing RTP counts as a timeout.
  thresholds.entries[0] = IPM_QOS_THRESHOLD{QOSTYPE_RTPTIMEOUT, 1000, 0, 0, 100, 0, 0};
  ASSERT_EQ(ipm_SetQoSThreshold(handle, &thresholds, EV_ASYNC), 0);
  ASSERT_EQ(nextType(), IPMEV_SET_QOS_THRESHOLD_INFO);
  const int events[] = {QOSTYPE_RTPTIMEOUT};
  // The threshold alone is not enough: alarms come only for the types enabled here.
  ASSERT_EQ(ipm_EnableEvents(handle, events, 1, EV_ASYNC), 0);
  ASSERT_EQ(nextType(), IPMEV_EVENT_ENABLED);
  const IPM_MEDIA_INFO media = block(1, 0, 20, 4000);
  ASSERT_EQ(ipm_StartMedia(handle, &media, DATA_IP_DIR_RX, EV_ASYNC), 0);
  ASSERT_EQ(nextType(), IPMEV_STARTMEDIA);
  // 980 ms is just short of the interval and the 40 ms after it lead to 1020, so the alarm is
  // pinned to that window.
  advance(980);
  EXPECT_TRUE(nothingQueued()) << "simulation time, not yet the interval";
  advance(40);
  ASSERT_EQ(nextType(), IPMEV_QOS_ALARM);
  const auto* on = static_cast<const IPM_QOS_ALARM_DATA*>(sr_getevtdatap());
  EXPECT_EQ(on->qosType, 6u);
  EXPECT_EQ(on->state, 1u);
  RtpPeer peer;
  // One packet and one tick are enough to clear the alarm, which arrives as a second event with
  // state 0.
  peer.send(m_rtp, 0, 1, 0, rtpPattern(160, 1));
  advance(qsim::kTickMs);
  ASSERT_EQ(nextType(), IPMEV_QOS_ALARM);
  EXPECT_EQ(static_cast<const IPM_QOS_ALARM_DATA*>(sr_getevtdatap())->state, 0u);
}

TEST_F(IpMediaRtpTest, APortAlreadyTakenFailsTheStartWithoutStealingItsTraffic) {
  // Bound before the start, so the channel finds its own port occupied.
  RtpPeer squatter(m_rtp);
  ASSERT_TRUE(squatter.bound());
  const int handle = open("ipmB1C1");
  const IPM_MEDIA_INFO media = block(1, 0, 20, 4000);
  // The call itself succeeds. The failed bind is reported later, as an error event with its text
  // on the handle.
  ASSERT_EQ(ipm_StartMedia(handle, &media, DATA_IP_DIR_RX, EV_ASYNC), 0);
  EXPECT_EQ(nextType(), IPMEV_ERROR);
  EXPECT_EQ(ATDV_LASTERR(handle), EIPM_SIM_NOPORT);
  EXPECT_NE(std::string(ATDV_ERRMSGP(handle)).find("cannot bind 127.0.0.1:" + std::to_string(m_rtp)),
            std::string::npos)
      << ATDV_ERRMSGP(handle);
  EXPECT_FALSE(ipmState("ipmB1C1")->mediaRunning);
  RtpPeer sender;
  sender.send(m_rtp, 0, 1, 0, rtpPattern(160, 1));
  advance(qsim::kTickMs);
  // Exactly one datagram: the failed start must not have left a second socket sharing the port.
  EXPECT_EQ(squatter.received().size(), 1u) << "the traffic stays the squatter's";
}

TEST_F(IpMediaRtpTest, TwoChannelsBridgedThroughTheBusPassThePayloadUnchanged) {
  RtpPeer far;
  const int first = open("ipmB1C1");
  const int second = open("ipmB1C2");
  // A-law on both sides, as on the bus, so no conversion takes place and the bytes can be compared
  // as they were sent.
  IPM_MEDIA_INFO in = block(1, 8, 20, 4000);
  ASSERT_EQ(ipm_StartMedia(first, &in, DATA_IP_DIR_RX, EV_ASYNC), 0);
  ASSERT_EQ(nextType(), IPMEV_STARTMEDIA);
  IPM_MEDIA_INFO out = block(2, 8, 20, far.port());
  ASSERT_EQ(ipm_StartMedia(second, &out, DATA_IP_DIR_TX, EV_ASYNC), 0);
  ASSERT_EQ(nextType(), IPMEV_STARTMEDIA);
  // The bridge: the second channel listens to the slot on which the first one puts what it
  // receives.
  listen(second, kFirstSlot);
  RtpPeer sender;
  std::vector<uint8_t> sent;
  for (uint16_t i = 0; i < 10; ++i) {
    const std::vector<uint8_t> payload = rtpPattern(160, static_cast<uint8_t>(i * 17));
    sender.send(m_rtp, 8, i, i * 160u, payload);
    sent.insert(sent.end(), payload.begin(), payload.end());
  }
  // 600 ms for 200 ms of audio, which leaves room for the first channel's jitter delay and the
  // second one's packets.
  advance(30 * qsim::kTickMs);
  std::vector<uint8_t> left;
  for (const Rtp& packet : far.received()) {
    EXPECT_EQ(packet.payloadType, 8);
    left.insert(left.end(), packet.payload.begin(), packet.payload.end());
  }
  EXPECT_TRUE(holdsRun(left, sent));
}

#endif
