// RTP connections on real UDP: received audio onto the CT bus, bus audio
// out as RTP, the remote modify, the statistics and the binds' edges.
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>

#include <spandsp.h>

#include "MediaTestSupport.h"
#include "simmedia/Simulation.h"

using namespace qsim::kt;
using namespace qsim::kt::testing;

namespace {

class RtpPathTest : public MediaTest {
protected:
  // A receive-only connection on port 5000 that plays on the slot, and what
  // the slot carries from now on.
  struct Receiving {
    KTAPI_HANDLE rtp = 0;
    std::shared_ptr<qsim::Capture> capture;
  };
  Receiving receivingOn(uint32_t slot) {
    Receiving receiving{openRtp({.options = 1}), nullptr};
    EXPECT_EQ(bind(receiving.rtp, tsst(slot)), 0u);
    receiving.capture = qsim::Simulation::instance().bus().capture(slot);
    return receiving;
  }
  // The board released, then opened again with its host on a set-up whose
  // connections latch or not.
  void reopenLatching(bool latch) {
    ASSERT_EQ(KTApiBoardRelease(m_board, std::make_unique<KTAPI_BOARD_RELEASE_PARAMS>().get()), 0u);
    qsim::kt::Setup hardened = setup();
    hardened.latchSource = latch;
    ASSERT_TRUE(configure(hardened));
    openWithHost();
  }
};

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

// Which packets of pattern(size, id) a slot carried from its first sound
// to its last, in order: 0 for a packet's time of silence, -1 for anything
// else.
std::vector<int> heardPackets(const std::vector<uint8_t>& heard, size_t size) {
  const auto sound = [](uint8_t b) { return b != 0xFF; };
  const auto first = std::find_if(heard.begin(), heard.end(), sound);
  const auto last = std::find_if(heard.rbegin(), heard.rend(), sound).base();
  std::vector<int> ids;
  for (auto at = first; at < last; at += static_cast<long>(std::min<size_t>(size, static_cast<size_t>(last - at)))) {
    const std::vector<uint8_t> packet(at, at + static_cast<long>(std::min<size_t>(size, static_cast<size_t>(last - at))));
    int id = std::none_of(packet.begin(), packet.end(), sound) ? 0 : -1;
    for (int candidate = 1; id < 0 && candidate < 100; ++candidate)
      if (packet == pattern(size, static_cast<uint8_t>(candidate))) id = candidate;
    ids.push_back(id);
  }
  return ids;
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
    uint32_t jitterInitial;
    int firstAudibleTick;  // the tick by whose end that much audio came
  };
  const Case cases[] = {{KTAPI_CODEC_ULAW, 0, 160, false, 40, 1}, {KTAPI_CODEC_ULAW, 0, 240, true, 40, 2},
                        {KTAPI_CODEC_ALAW, 8, 160, true, 80, 3}, {KTAPI_CODEC_ALAW, 8, 240, false, 60, 2},
                        {KTAPI_CODEC_ULAW, 0, 240, false, 100, 5}};
  auto& bus = qsim::Simulation::instance().bus();
  const Peer peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.payloadType) + "/" + std::to_string(c.samples) + (c.throughMedia ? " media" : ""));
    const KTAPI_HANDLE rtp = openRtp({.options = 1, .codec = c.codec, .payloadType = c.payloadType,
                                      .samples = c.samples, .jitterInitial = c.jitterInitial});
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
    // Nothing plays before the initial delay is in; then the audio, byte for byte.
    const std::vector<uint8_t> heard = capture->bytes();
    EXPECT_EQ(firstAudibleTick, c.firstAudibleTick);
    const size_t start = static_cast<size_t>(firstAudibleTick) * qsim::kFrameBytes;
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

KTAPI_RESULT remoteModify(KTAPI_HANDLE board, KTAPI_HANDLE rtp, uint32_t mask, uint32_t directions, uint16_t port,
                          uint32_t tos = 0) {
  KTAPI_RTP_CNCT_REMOTE_MODIFY_PARAMS modify{};
  EXPECT_EQ(KTApiRtpCnctRemoteModifyDef(&modify), 0u);
  modify.rtpHandle = rtp;
  modify.mask = mask;
  modify.options = directions;
  modify.transmit = (directions & KTAPI_RTP_TRANSMIT) != 0 ? 1 : 0;
  modify.fixed16 = 128;
  modify.ipTos = tos;
  modify.fixed24 = 1;
  modify.remoteRtpPort = port;
  modify.remoteAddress = ipRecord("127.0.0.1");
  return KTApiRtpCnctRemoteModify(board, &modify);
}

