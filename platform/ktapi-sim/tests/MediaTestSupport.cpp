/*
 * Puts a media test on an open board with an IP host, and gives it a UDP peer to exchange RTP
 * with. The fixture opens the board and keeps its instance in m_board, which the wrappers for
 * connections, media objects and bindings then use. Host, connections and test packets share one
 * loopback address chosen per process, and encode() and decode() build and read the packets. Time
 * moves through ticks(), which advances the simulation's clock.
 */
#include "MediaTestSupport.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "quorvel-testing/LoopbackPort.h"
#include "simmedia/Simulation.h"

namespace qsim::kt::testing {

const std::string& boardAddress() {
  // Chosen on the first call and then kept, so the host, the connections and the packets sent by
  // tests agree on it.
  static const std::string address = Quorvel::Testing::freeLoopbackAddress();
  return address;
}

_KDEF_IP_ADDR_ ipRecord(const std::string& dotted) {
  _KDEF_IP_ADDR_ out{};
  in_addr parsed{};
  EXPECT_EQ(inet_pton(AF_INET, dotted.c_str(), &parsed), 1) << dotted;
  out.kind = 4;
  std::memcpy(out.address, &parsed.s_addr, 4);
  return out;
}

Peer::Peer() {
  m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  // The bind left the port at 0, which lets the system pick a free one; it has to be read back
  // here.
  socklen_t size = sizeof local;
  ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size);
  m_port = ntohs(local.sin_port);
}

Peer::~Peer() { ::close(m_fd); }

void Peer::send(const std::string& address, uint16_t port, const std::vector<uint8_t>& datagram) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  EXPECT_EQ(::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(datagram.size()));
}

// Takes what has already arrived and never waits: the first failed receive, normally because the
// queue is empty, ends the loop. An empty datagram returns 0 and is kept.
std::vector<std::vector<uint8_t>> Peer::drain() const {
  std::vector<std::vector<uint8_t>> out;
  for (;;) {
    std::vector<uint8_t> datagram(2048);
    const ssize_t got = ::recv(m_fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
    if (got < 0) break;
    datagram.resize(static_cast<size_t>(got));
    out.push_back(std::move(datagram));
  }
  return out;
}

// Reads an RTP packet, or gives nothing when it is too short for its header. Four bytes per
// contributing source follow the fixed 12, so with two of them the payload starts at byte 20.
std::optional<Decoded> decode(const std::vector<uint8_t>& d) {
  if (d.size() < 12) return std::nullopt;
  Decoded out;
  out.version = d[0] >> 6;
  const size_t csrcs = d[0] & 0x0F;
  // 0x30 covers the padding and extension bits.
  if ((d[0] & 0x30) != 0 || d.size() < 12 + 4 * csrcs) return std::nullopt;  // the board sends neither
  out.marker = (d[1] & 0x80) != 0;
  out.payloadType = d[1] & 0x7F;
  out.sequence = static_cast<uint16_t>(d[2] << 8 | d[3]);
  // Each byte is widened before the shift, because a value of 0x80 or more moved up 24 places does
  // not fit a signed int.
  out.timestamp = uint32_t{d[4]} << 24 | uint32_t{d[5]} << 16 | uint32_t{d[6]} << 8 | d[7];
  out.ssrc = uint32_t{d[8]} << 24 | uint32_t{d[9]} << 16 | uint32_t{d[10]} << 8 | d[11];
  out.payload.assign(d.begin() + 12 + static_cast<long>(4 * csrcs), d.end());
  return out;
}

std::vector<uint8_t> encode(int payloadType, uint16_t sequence, uint32_t timestamp,
                            const std::vector<uint8_t>& payload, bool marker, uint32_t ssrc) {
  // 0x80 means version 2 with no padding, extension or contributing sources. The payload type must
  // stay below 128, or it would run into the marker bit.
  std::vector<uint8_t> d = {0x80,
                            static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType),
                            static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence),
                            static_cast<uint8_t>(timestamp >> 24),
                            static_cast<uint8_t>(timestamp >> 16),
                            static_cast<uint8_t>(timestamp >> 8),
                            static_cast<uint8_t>(timestamp),
                            static_cast<uint8_t>(ssrc >> 24),
                            static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8),
                            static_cast<uint8_t>(ssrc)};
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

// The end flag is the top bit of the second byte, above the volume, and the duration goes high
// byte first. Event 5 with end, volume 10 and duration 800 gives 5, 0x8A, 3, 0x20.
std::vector<uint8_t> eventPayload(uint8_t event, bool end, uint8_t volume, uint16_t duration) {
  return {event, static_cast<uint8_t>((end ? 0x80 : 0) | volume), static_cast<uint8_t>(duration >> 8),
          static_cast<uint8_t>(duration)};
}

