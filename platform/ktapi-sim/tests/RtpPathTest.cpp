// RTP connections on real UDP: received audio onto the CT bus, bus audio
// out as RTP, the remote modify, the statistics and the binds' edges.
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>

#include <spandsp.h>

#include "MediaTestSupport.h"
#include "simmedia/Simulation.h"

using namespace qsim::kt;
using namespace qsim::kt::testing;

namespace {

class RtpPathTest : public MediaTest {};

// A pattern that never holds the mu-law silence byte.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(((seed + i * 7) % 0x7F) + 1);
  return out;
}

std::vector<uint8_t> toUlaw(std::vector<uint8_t> bytes, uint32_t codec) {
  if (codec == KTAPI_CODEC_ALAW)
    for (uint8_t& b : bytes) b = alaw_to_ulaw(b);
  return bytes;
}

// The IP_TOS of this process's socket bound to address:port, read back
// from the kernel; -1 when there is none.
int tosOfSocket(const std::string& address, uint16_t port) {
  DIR* fds = opendir("/proc/self/fd");
  int tos = -1;
  while (dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
      continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    if (text != address || ntohs(local.sin_port) != port) continue;
    size = sizeof tos;
    ::getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &size);
  }
  closedir(fds);
  return tos;
}

TEST_F(RtpPathTest, ReceivedAudioPlaysOnTheSlotAfterTheJitterDelay) {
  struct Case {
    uint32_t codec;
    uint32_t payloadType;
    uint32_t samples;
    bool throughMedia;   // RTP -> RIN -> ROUT -> TSST, else RTP -> TSST
  };
  const Case cases[] = {{KTAPI_CODEC_ULAW, 0, 160, false}, {KTAPI_CODEC_ULAW, 0, 240, true},
                        {KTAPI_CODEC_ALAW, 8, 160, true}, {KTAPI_CODEC_ALAW, 8, 240, false}};
  auto& bus = qsim::Simulation::instance().bus();
  const Peer peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.payloadType) + "/" + std::to_string(c.samples) + (c.throughMedia ? " media" : ""));
    const KTAPI_HANDLE rtp =
        openRtp({.options = 1, .codec = c.codec, .payloadType = c.payloadType, .samples = c.samples});
    const uint32_t slot = 300;
    if (c.throughMedia) {
      const KTAPI_HANDLE media = openMedia();
      ASSERT_EQ(bind(rtp, KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_RIN)), 0u);
      ASSERT_EQ(bind(KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_ROUT), tsst(slot)), 0u);
    } else {
      ASSERT_EQ(bind(rtp, tsst(slot)), 0u);
    }
    EXPECT_GE(bus.transmitter(slot).device, 0xE0000000u);
    const auto capture = bus.capture(slot);
    // A packet every packet time, as a peer sends them.
    const int packetMs = static_cast<int>(c.samples / 8);
    std::vector<uint8_t> sent;
    int firstAudibleTick = -1;
    for (int tick = 0, next = 0, sequence = 0; tick < 12; ++tick) {
      for (; next <= tick * 20; next += packetMs, ++sequence) {
        const std::vector<uint8_t> payload = pattern(c.samples, static_cast<uint8_t>(sequence));
        peer.send(boardAddress(), 5000,
                  encode(static_cast<int>(c.payloadType), static_cast<uint16_t>(1000 + sequence),
                         static_cast<uint32_t>(sequence) * c.samples, payload));
        sent.insert(sent.end(), payload.begin(), payload.end());
      }
      ticks(1);
      if (firstAudibleTick < 0 && capture->bytes().back() != 0xFF) firstAudibleTick = tick;
    }
    // Nothing plays before 40 ms are in; then the audio, byte for byte.
    const std::vector<uint8_t> heard = capture->bytes();
    const size_t start = static_cast<size_t>(firstAudibleTick) * qsim::kFrameBytes;
    EXPECT_GE(firstAudibleTick * 20 + packetMs, 40);
    const std::vector<uint8_t> expected = toUlaw(sent, c.codec);
    ASSERT_GT(heard.size(), start + 4 * qsim::kFrameBytes);
    EXPECT_TRUE(std::equal(heard.begin() + static_cast<long>(start), heard.end(), expected.begin()));
    EXPECT_EQ(stats(rtp).ulPacketLengthErrCnt, 0u);
    ASSERT_EQ(closeBoardHolds(), 0u);
  }
}