TEST_F(RtpPathTest, RemoteModifyMasksChangeDirectionsAndDestination) {
  auto& bus = qsim::Simulation::instance().bus();
  const uint32_t slot = 320;
  ASSERT_EQ(bus.claim(slot, kTestDevice), qsim::Claim::Granted);
  const Peer first, second;
  const KTAPI_HANDLE rtp = openRtp({.options = 1});
  ASSERT_EQ(bind(tsst(slot), rtp), 0u);
  const auto sendTicks = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(bus.write(slot, kTestDevice, qsim::Frame{}));
      ticks(1);
    }
  };
  struct Step {
    uint32_t mask;
    uint32_t directions;
    uint16_t port;
    uint32_t tos;
    KTAPI_RESULT result;
    size_t toFirst;    // packets the two peers get over the next five ticks
    size_t toSecond;
  };
  const Step steps[] = {
      {0, 0, 0, 0, 0, 0, 0},                                              // receive only: nothing leaves
      {1, 3, 0, 0, KTAPI_RESULT_WRONG_STATE, 0, 0},                       // no destination yet
      {623, 3, first.port(), 0x20, 0, 5, 0},                              // adds transmit with its destination
      {96, 3, second.port(), 0x40, 0, 0, 5},                              // re-points; the TOS stays (not in 96)
      {0x1000, 3, first.port(), 0, KTAPI_RESULT_BAD_ARGUMENT, 0, 5},      // an unknown bit changes nothing
      {1, 1, 0, 0, 0, 0, 0},                                              // receive only again
      {1, 2, 0, 0, 0, 0, 5},                                              // transmit only, to the same place
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("mask " + std::to_string(step.mask) + " directions " + std::to_string(step.directions));
    if (step.mask != 0)
      EXPECT_EQ(remoteModify(m_board, rtp, step.mask, step.directions, step.port, step.tos), step.result);
    first.drain();
    second.drain();
    sendTicks(5);
    EXPECT_EQ(first.drain().size(), step.toFirst);
    EXPECT_EQ(second.drain().size(), step.toSecond);
  }
  EXPECT_EQ(tosOfSocket(boardAddress(), 5000), 0x20);
  EXPECT_EQ(last("KTApiRtpCnctRemoteModify").field("mask"), "1");
  EXPECT_EQ(remoteModify(m_board, rtp + 1, 1, 1, 0), KTAPI_RESULT_BAD_HANDLE);
  ASSERT_TRUE(bus.release(slot, kTestDevice));
}

