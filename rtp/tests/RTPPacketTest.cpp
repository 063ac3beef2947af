/*
 * Checks the RTP value types: RTPPacket as one buffer for header and payload, the wrapping order
 * of sequence numbers and timestamps, and the sequence check that RTPSource makes per source.
 * Received packets are built as raw datagrams and read through initFrom or a socket, so that
 * parsing works on plain bytes. isValid is more than a query, since it logs a wrong version and
 * can rewrite the payload type; the order of calls on a packet therefore matters. RTPSource keeps
 * state between numbers, and feed() hands them over one by one.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <sstream>

#include <quorvel-testing/CapturingAppender.h>

#include "RTPPacket.h"
#include "RTPSource.h"
#include "RtpTestSupport.h"

namespace Quorvel {
namespace {

using Testing::LogCapture;
using Testing::makeDatagram;
using Testing::makePacket;
using Testing::PacketSpec;

TEST(RTPPacket, ANewPacketIsAnEmptyVersionTwoPacket) {
  const RTPPacket packet(100);
  // The size asked for is the payload's: 100 + 12 header bytes = 112. The default of 1024 includes
  // the header, which leaves 1012 for the payload.
  EXPECT_EQ(packet.getDataCapacity(), 112U);
  EXPECT_EQ(packet.getDataSize(), 12U);  // the header
  EXPECT_EQ(packet.getPayloadCapacity(), 100U);
  EXPECT_EQ(packet.getPayloadSize(), 0U);
  EXPECT_EQ(packet.getHeader().getVersion(), 2U);
  EXPECT_EQ(packet.getPayloadType(), 0);
  EXPECT_TRUE(packet.isValid());
  EXPECT_EQ(RTPPacket().getDataCapacity(), 1024U);
}

TEST(RTPPacket, ReadsTheFieldsOfAReceivedPacket) {
  PacketSpec spec;
  spec.seq = 0xBEEF;
  spec.timestamp = 4000000000U;
  spec.payloadType = 18;
  spec.payloadSize = 20;
  const RTPPacket packet = makePacket(spec);
  ASSERT_TRUE(packet.isValid());
  EXPECT_EQ(static_cast<unsigned short>(packet.getSeqNumber()), 0xBEEF);
  EXPECT_EQ(static_cast<unsigned>(packet.getTimestamp()), 4000000000U);
  EXPECT_EQ(packet.getPayloadType(), 18);
  EXPECT_EQ(packet.getPayloadSize(), 20U);
  EXPECT_EQ(packet.getDataSize(), 32U);
  EXPECT_EQ(std::string(packet.getPayload(), 20), Testing::payloadOf(spec));
  std::ostringstream text;
  text << packet;
  std::uint32_t rawSsrc;
  // The SSRC prints as its four bytes read in host order, so the expected number is taken from the
  // datagram in the same way. The temporary datagram lives until this statement ends.
  std::memcpy(&rawSsrc, makeDatagram(spec).data() + 8, 4);
  EXPECT_EQ(text.str(), "seqNumber=48879,timestamp=4000000000,ssrc=" + std::to_string(rawSsrc));
}

TEST(RTPPacket, ValidityNeedsVersionTwoAndTheWholeHeader) {
  // In the first byte 0x80 is version 2, 0x20 announces padding, 0x10 an extension, and the low
  // four bits count CSRC entries of 4 bytes. An extension starts with 4 bytes, the last two giving
  // its length in 32-bit words. The last padding byte counts the padding, itself included: in the
  // padding case 5 bytes follow the header and the count is 3, so 2 are payload.
  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
    bool valid;
    // Holds for invalid packets too: a padding count of 0 leaves both trailing bytes as payload,
    // while the other malformed packets give 0.
    unsigned payloadSize;
  } cases[] = {
      {"bare header", {0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, true, 0},
      {"one CSRC and a payload byte", {0x81, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 9}, true, 1},
      {"short header", {0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false, 0},
      {"15 CSRCs announced, none there", {0x8F, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
      {"an extension is skipped", {0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 9, 8}, true, 2},
      {"padding is dropped", {0xA0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9, 8, 0, 0, 3}, true, 2},
      {"a CSRC, an extension and padding",
       {0xB1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 0xBE, 0xDE, 0, 0, 9, 8, 0, 2}, true, 2},
      {"an extension longer than the packet", {0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 4, 1, 2}, false, 0},
      {"an extension without its header", {0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE}, false, 0},
      {"padding count 0", {0xA0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0}, false, 2},
      {"padding longer than the packet", {0xA0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9, 5}, false, 0},
  };
  for (const auto& c : cases) {
    RTPPacket packet;
    packet.initFrom(reinterpret_cast<const char*>(c.bytes.data()), static_cast<unsigned>(c.bytes.size()));
    EXPECT_EQ(packet.isValid(), c.valid) << c.what;
    EXPECT_EQ(packet.getPayloadSize(), c.payloadSize) << c.what;
    // The valid two-byte payloads are all 9, 8, so a payload pointer that did not step over the
    // CSRC entry or the extension would show here.
    if (c.valid && c.payloadSize == 2) {
      EXPECT_EQ(std::string(packet.getPayload(), 2), "\x09\x08") << c.what;
    }
  }
}

TEST(RTPPacket, AnotherVersionIsLogged) {
  std::vector<char> datagram = makeDatagram(PacketSpec());
  datagram[0] = 0x40;
  RTPPacket packet;
  packet.initFrom(datagram.data(), static_cast<unsigned>(datagram.size()));
  // Opened after initFrom, so the message has to come from isValid.
  LogCapture capture("quorvel.media.pelorn", DEBUG);
  EXPECT_FALSE(packet.isValid());
  EXPECT_EQ(capture.messages(INFO), std::vector<std::string>{"Received RTP packet with invalid RTP version \"1\""});
}

TEST(RTPPacket, PayloadType13ReadsAs0OnceValidated) {
  for (const bool marker : {false, true}) {
    PacketSpec spec;
    spec.payloadType = 13;
    std::vector<char> datagram = makeDatagram(spec);
    // The marker is the top bit of the byte that holds the payload type, so rewriting the type
    // must leave that bit alone.
    if (marker) datagram[1] = static_cast<char>(datagram[1] | 0x80);
    RTPPacket packet;
    packet.initFrom(datagram.data(), static_cast<unsigned>(datagram.size()));
    EXPECT_EQ(packet.getPayloadType(), 13);
    // The rewrite happens in this call: the type reads 13 before it and 0 after it.
    ASSERT_TRUE(packet.isValid());
    EXPECT_EQ(packet.getPayloadType(), 0);
    EXPECT_EQ(packet.getHeader().getMarker(), marker);
  }
}

TEST(RTPPacket, CopiesAreDeepAndReuseABufferOfTheSameSize) {
  PacketSpec spec;
  spec.payloadSize = 50;
  const RTPPacket source = makePacket(spec);
  RTPPacket sameSize;
  const char* const buffer = sameSize.getData();
  sameSize = source;
  // With equal data capacities the assignment copies into the buffer already there, so the pointer
  // taken before is still the packet's. With another capacity, as for otherSize below, the target
  // takes over the source's.
  EXPECT_EQ(sameSize.getData(), buffer);
  EXPECT_EQ(std::string(sameSize.getData(), sameSize.getDataSize()), std::string(source.getData(), 62));

  RTPPacket otherSize(20);
  otherSize = source;
  EXPECT_EQ(otherSize.getDataCapacity(), source.getDataCapacity());
  RTPPacket copy(source);
  copy.getPayload()[0] = 'x';
  EXPECT_NE(source.getPayload()[0], 'x');
  EXPECT_EQ(copy.getPayloadSize(), 50U);
}

TEST(RTPPacket, PayloadCapacityChangesReplaceTheContent) {
  RTPPacket packet = makePacket(PacketSpec());
  // Setting the capacity it already has keeps the content. A new capacity gives a fresh packet:
  // version 2, sequence number 0 and no payload.
  packet.setPayloadCapacity(packet.getPayloadCapacity());
  EXPECT_EQ(packet.getPayloadSize(), 160U);
  packet.setPayloadCapacity(200);
  EXPECT_EQ(packet.getDataCapacity(), 212U);
  EXPECT_EQ(packet.getPayloadSize(), 0U);
  EXPECT_EQ(packet.getHeader().getVersion(), 2U);
  EXPECT_EQ(static_cast<unsigned short>(packet.getSeqNumber()), 0);

  // A received packet larger than the buffer grows it.
  PacketSpec large;
  large.payloadSize = 1500;
  RTPPacket grown;
  const std::vector<char> datagram = makeDatagram(large);
  ASSERT_TRUE(grown.initFrom(datagram.data(), static_cast<unsigned>(datagram.size())));
  // initFrom reserves the whole datagram, 12 + 1500 = 1512 bytes, as payload capacity, and room
  // for a header comes on top.
  EXPECT_EQ(grown.getDataCapacity(), 1512U + 12U);
  EXPECT_EQ(grown.getPayloadSize(), 1500U);
  // One byte over the maximum is refused and leaves the packet as it was, with its 1500 payload
  // bytes.
  const std::vector<char> tooLong(RTPPacket::MAX_PAYLOAD_CAPACITY + 1, '\x80');
  EXPECT_FALSE(grown.initFrom(tooLong.data(), static_cast<unsigned>(tooLong.size())));
  EXPECT_EQ(grown.getPayloadSize(), 1500U);
}

TEST(RTPPacket, SendsAndReceivesDatagrams) {
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);
  const RTPPacket sent = makePacket(PacketSpec());
  ASSERT_EQ(::send(sockets[0], sent.getData(), sent.getDataSize(), 0), 172);
  RTPPacket received;
  ASSERT_TRUE(received.getFromNetwork(sockets[1]));
  EXPECT_EQ(std::string(received.getData(), received.getDataSize()), std::string(sent.getData(), 172));

  // Too long for the buffer: lost, as a socket error.
  RTPPacket small(100);
  // 172 bytes for a buffer of 100 + 12 = 112.
  ASSERT_EQ(::send(sockets[0], sent.getData(), sent.getDataSize(), 0), 172);
  EXPECT_FALSE(small.getFromNetwork(sockets[1]));
  EXPECT_EQ(errno, EMSGSIZE);

  // Nothing waiting on a non-blocking read.
  LogCapture capture("quorvel.rtp.Packet", TRACE);
  // With a datagram waiting, this recv would return 0 even without room for it, so -1 shows that
  // the failed read used the datagram up.
  EXPECT_EQ(::recv(sockets[1], nullptr, 0, MSG_DONTWAIT), -1);
  EXPECT_FALSE(small.getFromNetwork(-1));
  EXPECT_EQ(errno, EBADF);
  ASSERT_EQ(capture.messages(TRACE).size(), 1U);
  EXPECT_EQ(capture.messages(TRACE)[0].rfind("recvfrom returned SOCKET_ERROR: errno = " + std::to_string(EBADF) + " : ", 0), 0U);
  ::close(sockets[0]);
  ::close(sockets[1]);
}

TEST(RTPPacket, SendsOnlyValidPackets) {
  LogCapture capture("quorvel.rtp.Packet", DEBUG);
  const ACE_INET_Addr destination(static_cast<u_short>(9), "127.0.0.1");
  std::vector<char> versionOne = makeDatagram(PacketSpec());
  versionOne[0] = 0x40;
  RTPPacket invalid;
  invalid.initFrom(versionOne.data(), static_cast<unsigned>(versionOne.size()));
  // The packet is refused for its own sake, although the handle is invalid too: the one error
  // speaks of the packet and not of the sending.
  EXPECT_FALSE(invalid.sendTo(ACE_INVALID_HANDLE, destination));
  EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{"Can not send RTP packet because it is not valid"});
  capture.clear();
  EXPECT_FALSE(makePacket(PacketSpec()).sendTo(ACE_INVALID_HANDLE, destination));
  EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{"failed to send RTP packet to 127.0.0.1"});
}

TEST(RTPSequenceNumber, OrdersModulo65536) {
  // The difference is the shorter way round a circle of 65536: 5 - 65530 = -65525, and adding
  // 65536 gives 11. A number is less when its difference is negative.
  const struct {
    unsigned short a;
    unsigned short b;
    int difference;
    bool less;
  } cases[] = {
      {5, 65530, 11, false},    {65530, 5, -11, true},  {30, 65530, 36, false}, {100, 40, 60, false},
      {40, 100, -60, true},     {7, 7, 0, false},       {0, 65535, 1, false},   {65535, 0, -1, true},
      {20000, 1000, 19000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RTPSequenceNumber(c.a) - RTPSequenceNumber(c.b), c.difference) << c.a << " - " << c.b;
    EXPECT_EQ(RTPSequenceNumber(c.a) < RTPSequenceNumber(c.b), c.less) << c.a << " < " << c.b;
  }
  RTPSequenceNumber last(65535);
  ++last;
  EXPECT_EQ(static_cast<unsigned short>(last), 0);
}

TEST(RTPTimestamp, OrdersAcrossTheWrapWithinItsWindow) {
  // A wrap is seen by closeness to both ends, not by the shorter way round. 4 comes after
  // 4294967290, but 1600 is too far from zero and 4294965695, the maximum less 1600, too far from
  // the top, so pairs with either of them compare as plain numbers.
  const struct {
    unsigned a;
    unsigned b;
    bool less;
  } cases[] = {
      {4294967290U, 4, true}, {4, 4294967290U, false}, {1599, 4294967295U - 1600, true},
      {100, 200, true},       {200, 100, false},       {4294967295U - 1600, 1599, false},
      {1600, 4294967290U, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RTPTimestamp(c.a) < RTPTimestamp(c.b), c.less) << c.a << " < " << c.b;
    EXPECT_NE(RTPTimestamp(c.a) < RTPTimestamp(c.b), RTPTimestamp(c.b) < RTPTimestamp(c.a)) << c.a << ", " << c.b;
  }
  EXPECT_EQ(static_cast<unsigned>(RTPTimestamp(4294967290U) + 10U), 4U);
  RTPTimestamp timestamp(4294967295U);
  timestamp += 2;
  EXPECT_EQ(static_cast<unsigned>(timestamp), 1U);
  EXPECT_EQ(RTPTimestamp::getMaxTimestamp(), 4294967295U);
  LogCapture capture("quorvel", ERROR);
  EXPECT_EQ(static_cast<unsigned>(timestamp - 1U), 0U);
  ASSERT_EQ(capture.messages(ERROR).size(), 1U);
  EXPECT_NE(capture.messages(ERROR)[0].find("Not implemented : RTPTimestamp::operator-"), std::string::npos);
}

// Feeds the numbers in turn; gives what updateSeq answered to each.
std::vector<bool> feed(RTPSource& source, std::initializer_list<unsigned short> numbers) {
  std::vector<bool> results;
  for (const unsigned short seq : numbers) results.push_back(source.updateSeq(seq));
  return results;
}

// The first packet only opens the probation, and the next has to carry the following number. In
// 100, 102, 103 the 102 breaks the run and starts a new one, which 103 completes.
TEST(RTPSource, NeedsTwoPacketsInOrderToBeValid) {
  const struct {
    std::initializer_list<unsigned short> numbers;
    std::vector<bool> results;
    RTPSource::State state;
  } cases[] = {
      {{100, 101}, {false, true}, RTPSource::OK_SEQ},
      {{100}, {false}, RTPSource::PROBATION},
      {{100, 102}, {false, false}, RTPSource::PROBATION},
      {{100, 102, 103}, {false, false, true}, RTPSource::OK_SEQ},
      {{65535, 0}, {false, false}, RTPSource::PROBATION},  // no wrap during probation
      {{65535, 0, 1}, {false, false, true}, RTPSource::OK_SEQ},
  };
  for (const auto& c : cases) {
    RTPSource source;
    EXPECT_EQ(feed(source, c.numbers), c.results);
    EXPECT_EQ(source.getState(), c.state);
    EXPECT_EQ(source.isValid(), c.state != RTPSource::PROBATION);
  }
}

TEST(RTPSource, ALargeJumpCountsOnlyOnceConfirmed) {
  RTPSource confirmed;
  feed(confirmed, {999, 1000});
  EXPECT_EQ(feed(confirmed, {5000}), std::vector<bool>{false});
  EXPECT_EQ(confirmed.getState(), RTPSource::BAD_SEQ);
  EXPECT_EQ(feed(confirmed, {5001}), std::vector<bool>{true});
  EXPECT_EQ(confirmed.getState(), RTPSource::OK_SEQ);
  // The confirmed jump starts the count anew, with 5001 as the one packet in it.
  EXPECT_EQ(confirmed.getReceived(), 1U);

  RTPSource resumed;
  feed(resumed, {999, 1000, 5000});
  EXPECT_EQ(feed(resumed, {1001, 1002}), (std::vector<bool>{true, true}));
  // Packets of the old numbering are still accepted, but they do not clear the state that 5000
  // set.
  EXPECT_EQ(resumed.getState(), RTPSource::BAD_SEQ);
}

TEST(RTPSource, CountsWrapsDuplicatesAndLatePackets) {
  RTPSource source;
  feed(source, {65534, 65535});
  EXPECT_EQ(feed(source, {2, 2, 1, 65500}), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(source.getCycles(), 65536U);
  EXPECT_EQ(source.getState(), RTPSource::OK_SEQ);
  // 65535 completes the probation and is the first one counted. The 2, its duplicate and the late
  // 1 and 65500 count as well: 1 + 4 = 5. The late 65500 adds no second wrap to the cycles.
  EXPECT_EQ(source.getReceived(), 5U);
}

TEST(RTPSource, ASourceAskingForOnePacketCountsItsFirstWhateverItsNumber) {
  // 0 and 65535 are the ends of the range: neither may pass for a wrap, so the extended maximum is
  // the number itself.
  for (const unsigned short first : {100, 0, 65535}) {
    RTPSource source(1);
    EXPECT_EQ(feed(source, {first}), std::vector<bool>{true}) << first;
    EXPECT_EQ(source.getState(), RTPSource::OK_SEQ) << first;
    EXPECT_EQ(source.getReceived(), 1U) << first;
    EXPECT_EQ(source.getExtendedMax(), first) << first;
  }
  // The restart rule stays: a jump counts once the next packet follows it.
  RTPSource source(1);
  EXPECT_EQ(feed(source, {1000, 1001, 20000, 20001}), (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(source.getState(), RTPSource::OK_SEQ);
  EXPECT_EQ(source.getExtendedMax(), 20001U);
}

TEST(RTPSource, TheExtendedMaximumCountsTheWraps) {
  RTPSource source;
  feed(source, {65534, 65535});
  EXPECT_EQ(source.getExtendedMax(), 65535U);
  feed(source, {2, 1});  // a late packet leaves it
  // One wrap plus the number 2: 65536 + 2 = 65538.
  EXPECT_EQ(source.getExtendedMax(), 65538U);
}

}  // namespace
}  // namespace Quorvel
