/*
 * Checks how RTPJitterBuffer classifies, stores and plays packets that are built in memory. A test
 * offers packets through offer(), which gives the classification as text and tries the insertion,
 * and reads bytes back through play(). Both work on the fixture's one buffer, so an expectation
 * depends on the calls before it: used slots, the next expected number and the play timestamp
 * carry over until resetAndReserve. The sums rest on 160-byte packets whose timestamps advance by
 * one per byte, which lets gaps, silence and late parts be counted in bytes.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <quorvel-testing/CapturingAppender.h>

#include "RTPJitterBuffer.h"
#include "RtpTestSupport.h"

namespace Quorvel {
namespace {

using Testing::LogCapture;
using Testing::PacketSpec;

const std::string silence160(160, '\xFF');

// Packets of 160 bytes whose timestamps follow their sequence numbers from
// 1000 at 8000.
PacketSpec packetSpec(unsigned short seq, unsigned payloadType = 0) {
  PacketSpec spec;
  spec.seq = seq;
  spec.timestamp = 8000 + 160 * (seq - 1000);
  spec.payloadType = payloadType;
  // The low byte of the number marks the payload, so neighbours can be told apart when played:
  // 1000 gives 232 and 1001 gives 233.
  spec.fill = static_cast<unsigned char>(seq);
  return spec;
}

std::string text(const RTPJitterBuffer::InsertionInfo& info) {
  std::ostringstream os;
  os << info;
  return os.str();
}

class RTPJitterBufferTest : public ::testing::Test {
protected:
  void SetUp() override { m_buffer.resetAndReserve(RTPJitterBuffer::uiDEFAUT_BUFFER_CAPACITY); }

  // The classification of the packet as text; the packet is stored when it may be.
  std::string offer(const PacketSpec& spec, bool* stored = nullptr) {
    const RTPPacket packet = Testing::makePacket(spec);
    RTPJitterBuffer::InsertionInfo info;
    EXPECT_TRUE(m_buffer.computeInsertionInfo(packet, info));
    // Tried even when the info refuses the packet, because insertPacket has to reach the same
    // verdict as canInsert.
    const bool inserted = m_buffer.insertPacket(packet, info);
    EXPECT_EQ(inserted, info.canInsert());
    if (stored != nullptr) *stored = inserted;
    return text(info);
  }

  std::string play(unsigned size, bool advance = true) {
    // Starts as zero bytes, so a byte that playData leaves unwritten shows as 0 and not as the
    // 0xFF of silence.
    std::string out(size, '\0');
    EXPECT_TRUE(m_buffer.playData(out.data(), size, advance));
    return out;
  }

  RTPJitterBuffer m_buffer;
};

// Positions follow from the next expected number. After 1000 that is 1001, so 1003 is 2 ahead and
// lands at 1 used slot + 2 = 3, leaving slots for 1001 and 1002. Now 1004 is expected, so 1001 has
// the difference -3 and lands at 4 - 3 = 1, and the usage stays 4.
TEST_F(RTPJitterBufferTest, PlacesPacketsBySequenceNumber) {
  EXPECT_EQ(offer(packetSpec(1000)),
            "seqNumDiff=0,insertType=2,insertPos=0,numPacketToFlush=0,firstPacketSeqNum=1000");
  EXPECT_EQ(m_buffer.getPacketUsage(), 1U);
  EXPECT_EQ(offer(packetSpec(1003)),
            "seqNumDiff=2,insertType=2,insertPos=3,numPacketToFlush=0,firstPacketSeqNum=invalid");
  EXPECT_EQ(m_buffer.getPacketUsage(), 4U);
  EXPECT_EQ(offer(packetSpec(1001)),
            "seqNumDiff=-3,insertType=1,insertPos=1,numPacketToFlush=0,firstPacketSeqNum=invalid");
  EXPECT_EQ(m_buffer.getPacketUsage(), 4U);
  EXPECT_EQ(m_buffer.getStats().m_uiInsertedPackets, 3U);
  EXPECT_EQ(m_buffer.getStats().m_uiInsertedBytes, 480U);

  // 1002 never came: its 160 bytes play as silence.
  EXPECT_EQ(play(640), Testing::payloadOf(packetSpec(1000)) + Testing::payloadOf(packetSpec(1001)) + silence160 +
                           Testing::payloadOf(packetSpec(1003)));
  EXPECT_TRUE(m_buffer.isEmpty());
  // Silence counts twice, as stutter and within the 640 played bytes.
  EXPECT_EQ(m_buffer.getStats().m_uiStutterBytes, 160U);
  EXPECT_EQ(m_buffer.getStats().m_uiPlayedBytes, 640U);
}

TEST_F(RTPJitterBufferTest, TellsADuplicateFromALatePacketAndWhereThePlayStands) {
  offer(packetSpec(1000));
  offer(packetSpec(1002));
  EXPECT_EQ(m_buffer.getPlayTimestamp(), 8000U);
  const auto classify = [&](unsigned short seq) {
    RTPJitterBuffer::InsertionInfo info;
    m_buffer.computeInsertionInfo(Testing::makePacket(packetSpec(seq)), info);
    return info;
  };
  EXPECT_TRUE(m_buffer.holdsPacketAt(classify(1000)));
  EXPECT_FALSE(m_buffer.holdsPacketAt(classify(1001))) << "lost so far";
  EXPECT_FALSE(m_buffer.holdsPacketAt(classify(1003))) << "ahead";
  // One byte moves the play timestamp by one: 8000 + 100 = 8100. The next 60 bytes finish packet
  // 1000, and from then on its number no longer counts as held.
  play(100);
  EXPECT_EQ(m_buffer.getPlayTimestamp(), 8100U);
  play(60);
  EXPECT_FALSE(m_buffer.holdsPacketAt(classify(1000))) << "played";
}

// Type 0 has two causes here. By number: after 1000 and 1001 the next is 1002, so 997 is 5 behind
// with only 2 slots in use. By time: a packet with the expected number is refused when all it
// covers has been played.
TEST_F(RTPJitterBufferTest, PacketsOutsideTheBufferedRangeArePast) {
  offer(packetSpec(1000));
  offer(packetSpec(1001));
  // Older than the two buffered packets.
  EXPECT_EQ(offer(packetSpec(997)), "seqNumDiff=-5,insertType=0,insertPos=invalid,numPacketToFlush=0,firstPacketSeqNum=invalid");
  play(160);

  LogCapture capture("quorvel.rtp.JitterBuffer", DEBUG);
  m_buffer.resetAndReserve(150);  // takes the captured level
  offer(packetSpec(1000));
  play(160);
  PacketSpec late = packetSpec(1001);
  late.timestamp = 8000;
  // Drops what the reset and the first packet may have logged, so that message 0 belongs to the
  // late packet.
  capture.clear();
  EXPECT_EQ(offer(late), "seqNumDiff=0,insertType=0,insertPos=invalid,numPacketToFlush=0,firstPacketSeqNum=invalid");
  EXPECT_EQ(capture.messages(DEBUG).at(0),
            "Discarding packet because it is already played. Timestamp=8000, PacketCoverage=8160, "
            "playTimestamp=8160, PacketSeqNumber=1001, ExpectedSeqNumber=1001");

  // An event is never too late.
  late.payloadType = 96;
  EXPECT_EQ(offer(late), "seqNumDiff=0,insertType=2,insertPos=1,numPacketToFlush=0,firstPacketSeqNum=invalid");
}

// 65530 + 25 = 65555, which wraps to 19. The expected number is 65531, so the difference modulo
// 65536 is 24 and the slot is 1 + 24 = 25. The timestamps do not wrap: they go from 8000 to 12000,
// and the 24 missing packets play as 3840 bytes of silence.
TEST_F(RTPJitterBufferTest, ALossOfMoreThan20PacketsAcrossTheSequenceWrapIsAGap) {
  PacketSpec before = packetSpec(1000);
  before.seq = 65530;
  offer(before);
  PacketSpec after = packetSpec(1025);  // 25 packets on, 24 of them lost
  after.seq = 19;
  EXPECT_EQ(offer(after), "seqNumDiff=24,insertType=2,insertPos=25,numPacketToFlush=0,firstPacketSeqNum=invalid");
  play(160);
  std::string gap;
  for (int lost = 0; lost < 24; ++lost) gap += silence160;
  EXPECT_EQ(play(24 * 160), gap);
  EXPECT_EQ(play(160), Testing::payloadOf(after));
}

TEST_F(RTPJitterBufferTest, AFullBufferTakesOnlyLatePackets) {
  m_buffer.resetAndReserve(4);
  offer(packetSpec(1000));
  offer(packetSpec(1002));
  offer(packetSpec(1003));
  EXPECT_TRUE(m_buffer.isFull());
  EXPECT_EQ(m_buffer.getPacketUsage(), 4U);
  bool stored = true;
  // The missing 1001 holds a slot, so three packets fill all four. 1005 is 1 past the expected
  // 1004 and would need 4 + 1 + 1 = 6 slots, hence a flush of 6 - 4 = 2. The flush is only
  // reported; nothing leaves the buffer.
  EXPECT_EQ(offer(packetSpec(1005), &stored),
            "seqNumDiff=1,insertType=2,insertPos=invalid,numPacketToFlush=2,firstPacketSeqNum=invalid");
  EXPECT_FALSE(stored);
  EXPECT_EQ(offer(packetSpec(1001), &stored),
            "seqNumDiff=-3,insertType=1,insertPos=1,numPacketToFlush=0,firstPacketSeqNum=invalid");
  EXPECT_TRUE(stored);
  play(160);
  EXPECT_FALSE(m_buffer.isFull());
  // The position is an index into circular storage: the play freed slot 0, and the newest packet
  // wraps round into it.
  EXPECT_EQ(offer(packetSpec(1004), &stored),
            "seqNumDiff=0,insertType=2,insertPos=0,numPacketToFlush=0,firstPacketSeqNum=invalid");
  EXPECT_TRUE(stored);
}

// One slot is still free, so it is the gap that refuses the packet: 149 used + 3 missing + 1 = 153
// slots, 3 more than 150.
TEST_F(RTPJitterBufferTest, AsksForAFlushWhenTheGapPassesTheSpaceLeft) {
  for (unsigned short seq = 1000; seq < 1149; ++seq) offer(packetSpec(seq));
  EXPECT_EQ(m_buffer.getPacketUsage(), 149U);
  EXPECT_EQ(offer(packetSpec(1152)),
            "seqNumDiff=3,insertType=2,insertPos=invalid,numPacketToFlush=3,firstPacketSeqNum=invalid");
  EXPECT_EQ(m_buffer.availableData(), 149U * 160U);
}

TEST_F(RTPJitterBufferTest, PlaysAcrossCallsFromWhereItStopped) {
  offer(packetSpec(1000));
  const std::string payload = Testing::payloadOf(packetSpec(1000));
  EXPECT_EQ(play(100), payload.substr(0, 100));
  EXPECT_FALSE(m_buffer.isEmpty());
  EXPECT_EQ(m_buffer.availableData(), 60U);
  EXPECT_EQ(play(60), payload.substr(100));
  EXPECT_TRUE(m_buffer.isEmpty());
  EXPECT_EQ(m_buffer.availableData(), 0U);
  EXPECT_EQ(m_buffer.getStats().m_uiStutterBytes, 0U);
}

TEST_F(RTPJitterBufferTest, AGapPlaysSilenceAndHoldsThePlayTimestampUnlessAdvanced) {
  for (const bool advance : {true, false}) {
    m_buffer.resetAndReserve(150);
    offer(packetSpec(1000));
    play(160);
    PacketSpec next = packetSpec(1001);
    next.timestamp += 80;
    offer(next);
    const std::string payload = Testing::payloadOf(next);
    if (advance) {
      EXPECT_EQ(play(160, true), silence160.substr(0, 80) + payload.substr(0, 80));
    } else {
      // Without advance the call gives silence for all 160 bytes, although data begins 80 units
      // on, and the play timestamp stays at 8160. The next advancing call therefore meets the same
      // 80-byte gap.
      EXPECT_EQ(play(160, false), silence160);
      EXPECT_EQ(play(160, true), silence160.substr(0, 80) + payload.substr(0, 80));
    }
    EXPECT_EQ(play(80), payload.substr(80));
  }
}

TEST_F(RTPJitterBufferTest, DropsTheLatePartOfAPacket) {
  offer(packetSpec(1000));
  play(160);
  play(40);  // empty: silence, and the play timestamp moves on
  offer(packetSpec(1001));
  // The empty play took the timestamp from 8160 to 8200, while 1001 covers 8160 to 8320. Its first
  // 40 bytes lie behind the play, and 120 remain.
  EXPECT_EQ(play(120), Testing::payloadOf(packetSpec(1001)).substr(40));
  EXPECT_TRUE(m_buffer.isEmpty());
}

TEST_F(RTPJitterBufferTest, PlaysSilenceBeforeAnyPacket) {
  EXPECT_EQ(play(160), silence160);
  m_buffer.setSilenceByte(0xD5);
  EXPECT_EQ(play(10), std::string(10, '\xD5'));
  EXPECT_EQ(m_buffer.getStats().m_uiPlayedBytes, 170U);
  EXPECT_EQ(m_buffer.getStats().m_uiStutterBytes, 170U);
  // The first packet starts the play wherever the play stood.
  offer(packetSpec(1000));
  EXPECT_EQ(play(160), std::string(Testing::payloadOf(packetSpec(1000))));
  char* none = nullptr;
  LogCapture capture("quorvel.rtp.JitterBuffer", ERROR);
  // A null buffer is accepted for 0 bytes and refused for 1; the two calls together log one error.
  EXPECT_TRUE(m_buffer.playData(none, 0, true));
  EXPECT_FALSE(m_buffer.playData(none, 1, true));
  EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{"was passed a null in_payloadBuffer"});
}

TEST_F(RTPJitterBufferTest, EventsAreSkippedAndCountOnlyWhereThePlayStands) {
  offer(packetSpec(1000));
  PacketSpec event = packetSpec(1001, 96);
  event.payloadSize = 4;
  offer(event);
  offer(packetSpec(1002));
  // The event's slot is stepped over; its timestamps leave a gap of silence.
  EXPECT_EQ(play(480), Testing::payloadOf(packetSpec(1000)) + silence160 + Testing::payloadOf(packetSpec(1002)));

  m_buffer.resetAndReserve(150);
  m_buffer.configureRFC2833Support(true, 101);
  offer(packetSpec(1000));
  play(160);
  PacketSpec endsAtPlay = packetSpec(1001, 101);
  // 8156 + 4 payload bytes = 8160, exactly where the play stands. The result expected below is the
  // largest 32-bit unsigned value and no real byte count.
  endsAtPlay.timestamp = 8156;
  endsAtPlay.payloadSize = 4;
  offer(endsAtPlay);
  EXPECT_EQ(m_buffer.availableData(), 4294967295U);

  // Ending before the play timestamp: nothing is available.
  m_buffer.resetAndReserve(150);
  m_buffer.configureRFC2833Support(true, 101);
  offer(packetSpec(1000));
  play(160);
  endsAtPlay.timestamp = 8000;
  offer(endsAtPlay);
  // The event still has its slot, so a buffer can be not empty and have 0 bytes available at the
  // same time.
  EXPECT_FALSE(m_buffer.isEmpty());
  EXPECT_EQ(m_buffer.availableData(), 0U);
}

// Until anything has played, a packet numbered before the first one stored
// goes first, the numbers between them lost until they come; after that,
// or for a packet it cannot take so, nothing changes.
TEST_F(RTPJitterBufferTest, BeforeAnythingPlaysAnEarlierPacketGoesFirst) {
  const std::string lost = silence160;
  const auto payload = [](unsigned short seq) { return Testing::payloadOf(packetSpec(seq)); };
  // Each case stores its numbers, may play one packet, tries the earlier packet and then plays 800
  // bytes, five packets' worth. A refusal is thus checked by the bytes too, which must be those of
  // the untouched buffer.
  struct Case {
    const char* name;
    unsigned capacity;
    std::vector<unsigned short> stored;
    bool playedFirst;
    PacketSpec earlier;
    bool taken;
    std::string played;  // what 800 bytes play then
  };
  PacketSpec event = packetSpec(999, 96);
  PacketSpec timedLater = packetSpec(999);
  timedLater.timestamp = 8160;
  // The last case fails for space, as 996 to 1001 spans 6 numbers and the capacity is 4. In the
  // second, 998 to 1000 takes 3 slots, the middle one for the missing 999.
  const Case cases[] = {
      {"the one before", 150, {1000, 1001}, false, packetSpec(999), true,
       payload(999) + payload(1000) + payload(1001) + lost + lost},
      {"two numbers before", 150, {1000}, false, packetSpec(998), true, payload(998) + lost + payload(1000) + lost + lost},
      {"after a play", 150, {1000, 1001}, true, packetSpec(999), false, payload(1001) + lost + lost + lost + lost},
      {"an event", 150, {1000}, false, event, false, payload(1000) + lost + lost + lost + lost},
      {"timed after the play", 150, {1000}, false, timedLater, false, payload(1000) + lost + lost + lost + lost},
      {"no slot for it", 4, {1000, 1001}, false, packetSpec(996), false, payload(1000) + payload(1001) + lost + lost + lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_buffer.resetAndReserve(c.capacity);
    m_buffer.configureRFC2833Support(true, 96);
    for (const unsigned short seq : c.stored) offer(packetSpec(seq));
    if (c.playedFirst) play(160);
    EXPECT_EQ(c.taken, m_buffer.insertBeforeFirst(Testing::makePacket(c.earlier)));
    EXPECT_EQ(play(800), c.played);
  }
  // Nothing stored yet: nothing to go before.
  m_buffer.resetAndReserve(150);
  EXPECT_FALSE(m_buffer.insertBeforeFirst(Testing::makePacket(packetSpec(999))));
}

TEST_F(RTPJitterBufferTest, AnInvalidPacketCannotBeInserted) {
  PacketSpec spec = packetSpec(1000);
  std::vector<char> datagram = Testing::makeDatagram(spec);
  // 0x40 puts 1 into the two version bits. The info is still computed, and with type 2, but its
  // position is invalid and the packet is refused.
  datagram[0] = 0x40;
  RTPPacket packet;
  packet.initFrom(datagram.data(), static_cast<unsigned>(datagram.size()));
  RTPJitterBuffer::InsertionInfo info;
  ASSERT_TRUE(m_buffer.computeInsertionInfo(packet, info));
  EXPECT_EQ(text(info), "seqNumDiff=0,insertType=2,insertPos=invalid,numPacketToFlush=0,firstPacketSeqNum=invalid");
  EXPECT_FALSE(info.canInsert());
  EXPECT_FALSE(m_buffer.insertPacket(packet, info));
}

TEST_F(RTPJitterBufferTest, StatisticsAreFiveLines) {
  std::ostringstream fresh;
  m_buffer.getStats().write(fresh);
  EXPECT_EQ(fresh.str(),
            "RTP Jitter Buffer Statistics :\n\tplayed    = 0 byte(s)\n\tstutter   = 0 byte(s)\n"
            "\tinserted  = 0 byte(s)\n\tinserted   = 0 packet(s)\n");
  offer(packetSpec(1000));
  play(200);
  std::ostringstream used;
  m_buffer.getStats().write(used);
  EXPECT_EQ(used.str(),
            "RTP Jitter Buffer Statistics :\n\tplayed    = 200 byte(s)\n\tstutter   = 40 byte(s)\n"
            "\tinserted  = 160 byte(s)\n\tinserted   = 1 packet(s)\n");
  // A reset clears the counters as well as the slots.
  m_buffer.resetAndReserve(10);
  EXPECT_EQ(m_buffer.getStats().m_uiPlayedBytes, 0U);
  EXPECT_EQ(m_buffer.getPacketCapacity(), 10U);
}

}  // namespace
}  // namespace Quorvel