namespace {

KTAPI_RESULT addHost(KTAPI_HANDLE board) {
  KTAPI_NET_IP_HOST_ADD_PARAMS host{};
  KTApiNetIpHostAddDef(&host);
  host.address = ipRecord(boardAddress());
  host.netmask = ipRecord("255.0.0.0");
  return KTApiNetIpHostAdd(board, &host);
}

}  // namespace

void MediaTest::SetUp() {
  // The base class resets the simulation, so it must come before the board is opened.
  KtSimTest::SetUp();
  openWithHost();
}

// Apart from SetUp so that a test can call it again after a reset, which leaves m_board out of
// date.
void MediaTest::openWithHost() {
  m_board = openBoard();
  ASSERT_EQ(addHost(m_board), 0u);
}

void MediaTest::TearDown() {
  // One more tick lets a finished play end its claim on the bus before the base class checks for
  // leftover routes.
  ticks(1);
  KtSimTest::TearDown();
}

// Closes the board and opens it again under the same instance, with no new allocation, so m_board
// stays in use. The host is added again after the open. The first call that fails ends the
// sequence and its result is returned.
KTAPI_RESULT MediaTest::closeBoardHolds() {
  KTAPI_BOARD_CLOSE_PARAMS close{};
  KTApiBoardCloseDef(&close);
  if (const KTAPI_RESULT result = KTApiBoardClose(m_board, &close); result != 0) return result;
  KTAPI_BOARD_OPEN_PARAMS open = openRecord();
  if (const KTAPI_RESULT result = KTApiBoardOpen(m_board, &open); result != 0) return result;
  return addHost(m_board);
}

// Hands back the board's result, for tests that expect a refusal; the overload below expects
// success and returns the handle.
KTAPI_RESULT MediaTest::openRtp(const RtpOpen& o, KTAPI_HANDLE& handle) {
  KTAPI_RTP_CNCT_OPEN_PARAMS open{};
  KTApiRtpCnctOpenDef(&open);
  open.pRtpHandle = &handle;
  open.callId = o.callId;
  open.options = o.options;
  open.localRtpPort = open.localRtpPort2 = o.localPort;
  open.localAddress = ipRecord(boardAddress());
  open.ipTos = o.tos;
  open.remoteRtpPort = o.remotePort;
  // The remote end is fixed to the address Peer binds, so a test chooses only the port.
  open.remoteAddress = ipRecord("127.0.0.1");
  open.jitterMaxDelay = o.jitterMax;
  open.jitterInitialDelay = o.jitterInitial;
  open.codec = o.codec;
  open.samplesPerPacket = o.samples;
  open.payloadType = o.payloadType;
  open.toneRelay = o.toneRelay;
  open.toneRelayPayloadType = o.toneRelayPayloadType;
  return KTApiRtpCnctOpen(m_board, &open);
}

KTAPI_HANDLE MediaTest::openRtp(const RtpOpen& open) {
  KTAPI_HANDLE handle = 0;
  EXPECT_EQ(openRtp(open, handle), 0u);
  return handle;
}

KTAPI_HANDLE MediaTest::openMedia() {
  KTAPI_HANDLE media = 0;
  KTAPI_MEDIA_OPEN_PARAMS open{};
  KTApiMediaOpenDef(&open);
  open.pMediaHandle = &media;
  EXPECT_EQ(KTApiMediaOpen(m_board, &open), 0u);
  return media;
}

KTAPI_RESULT MediaTest::bind(KTAPI_HANDLE source, KTAPI_HANDLE destination) {
  KTAPI_TDM_BIND_PARAMS params{source, destination};
  return KTApiTdmBind(m_board, &params);
}

KTAPI_RESULT MediaTest::unbind(KTAPI_HANDLE source, KTAPI_HANDLE destination) {
  KTAPI_TDM_UNBIND_PARAMS params{};
  KTApiTdmUnbindDef(&params);
  params.source = source;
  params.destination = destination;
  return KTApiTdmUnbind(m_board, &params);
}

KTAPI_RTP_CNCT_STATS_PARAMS MediaTest::stats(KTAPI_HANDLE rtp, bool reset) {
  KTAPI_RTP_CNCT_STATS_PARAMS params{};
  KTApiRtpCnctGetStatsDef(&params);
  params.pRtpHandle = &rtp;
  params.reset = reset ? 1 : 0;
  EXPECT_EQ(KTApiRtpCnctGetStats(m_board, &params), 0u);
  return params;
}

// Tests wait in simulated time: ten ticks are 200 ms.
void MediaTest::ticks(int count) { Simulation::instance().clock().advance(kTickMs * count); }

// Turns a flat slot number into a stream and a timeslot, 128 to a stream: slot 410 is stream 3,
// timeslot 26.
KTAPI_HANDLE tsst(uint32_t slot) { return KTApiTdmTsstHandleGet(slot / 128, slot % 128, KTAPI_CODEC_ULAW); }

}  // namespace qsim::kt::testing