// A pause in sending: a hold (the transmit direction off, then on again),
// the slot unbound a while (nothing heard to send), or a hold that ends
// with a digit. The next
// packet's timestamp moved on with the time that passed (within a packet),
// it opens a talkspurt with the marker bit, and its sequence number follows
// the last one's; a telephone event's timestamp is on the same clock.
TEST_F(RtpPathTest, AfterAPauseTheTimestampFollowsTheTimeAndTheMarkerOpensTheTalkspurt) {
  enum class Pause { Hold, NothingHeard, HoldThenDigit };
  struct Case {
    Pause pause;
    uint32_t samples;
  };
  const Case cases[] = {{Pause::Hold, 160}, {Pause::Hold, 240}, {Pause::NothingHeard, 160},
                        {Pause::HoldThenDigit, 160}};
  auto& bus = qsim::Simulation::instance().bus();
  const uint32_t slot = 330;
  ASSERT_EQ(bus.claim(slot, kTestDevice), qsim::Claim::Granted);
  // 4.02 s, as long as a hold between two phones lasted.
  constexpr int kPauseTicks = 201;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.pause)) + "/" + std::to_string(c.samples));
    const Peer peer;
    const KTAPI_HANDLE rtp = openRtp({.samples = c.samples, .remotePort = peer.port()});
    ASSERT_EQ(bind(tsst(slot), rtp), 0u);
    const auto play = [&](int count) {
      for (int i = 0; i < count; ++i) {
        qsim::Frame frame;
        const std::vector<uint8_t> audio = pattern(frame.size(), static_cast<uint8_t>(i));
        std::copy(audio.begin(), audio.end(), frame.begin());
        ASSERT_TRUE(bus.write(slot, kTestDevice, frame));
        ticks(1);
      }
    };
    play(12);
    const auto talking = peer.drain();
    ASSERT_FALSE(talking.empty());
    const Decoded last = *decode(talking.back());
    if (c.pause == Pause::NothingHeard) {
      ASSERT_EQ(unbind(tsst(slot), rtp), 0u);
      play(kPauseTicks);
      ASSERT_EQ(bind(tsst(slot), rtp), 0u);
    } else {
      ASSERT_EQ(remoteModify(m_board, rtp, 1, KTAPI_RTP_RECEIVE, 0), 0u);
      play(kPauseTicks);   // the line still speaks: only the direction stopped
      ASSERT_EQ(remoteModify(m_board, rtp, 1, KTAPI_RTP_RECEIVE | KTAPI_RTP_TRANSMIT, 0), 0u);
    }
    if (c.pause == Pause::HoldThenDigit) {
      KTAPI_RTP_CNCT_TEL_EVENT_START_PARAMS start{};
      ASSERT_EQ(KTApiRtpCnctTelEventStartDef(&start), 0u);
      start.rtpHandle = rtp;
      start.event = 5;
      start.payloadType = 101;
      ASSERT_EQ(KTApiRtpCnctTelEventStart(m_board, &start), 0u);
    }
    play(6);
    const auto resumed = peer.drain();
    ASSERT_FALSE(resumed.empty()) << "nothing left during the pause, something after it";
    const Decoded first = *decode(resumed.front());
    EXPECT_EQ(first.payloadType, c.pause == Pause::HoldThenDigit ? 101 : 0);
    EXPECT_EQ(first.ssrc, last.ssrc);
    EXPECT_EQ(first.sequence, static_cast<uint16_t>(last.sequence + 1));
    EXPECT_TRUE(first.marker);
    // The time from the last packet's slot to the first one's: the pause and
    // one packet time, give or take the packet a slot may wait for its audio.
    const int64_t step = static_cast<int32_t>(first.timestamp - last.timestamp);
    const int64_t elapsed = 8 * (int64_t{kPauseTicks} * qsim::kTickMs + c.samples / 8);
    EXPECT_LE(std::llabs(step - elapsed), int64_t{c.samples}) << "timestamp step " << step << ", elapsed " << elapsed;
    // Then the stream runs on, one packet time a packet.
    for (size_t i = 1; i < resumed.size(); ++i) {
      const Decoded packet = *decode(resumed[i]);
      EXPECT_EQ(packet.sequence, static_cast<uint16_t>(first.sequence + i));
      if (c.pause != Pause::HoldThenDigit) {
        EXPECT_FALSE(packet.marker);
        EXPECT_EQ(packet.timestamp, first.timestamp + c.samples * i);
      }
    }
    ASSERT_EQ(closeBoardHolds(), 0u);
  }
  ASSERT_TRUE(bus.release(slot, kTestDevice));
}