TEST_F(RtpPathTest, SlotAudioLeavesAsRtpWithTheRecordsHeader) {
  struct Case {
    uint32_t codec;
    uint32_t payloadType;
    uint32_t samples;
    uint32_t tos;
    bool throughMedia;   // TSST -> SIN -> SOUT -> RTP, else TSST -> RTP
  };
  const Case cases[] = {{KTAPI_CODEC_ULAW, 0, 160, 0xB8, true}, {KTAPI_CODEC_ALAW, 8, 240, 0x28, true},
                        {KTAPI_CODEC_ALAW, 8, 160, 0, false}, {KTAPI_CODEC_ULAW, 18, 240, 0x10, false}};
  auto& bus = qsim::Simulation::instance().bus();
  const uint32_t slot = 310;
  ASSERT_EQ(bus.claim(slot, kTestDevice), qsim::Claim::Granted);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.payloadType) + "/" + std::to_string(c.samples) + (c.throughMedia ? " media" : ""));
    const Peer peer;
    const KTAPI_HANDLE rtp = openRtp({.options = 2, .codec = c.codec, .payloadType = c.payloadType,
                                      .samples = c.samples, .tos = c.tos, .remotePort = peer.port()});
    EXPECT_EQ(tosOfSocket(boardAddress(), 5000), static_cast<int>(c.tos));
    if (c.throughMedia) {
      const KTAPI_HANDLE media = openMedia();
      ASSERT_EQ(bind(tsst(slot), KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_SIN)), 0u);
      ASSERT_EQ(bind(KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_SOUT), rtp), 0u);
    } else {
      ASSERT_EQ(bind(tsst(slot), rtp), 0u);
    }
    std::vector<uint8_t> played;
    for (int tick = 0; tick < 15; ++tick) {
      qsim::Frame frame;
      const std::vector<uint8_t> audio = pattern(frame.size(), static_cast<uint8_t>(tick * 3));
      std::copy(audio.begin(), audio.end(), frame.begin());
      ASSERT_TRUE(bus.write(slot, kTestDevice, frame));
      played.insert(played.end(), audio.begin(), audio.end());
      ticks(1);
    }
    std::vector<uint8_t> payloads;
    const auto datagrams = peer.drain();
    ASSERT_EQ(datagrams.size(), 15 * 160 / c.samples);
    std::optional<Decoded> previous;
    for (const auto& datagram : datagrams) {
      const std::optional<Decoded> packet = decode(datagram);
      ASSERT_TRUE(packet.has_value());
      EXPECT_EQ(packet->version, 2);
      EXPECT_EQ(packet->payloadType, static_cast<int>(c.payloadType));
      EXPECT_EQ(packet->marker, !previous.has_value());
      ASSERT_EQ(packet->payload.size(), c.samples);
      if (previous) {
        EXPECT_EQ(packet->ssrc, previous->ssrc);
        EXPECT_EQ(packet->sequence, static_cast<uint16_t>(previous->sequence + 1));
        EXPECT_EQ(packet->timestamp, previous->timestamp + c.samples);
      }
      payloads.insert(payloads.end(), packet->payload.begin(), packet->payload.end());
      previous = packet;
    }
    // The payload is the slot's audio in the coder's law (payload type 18
    // goes out as the mu-law the record's codec says).
    std::vector<uint8_t> expected(played.begin(), played.begin() + static_cast<long>(payloads.size()));
    if (c.codec == KTAPI_CODEC_ALAW)
      for (uint8_t& b : expected) b = ulaw_to_alaw(b);
    EXPECT_EQ(payloads, expected);
    const KTAPI_RTP_CNCT_STATS_PARAMS counted = stats(rtp);
    EXPECT_EQ(counted.aulTransmittedPktCnt[0], datagrams.size());
    EXPECT_EQ(counted.aulTransmittedByteCnt[0], payloads.size());
    EXPECT_EQ(counted.aulTransmittedPktCnt[1], 0u);
    ASSERT_EQ(closeBoardHolds(), 0u);
  }
  // Two connections' SSRCs differ: each is drawn at random.
  const Peer peer;
  const KTAPI_HANDLE first = openRtp({.options = 2, .localPort = 5000, .remotePort = peer.port()});
  const KTAPI_HANDLE second = openRtp({.options = 2, .localPort = 5002, .remotePort = peer.port()});
  ASSERT_EQ(bind(tsst(slot), first), 0u);
  ASSERT_EQ(bind(tsst(slot), second), 0u);
  for (int tick = 0; tick < 2; ++tick) {
    ASSERT_TRUE(bus.write(slot, kTestDevice, qsim::Frame{}));
    ticks(1);
  }
  const auto datagrams = peer.drain();
  ASSERT_EQ(datagrams.size(), 4u);
  EXPECT_NE(decode(datagrams[0])->ssrc, decode(datagrams[1])->ssrc);
  ASSERT_TRUE(bus.release(slot, kTestDevice));
}

}  // namespace
