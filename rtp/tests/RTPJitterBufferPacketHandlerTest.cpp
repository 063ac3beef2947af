/*
 * Drives the jitter buffer handler with made-up packets and checks what it plays, flushes and
 * logs. Packets are built from a spec and handed in, and the audio played out is compared with the
 * payloads of the packets expected. A source needs two packets in order before it is played, so
 * the audio of its first packet is not heard. The stream test replaces fixed expectations by a
 * small model run on a simulated clock. A separate test covers the handler that forwards packets
 * to a list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include <quorvel-testing/CapturingAppender.h>

#include "RTPJitterBufferPacketHandlerImpl.h"
#include "RtpMediaConfig.h"
#include "RtpTestSupport.h"
#include "VectorRTPPacketHandlerImpl.h"

namespace Quorvel {
namespace {

using Testing::LogCapture;
using Testing::PacketSpec;

// 20 ms of PCMU at 8000 samples a second is 160 bytes, and 0xFF is the code for a zero sample.
const std::string silence(160, '\xFF');

PacketSpec streamPacket(std::uint32_t ssrc, unsigned short seq, unsigned payloadType = 0) {
  PacketSpec spec;
  spec.ssrc = ssrc;
  spec.seq = seq;
  // Each number advances the timestamp by 160 samples: 1000 gives 8000 and 1001 gives 8160, the
  // value expected in a log line below.
  spec.timestamp = 8000 + 160U * (seq - 1000U);
  spec.payloadType = payloadType;
  // Number and SSRC both enter the fill, so that neighbouring packets can be told apart by their
  // payload.
  spec.fill = static_cast<unsigned char>(seq + ssrc);
  return spec;
}

// Keeps what a full buffer flushes.
class RecordingHandler : public RTPJitterBufferPacketHandlerImpl {
public:
  bool onFutureInsertionDiscardedData(const char* data, unsigned size) override {
    m_discarded.emplace_back(data, size);
    return true;
  }
  std::vector<std::string> m_discarded;
};

class RTPJitterBufferPacketHandlerTest : public ::testing::Test {
protected:
  bool handle(const PacketSpec& spec) { return m_handler.handlePacket(Testing::makePacket(spec)); }
  // Two packets in order, so the source passes probation.
  void startSource(std::uint32_t ssrc, unsigned short first) {
    ASSERT_TRUE(handle(streamPacket(ssrc, first)));
    ASSERT_TRUE(handle(streamPacket(ssrc, static_cast<unsigned short>(first + 1))));
  }
  std::string play(unsigned size) {
    std::string out(size, '\0');
    EXPECT_TRUE(m_handler.playData(out.data(), size, true));
    return out;
  }

  RecordingHandler m_handler;
};

TEST_F(RTPJitterBufferPacketHandlerTest, ASourcePlaysFromItsSecondPacket) {
  char untouched[4] = {'a', 'b', 'c', 'd'};
  EXPECT_FALSE(m_handler.playData(untouched, 4, true));
  // A refused call must leave the caller's buffer alone.
  EXPECT_EQ(std::string(untouched, 4), "abcd");
  LogCapture capture("quorvel.rtp.JitterBuffer.PacketHandler", DEBUG);
  ASSERT_TRUE(handle(streamPacket(1, 1000)));
  EXPECT_TRUE(capture.contains(DEBUG, "RTP source state = PROBATION"));
  EXPECT_FALSE(m_handler.playData(untouched, 4, true));
  ASSERT_TRUE(handle(streamPacket(1, 1001)));
  EXPECT_TRUE(capture.contains(DEBUG, "RTPJitterBufferPacketHandlerImpl::handlePacket : New RTP source"));
  ASSERT_TRUE(handle(streamPacket(1, 1002)));
  // 1000 was used up by probation, so play starts at 1001; 320 bytes are two packets.
  EXPECT_EQ(play(320), Testing::payloadOf(streamPacket(1, 1001)) + Testing::payloadOf(streamPacket(1, 1002)));
  // Once played, a packet is dropped as already played.
  capture.clear();
  ASSERT_TRUE(handle(streamPacket(1, 1001)));
  // The SSRC is logged in raw form: 1 in network byte order reads as 16777216, or 0x01000000, on a
  // little-endian host.
  EXPECT_TRUE(capture.contains(DEBUG,
                               "RTPJitterBufferPacketHandlerImpl::onAlreadyPlayedPacket : Discarding packet because it "
                               "has already been played : seqNumber=1001,timestamp=8160,ssrc=16777216"));
}

TEST_F(RTPJitterBufferPacketHandlerTest, TheNewestValidSourceTakesOverWithAFreshBuffer) {
  startSource(1, 1000);
  ASSERT_TRUE(handle(streamPacket(1, 1002)));
  ASSERT_TRUE(handle(streamPacket(2, 5000)));  // on probation: dropped
  EXPECT_EQ(play(160), Testing::payloadOf(streamPacket(1, 1001)));
  ASSERT_TRUE(handle(streamPacket(2, 5001)));  // valid: takes over, 1002 is gone
  EXPECT_EQ(play(160), Testing::payloadOf(streamPacket(2, 5001)));
  ASSERT_TRUE(handle(streamPacket(1, 1003)));  // the first source again, restarted
  ASSERT_TRUE(handle(streamPacket(2, 5002)));  // and the second restarts in turn
  // 1003 is not heard, as the change back to source 2 dropped it.
  EXPECT_EQ(play(160), Testing::payloadOf(streamPacket(2, 5002)));
}

TEST_F(RTPJitterBufferPacketHandlerTest, AFullBufferFlushesJustEnoughForTheNextPacket) {
  startSource(1, 1000);
  // With 1001 this makes 150 packets up to 1150, which fill the buffer.
  for (unsigned short seq = 1002; seq < 1151; ++seq) ASSERT_TRUE(handle(streamPacket(1, seq)));
  // 1153 needs three slots, two of them for the missing 1151 and 1152, so the three oldest packets
  // are flushed.
  ASSERT_TRUE(handle(streamPacket(1, 1153)));  // 2 ahead of the expected 1151
  const std::vector<std::string> flushed = {Testing::payloadOf(streamPacket(1, 1001)),
                                            Testing::payloadOf(streamPacket(1, 1002)),
                                            Testing::payloadOf(streamPacket(1, 1003))};
  EXPECT_EQ(m_handler.m_discarded, flushed);
  EXPECT_EQ(play(160), Testing::payloadOf(streamPacket(1, 1004)));
}

TEST_F(RTPJitterBufferPacketHandlerTest, AGapLargerThanTheBufferRestartsItFromThePacket) {
  startSource(1, 1000);
  for (unsigned short seq = 1002; seq <= 1010; ++seq) ASSERT_TRUE(handle(streamPacket(1, seq)));
  LogCapture capture("quorvel.rtp.JitterBuffer.PacketHandler", DEBUG);
  // 1011 was expected, so the gap is 2011 - 1011 = 1000. The jump stays below
  // RTPSource::MAX_DROPOUT, so the source accepts the packet and the buffer has to deal with the
  // gap.
  ASSERT_TRUE(handle(streamPacket(1, 2011)));
  EXPECT_EQ(m_handler.m_discarded.size(), 10U);
  EXPECT_EQ(m_handler.m_discarded.front(), Testing::payloadOf(streamPacket(1, 1001)));
  EXPECT_EQ(m_handler.m_discarded.back(), Testing::payloadOf(streamPacket(1, 1010)));
  EXPECT_EQ(capture.messages(WARN), std::vector<std::string>{"Large gap (1000)"});
  // Play goes on at the new packet, with no silence for the missing thousand.
  EXPECT_EQ(play(160), Testing::payloadOf(streamPacket(1, 2011)));
  ASSERT_TRUE(handle(streamPacket(1, 2012)));
  EXPECT_EQ(play(160), Testing::payloadOf(streamPacket(1, 2012)));
}

TEST_F(RTPJitterBufferPacketHandlerTest, Rfc2833SettingsReachTheNextBuffer) {
  RtpMediaConfig config;
  config.setIPv4("10.0.0.1");
  config.set2833PayloadType(101);
  LogCapture capture("quorvel.rtp.JitterBuffer.PacketHandler", DEBUG);
  RTPJitterBufferPacketHandlerImpl handler;  // caches the captured level
  // Configured before the first packets, so that the buffer made for the source gets the settings.
  ASSERT_TRUE(handler.configureRTP(config));
  EXPECT_EQ(capture.messages(DEBUG),
            (std::vector<std::string>{"RTPJitterBufferPacketHandlerImpl::configureRTP : in_rxRtpMediaConfig=IP address: "
                                      "10.0.0.1, UDP port: 0, Payload type: 0, Payload size: 20, 2833 support: 1, "
                                      "2833 type: 101",
                                      "RTPJitterBufferPacketHandlerImpl::configureRTP : m_b2833Supported=1"}));
  ASSERT_TRUE(handler.handlePacket(Testing::makePacket(streamPacket(1, 1000))));
  ASSERT_TRUE(handler.handlePacket(Testing::makePacket(streamPacket(1, 1001))));
  ASSERT_TRUE(handler.handlePacket(Testing::makePacket(streamPacket(1, 1002, 101))));  // an event: not played
  ASSERT_TRUE(handler.handlePacket(Testing::makePacket(streamPacket(1, 1003))));
  std::string out(480, '\0');
  ASSERT_TRUE(handler.playData(out.data(), 480, true));
  // The event packet's 20 ms play as silence, which keeps 1003 at its own time.
  EXPECT_EQ(out, Testing::payloadOf(streamPacket(1, 1001)) + silence + Testing::payloadOf(streamPacket(1, 1003)));
}

// Returns a fixed result and counts its calls in a variable of the test, which stays readable
// although the handler itself is held by a counted pointer.
class CountingHandler : public RTPPacketHandler {
public:
  CountingHandler(bool result, int& calls) : m_bResult(result), m_calls(calls) {}
  bool handlePacket(const RTPPacket&) override {
    ++m_calls;
    return m_bResult;
  }

private:
  bool m_bResult;
  int& m_calls;
};

TEST(VectorRTPPacketHandlerImpl, CallsEveryHandlerAndTellsWhetherAllSucceeded) {
  const RTPPacket packet = Testing::makePacket(PacketSpec());
  VectorRTPPacketHandlerImpl handlers;
  EXPECT_TRUE(handlers.handlePacket(packet));
  int failing = 0;
  int succeeding = 0;
  handlers.addHandler(VectorRTPPacketHandlerImpl::HandlerPtr(new CountingHandler(false, failing)));
  const VectorRTPPacketHandlerImpl::HandlerPtr second(new CountingHandler(true, succeeding));
  handlers.addHandler(second);
  handlers.addHandler(second);
  // The failing handler comes first, so the counts show that those after it still ran.
  EXPECT_FALSE(handlers.handlePacket(packet));
  EXPECT_EQ(failing, 1);
  EXPECT_EQ(succeeding, 2);
  // The copy has its own list, so clearing the original does not empty it.
  const VectorRTPPacketHandlerImpl copy(handlers);
  handlers.removeAllHandlers();
  EXPECT_TRUE(handlers.handlePacket(packet));
  // handlePacket is not const, hence the temporary made from the const copy; its two calls raise
  // the count from 2 to 4.
  VectorRTPPacketHandlerImpl(copy).handlePacket(packet);
  EXPECT_EQ(succeeding, 4);
}

// A 10-second stream of 20 ms PCMU packets that arrive late by up to 80 ms
// (so out of order), sometimes twice, sometimes never (at most two in a
// row), played out every 20 ms. The reference: the audio of each 20 ms
// comes from its packet when that packet arrived before it was due, and is
// silence otherwise.
struct StreamCase {
  const char* name;
  unsigned short firstSeq;
  std::uint32_t firstTimestamp;
  bool disorder;
};

class RTPJitterBufferStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RTPJitterBufferStreamTest, PlaysLikeTheReferenceModel) {
  const StreamCase& stream = GetParam();
  constexpr unsigned numPackets = 500;
  constexpr std::uint32_t ssrc = 0x5EED;
  // The fixed seed repeats the same stream from run to run on one standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> delayMs(0, 80);
  std::bernoulli_distribution lost(0.05);
  std::bernoulli_distribution duplicated(0.05);

  const auto specOf = [&](unsigned index) {
    PacketSpec spec;
    spec.ssrc = ssrc;
    // The cast wraps the number: from 65500, packet 36 gets 0.
    spec.seq = static_cast<unsigned short>(stream.firstSeq + index);
    spec.timestamp = stream.firstTimestamp + 160U * index;
    spec.fill = static_cast<unsigned char>(index * 7);
    return spec;
  };
  // Times in half milliseconds: arrivals even, plays odd, so never at once.
  std::vector<std::pair<long, unsigned>> arrivals;
  // -1 marks a packet that never arrives.
  std::vector<long> firstArrival(numPackets, -1);
  int lostInARow = 0;
  for (unsigned index = 0; index < numPackets; ++index) {
    // Packets 0 and 1 stay on time and in order to bring the source through probation.
    const bool disordered = stream.disorder && index >= 2;
    if (disordered && lostInARow < 2 && lost(random)) {
      ++lostInARow;
      continue;
    }
    lostInARow = 0;
    const int copies = disordered && duplicated(random) ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
      const long at = 2L * (20L * index + (disordered ? delayMs(random) : 0));
      arrivals.emplace_back(at, index);
      // Of two copies the earlier one decides whether the audio is in time.
      if (firstArrival[index] < 0 || at < firstArrival[index]) firstArrival[index] = at;
    }
  }
  // Sorting the pairs orders by time first, and by index where times are equal.
  std::sort(arrivals.begin(), arrivals.end());

  RTPJitterBufferPacketHandlerImpl handler;
  std::string played;
  std::string expected;
  auto next = arrivals.begin();
  // Chunk m is due at tick m + 1 and carries packet m + 1; packet 0 only
  // takes the source through probation.
  for (unsigned chunk = 0; chunk + 1 < numPackets; ++chunk) {
    // Packet 1 belongs to 20 ms and is due at 30.5 ms, which is 61 half milliseconds, so a delay
    // of 10 ms is in time and 11 ms is late.
    const long due = 2L * (20L * (chunk + 1) + 10) + 1;
    for (; next != arrivals.end() && next->first < due; ++next) {
      ASSERT_TRUE(handler.handlePacket(Testing::makePacket(specOf(next->second))));
    }
    std::string out(160, '\0');
    ASSERT_TRUE(handler.playData(out.data(), 160, true));
    played += out;
    const long arrived = firstArrival[chunk + 1];
    expected += arrived >= 0 && arrived < due ? Testing::payloadOf(specOf(chunk + 1)) : silence;
  }
  ASSERT_EQ(played.size(), expected.size());
  for (size_t chunk = 0; chunk < played.size() / 160; ++chunk) {
    // Comparing 20 ms at a time names the first chunk that differs.
    ASSERT_EQ(played.substr(chunk * 160, 160), expected.substr(chunk * 160, 160)) << "chunk " << chunk;
  }
  // Losses and late packets leave silence; an orderly stream none.
  EXPECT_EQ(expected.find(silence) != std::string::npos, stream.disorder);
}

// 4294967295 - 7999 lies 8000 below 2^32, so the timestamp reaches 0 at packet 50, while the
// sequence number from 65500 wraps at packet 36.
INSTANTIATE_TEST_SUITE_P(Streams, RTPJitterBufferStreamTest,
                         ::testing::Values(StreamCase{"InOrderAcrossBothWraps", 65500, 4294967295U - 7999U, false},
                                           StreamCase{"Disordered", 1000, 8000, true},
                                           StreamCase{"DisorderedAcrossBothWraps", 65500, 4294967295U - 7999U, true}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Quorvel