TEST_F(RtpPathTest, StatisticsCountWhatTheStreamDid) {
  // Each case sends its sequence numbers (20 ms payloads but where said)
  // all at once, then plays them out.
  struct Case {
    const char* name;
    std::vector<int> sequence;
    uint32_t payloadBytes;
    uint32_t losses, misinsertions, lengthErrors;
    std::vector<int> played;  // in order, 0 for a lost packet's silent time
  };
  const Case cases[] = {
      {"in order", {1, 2, 3, 4}, 160, 0, 0, 0, {1, 2, 3, 4}},
      {"one gap", {1, 2, 4, 5}, 160, 1, 0, 0, {1, 2, 0, 4, 5}},
      {"reordered within the delay", {1, 3, 2, 4}, 160, 0, 0, 0, {1, 2, 3, 4}},
      // Before anything plays, an earlier packet goes before the first one.
      {"the second one first", {2, 1, 3, 4}, 160, 0, 0, 0, {1, 2, 3, 4}},
      {"the third one first", {3, 2, 1, 4}, 160, 0, 0, 0, {1, 2, 3, 4}},
      {"the first one last", {2, 3, 4, 1}, 160, 0, 0, 0, {1, 2, 3, 4}},
      {"duplicate", {1, 2, 2, 3}, 160, 0, 1, 0, {1, 2, 3}},
      {"30 ms packets on a 20 ms connection", {1, 2, 3}, 240, 0, 0, 3, {1, 2, 3}},
  };
  const Peer peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [rtp, capture] = receivingOn(330);
    for (const int sequence : c.sequence)
      peer.send(boardAddress(), 5000,
                encode(0, static_cast<uint16_t>(sequence), static_cast<uint32_t>(sequence) * 160,
                       pattern(c.payloadBytes, static_cast<uint8_t>(sequence))));
    ticks(8);
    const KTAPI_RTP_CNCT_STATS_PARAMS s = stats(rtp);
    EXPECT_EQ(s.aulReceivedPktCnt[0], c.sequence.size());
    EXPECT_EQ(s.aulReceivedByteCnt[0], c.sequence.size() * c.payloadBytes);
    EXPECT_EQ(s.aulReceivedPktCnt[1], 0u);
    EXPECT_EQ(s.ulPacketLossCnt, c.losses);
    EXPECT_EQ(s.ulPacketMisinsersionCnt, c.misinsertions);
    EXPECT_EQ(s.ulPacketLengthErrCnt, c.lengthErrors);
    EXPECT_EQ(s.ulRxHighestSeqNumber, static_cast<uint32_t>(c.sequence.back() > c.sequence[c.sequence.size() - 2]
                                                                ? c.sequence.back()
                                                                : c.sequence[c.sequence.size() - 2]));
    // What was taken played in its place, misfit packets included; the
    // buffer then ran dry once.
    EXPECT_EQ(heardPackets(capture->bytes(), c.payloadBytes), c.played);
    EXPECT_EQ(s.ulUnderrunSlipCnt, 1u);
    // The reset flag clears them after the read.
    EXPECT_EQ(stats(rtp, true).ulPacketLossCnt, c.losses);
    const KTAPI_RTP_CNCT_STATS_PARAMS cleared = stats(rtp);
    EXPECT_EQ(cleared.aulReceivedPktCnt[0] + cleared.ulPacketLossCnt + cleared.ulPacketMisinsersionCnt +
                  cleared.ulPacketLengthErrCnt + cleared.ulUnderrunSlipCnt,
              0u);
    ASSERT_EQ(closeBoardHolds(), 0u);
  }
  // Malformed datagrams are counted by what is wrong with them, and more
  // audio than the maximum delay slips.
  const KTAPI_HANDLE rtp = openRtp({.options = 1, .jitterMax = 60});
  std::vector<uint8_t> badVersion = encode(0, 1, 0, pattern(160, 1));
  badVersion[0] = 0x40;
  std::vector<uint8_t> csrcPastEnd = encode(0, 1, 0, {});
  csrcPastEnd[0] = 0x83;
  for (const auto& datagram : {std::vector<uint8_t>(5, 0x80), badVersion, csrcPastEnd, std::vector<uint8_t>(1600, 0x80)})
    peer.send(boardAddress(), 5000, datagram);
  for (int sequence = 1; sequence <= 4; ++sequence)
    peer.send(boardAddress(), 5000, encode(0, static_cast<uint16_t>(sequence), 0, pattern(160, 1)));
  ticks(1);
  const KTAPI_RTP_CNCT_STATS_PARAMS s = stats(rtp);
  EXPECT_EQ(s.ulShortPktLengthErrCnt, 1u);
  EXPECT_EQ(s.ulRtpVersionErrCnt, 1u);
  EXPECT_EQ(s.ulInvalidPktLengthErrCnt, 1u);
  EXPECT_EQ(s.ulLongPktLengthErrCnt, 1u);
  EXPECT_EQ(s.ulOverrunSlipCnt, 1u);
  EXPECT_EQ(s.aulReceivedPktCnt[0], 4u);
}

TEST_F(RtpPathTest, PacketsPlayInTheirPlaceAcrossLossesLatenessAndNewStreams) {
  // A packet a tick, as a peer sends them (its payload tells which), with
  // the stream's SSRC, sequence number and timestamp.
  struct Sent {
    int tick;
    uint32_t ssrc;
    uint16_t sequence;
    uint32_t timestamp;
    int id;
  };
  // count packets of one stream, from a tick on, ids from firstId.
  const auto run = [](int tick, uint32_t ssrc, uint16_t sequence, uint32_t timestamp, int firstId, int count) {
    std::vector<Sent> sent;
    for (int i = 0; i < count; ++i)
      sent.push_back({tick + i, ssrc, static_cast<uint16_t>(sequence + i), timestamp + 160u * static_cast<uint32_t>(i),
                      firstId + i});
    return sent;
  };
  const auto join = [](std::vector<Sent> first, const std::vector<Sent>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  struct Case {
    const char* name;
    std::vector<Sent> sent;
    std::vector<int> played;  // 0 for a packet's time of silence
    uint32_t misinsertions;
  };
  const Case cases[] = {
      {"a new stream numbered behind the old one", join(run(0, 1, 30000, 0, 1, 5), run(5, 2, 100, 9000, 6, 5)),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
      {"a new stream numbered far ahead", join(run(0, 1, 100, 0, 1, 5), run(5, 2, 40000, 500, 6, 5)),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
      {"the stream renumbered behind, two packets in sequence",
       join(run(0, 1, 30000, 0, 1, 5), run(5, 1, 100, 70000, 6, 5)), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
      {"a lone packet far off the stream",
       join(join(run(0, 1, 1000, 0, 1, 5), {{5, 1, 20000, 99, 11}}), run(5, 1, 1005, 800, 6, 5)),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1},
      {"a packet after its time", join(join(run(0, 1, 1, 0, 1, 2), run(3, 1, 4, 480, 4, 3)), {{5, 1, 3, 320, 3}}),
       {1, 2, 0, 4, 5, 6}, 1},
      // The buffer runs dry in the pause; the stream then waits for the
      // initial delay again, not for its timestamps' silence.
      {"a pause of the sender", join(run(0, 1, 1, 0, 1, 3), run(8, 1, 4, 1280, 4, 3)),
       {1, 2, 3, 0, 0, 0, 0, 0, 4, 5, 6}, 0},
  };
  const Peer peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [rtp, capture] = receivingOn(332);
    for (int tick = 0; tick < 16; ++tick) {
      for (const Sent& sent : c.sent)
        if (sent.tick == tick)
          peer.send(boardAddress(), 5000,
                    encode(0, sent.sequence, sent.timestamp, pattern(160, static_cast<uint8_t>(sent.id)), false,
                           sent.ssrc));
      ticks(1);
    }
    EXPECT_EQ(heardPackets(capture->bytes(), 160), c.played);
    const KTAPI_RTP_CNCT_STATS_PARAMS s = stats(rtp);
    EXPECT_EQ(s.aulReceivedPktCnt[0], c.sent.size());
    EXPECT_EQ(s.ulPacketMisinsersionCnt, c.misinsertions);
    ASSERT_EQ(closeBoardHolds(), 0u);
  }
}

TEST_F(RtpPathTest, BindsCarryTheBoardsEdgesOnlyAndAreFinite) {
  const KTAPI_HANDLE rtp = openRtp({});
  const KTAPI_HANDLE media = openMedia();
  const auto port = [&](uint32_t number) { return KTApiMediaPortHandleGet(media, number); };
  struct Case {
    KTAPI_HANDLE source, destination;
    KTAPI_RESULT result;
  };
  const Case cases[] = {
      {rtp, port(KTAPI_MEDIA_PORT_RIN), 0},           {port(KTAPI_MEDIA_PORT_ROUT), tsst(340), 0},
      {tsst(341), port(KTAPI_MEDIA_PORT_SIN), 0},     {port(KTAPI_MEDIA_PORT_SOUT), tsst(342), 0},
      {port(KTAPI_MEDIA_PORT_SOUT), rtp, 0},          {tsst(343), rtp, 0},
      {rtp, tsst(344), 0},
      {rtp, port(KTAPI_MEDIA_PORT_SIN), KTAPI_RESULT_BAD_ARGUMENT},
      {port(KTAPI_MEDIA_PORT_RIN), tsst(345), KTAPI_RESULT_BAD_ARGUMENT},
      {tsst(346), port(KTAPI_MEDIA_PORT_RIN), KTAPI_RESULT_BAD_ARGUMENT},
      {port(KTAPI_MEDIA_PORT_ROUT), rtp, KTAPI_RESULT_BAD_ARGUMENT},
      {port(KTAPI_MEDIA_PORT_SIN), port(KTAPI_MEDIA_PORT_SOUT), KTAPI_RESULT_BAD_ARGUMENT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bind(c.source, c.destination), c.result) << std::hex << c.source << " -> " << c.destination;
  EXPECT_EQ(counters().binds, 7u);
  EXPECT_EQ(counters().busClaims, 3u);
  EXPECT_EQ(counters().busListens, 2u);

  // The board's internal bus holds so many binds; the next is refused until one goes.
  ASSERT_EQ(closeBoardHolds(), 0u);
  ASSERT_EQ(KTApiBoardRelease(m_board, nullptr), KTAPI_RESULT_BAD_ARGUMENT);
  KTAPI_BOARD_RELEASE_PARAMS release{};
  ASSERT_EQ(KTApiBoardRelease(m_board, &release), 0u);
  std::string error;
  qsim::kt::Setup few;
  ASSERT_TRUE(parseSetup("binds 3\n", few, error)) << error;
  ASSERT_TRUE(configure(few));
  openWithHost();
  const KTAPI_HANDLE connection = openRtp({});
  for (uint32_t slot = 350; slot < 353; ++slot) ASSERT_EQ(bind(connection, tsst(slot)), 0u);
  EXPECT_EQ(bind(connection, tsst(353)), KTAPI_RESULT_INTERNAL_BUS_FULL);
  EXPECT_EQ(qsim::Simulation::instance().bus().transmitter(353).pid, 0);
  ASSERT_EQ(unbind(connection, tsst(350)), 0u);
  EXPECT_EQ(bind(connection, tsst(353)), 0u);
}

TEST_F(RtpPathTest, ALatchedConnectionTakesItsFirstSourceOnly) {
  // By default the board takes RTP on its port from anyone; hardened, from the first source it heard.
  for (const bool latch : {false, true}) {
    SCOPED_TRACE(latch);
    ASSERT_NO_FATAL_FAILURE(reopenLatching(latch));
    const Peer first, second;
    const KTAPI_HANDLE rtp = openRtp({.options = 1});
    first.send(boardAddress(), 5000, encode(0, 1, 0, pattern(160, 1)));
    second.send(boardAddress(), 5000, encode(0, 2, 160, pattern(160, 2)));
    first.send(boardAddress(), 5000, encode(0, 3, 320, pattern(160, 3)));
    ticks(1);
    EXPECT_EQ(stats(rtp).aulReceivedPktCnt[0], latch ? 2u : 3u);
  }
}

TEST_F(RtpPathTest, ALatchedConnectionFollowsARemoteModifyToANewPeer) {
  ASSERT_NO_FATAL_FAILURE(reopenLatching(true));
  const Peer first, second;
  const KTAPI_HANDLE rtp = openRtp({.options = 3, .remotePort = first.port()});
  uint16_t sequence = 1;
  const auto sendFrom = [&](const std::vector<const Peer*>& peers) {
    for (const Peer* peer : peers) {
      peer->send(boardAddress(), 5000, encode(0, sequence, sequence * 160u, pattern(160, 1)));
      ++sequence;
    }
    ticks(1);
  };
  sendFrom({&first, &second});
  EXPECT_EQ(stats(rtp).aulReceivedPktCnt[0], 1u);
  // A modify of the directions alone keeps the latch.
  ASSERT_EQ(remoteModify(m_board, rtp, KTAPI_MODIFY_DIRECTIONS, 3, 0), 0u);
  sendFrom({&second, &first});
  EXPECT_EQ(stats(rtp).aulReceivedPktCnt[0], 2u);
  // One to a new peer latches again, to the next source heard.
  ASSERT_EQ(remoteModify(m_board, rtp, KTAPI_MODIFY_REMOTE_PORT | KTAPI_MODIFY_REMOTE_ADDRESS, 3, second.port()), 0u);
  sendFrom({&second, &first, &second});
  EXPECT_EQ(stats(rtp).aulReceivedPktCnt[0], 4u);
}

}  // namespace
