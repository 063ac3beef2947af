/*
 * Checks the RFC 2833 helpers: loading a tone relay map from text, mapping DTMF characters to
 * event numbers, decoding an event from a packet, and the relay's logger. The map tests write
 * small files into a temporary directory and compare the loaded entries and the captured log. The
 * decoding test builds a datagram, overwrites its payload and parses it back, so that the expected
 * numbers can be traced to single bytes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/TempDir.h>

#include "ASCIItoRFC2833eventMap.h"
#include "RFC2833CustomToneRelay.h"
#include "RFC2833Event.h"
#include "RFC2833ToneRelayMap.h"
#include "RtpTestSupport.h"

namespace Quorvel {
namespace {

using Testing::LogCapture;
using Testing::TempDir;

class RFC2833ToneRelayMapTest : public ::testing::Test {
protected:
  std::string writeFile(const std::string& content) {
    // The running number keeps a second file of the same test from overwriting the first.
    const std::string path = m_dir.file("relay" + std::to_string(m_iFiles++) + ".txt");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before load opens it.
    std::ofstream(path) << content;
    return path;
  }

  TempDir m_dir;
  int m_iFiles = 0;
  LogCapture m_capture{"quorvel.rtp.RFC2833ToneRelayMap", DEBUG};
};

TEST_F(RFC2833ToneRelayMapTest, LoadsPairsSeparatedByAnyWhiteSpace) {
  RFC2833ToneRelayMap map;
  // Tabs, an empty line and runs of spaces all act as separators here.
  ASSERT_TRUE(map.load(writeFile("5 123\n7\t##\n\n  12   A*d9   \n").c_str()));
  EXPECT_EQ(map, (RFC2833ToneRelayMap::unordered_map{{5, "123"}, {7, "##"}, {12, "A*d9"}}));
  EXPECT_TRUE(m_capture.messages().empty());
}

TEST_F(RFC2833ToneRelayMapTest, FailuresKeepWhatWasAddedBefore) {
  // load stops at the first bad entry and keeps those before it. A # is no comment sign and fails
  // as an id, whereas a last id without tones is ignored and counts as success.
  const struct {
    const char* content;
    bool result;
    const char* error;   // followed by the path
    RFC2833ToneRelayMap::unordered_map expected;
  } cases[] = {
      {"5 123\n5 9\n", false, "duplicate tone id 5 in RFC2833ToneRelayMap file ", {{5, "123"}}},
      {"5 123\n# a comment\n", false, "failed to parse RFC2833ToneRelayMap file ", {{5, "123"}}},
      {"5 123\n9\n", true, nullptr, {{5, "123"}}},
      {"", true, nullptr, {}},
  };
  for (const auto& c : cases) {
    const std::string path = writeFile(c.content);
    RFC2833ToneRelayMap map;
    // The capture is shared by the cases, so it is emptied before each load.
    m_capture.clear();
    EXPECT_EQ(map.load(path.c_str()), c.result) << c.content;
    EXPECT_EQ(map, c.expected) << c.content;
    const std::vector<std::string> errors =
        c.error != nullptr ? std::vector<std::string>{c.error + path} : std::vector<std::string>{};
    EXPECT_EQ(m_capture.messages(ERROR), errors);
  }
}

TEST_F(RFC2833ToneRelayMapTest, ASecondFileAddsToTheFirst) {
  RFC2833ToneRelayMap map;
  ASSERT_TRUE(map.load(writeFile("1 11\n").c_str()));
  ASSERT_TRUE(map.load(writeFile("2 22\n").c_str()));
  EXPECT_EQ(map.size(), 2U);
  // 3 is new and comes first, so it is added before the repeated 1 ends the load; 1 keeps its
  // first value.
  const std::string again = writeFile("3 33\n1 99\n");
  EXPECT_FALSE(map.load(again.c_str()));
  EXPECT_EQ(map.at(1), "11");
  EXPECT_EQ(map.at(3), "33");
}

TEST_F(RFC2833ToneRelayMapTest, AMissingFileFails) {
  const std::string path = m_dir.file("absent.txt");
  RFC2833ToneRelayMap map;
  EXPECT_FALSE(map.load(path.c_str()));
  EXPECT_EQ(m_capture.messages(ERROR),
            std::vector<std::string>{"failed to open RFC2833ToneRelayMap file " + path + " for reading"});
}

TEST(ASCIItoRFC2833eventMap, HoldsTheSixteenDtmfCharacters) {
  const ASCIItoRFC2833eventMap& map = ASCIItoRFC2833eventMap::getInstance();
  // Both calls must yield one shared object.
  EXPECT_EQ(&map, &ASCIItoRFC2833eventMap::getInstance());
  const std::pair<char, int> entries[] = {{'0', 0}, {'5', 5}, {'9', 9},  {'*', 10}, {'#', 11}, {'A', 12},
                                          {'a', 12}, {'B', 13}, {'b', 13}, {'C', 14}, {'c', 14}, {'D', 15},
                                          {'d', 15}};
  for (const auto& [character, event] : entries) EXPECT_EQ(map.at(character), event) << character;
  EXPECT_EQ(map.size(), 20U);  // 0-9, *, #, and both cases of A-D
  // The int cast keeps an unprintable character, such as the null one, readable in the failure
  // message.
  for (const char absent : {'e', ' ', 'E', '\0', '+'}) EXPECT_EQ(map.count(absent), 0U) << int(absent);
}

TEST(RFC2833Event, ReadsThePayloadOfAPacket) {
  Testing::PacketSpec spec;
  spec.timestamp = 0x00ABCDEF;
  spec.payloadSize = 4;
  spec.payloadType = 101;
  std::vector<char> datagram = Testing::makeDatagram(spec);
  // 0x05 is the event; 0x8A is 1000 1010 in binary, so the end bit is 1, the reserved bit 0 and
  // the volume 10; 0x0320 in network byte order is 800.
  const char payload[] = {0x05, static_cast<char>(0x8A), 0x03, 0x20};
  // The payload begins after the 12 bytes of the fixed RTP header.
  std::copy(payload, payload + 4, datagram.begin() + 12);
  RTPPacket packet;
  packet.initFrom(datagram.data(), static_cast<unsigned>(datagram.size()));

  const RFC2833Event event(packet);
  ASSERT_TRUE(event.isValid());
  EXPECT_EQ(event.getEvent(), 5U);
  EXPECT_EQ(event.getPayload().getEndBit(), 1U);
  EXPECT_EQ(event.getPayload().getReservedBit(), 0U);
  EXPECT_EQ(event.getPayload().getVolume(), 10U);
  EXPECT_EQ(event.getDuration(), 800U);
  EXPECT_EQ(event.getTimestamp(), 0x00ABCDEFU);

  std::ostringstream payloadText;
  // The trailing 255 must come out in decimal, which shows that the hex output leaves the stream's
  // number format as it was.
  payloadText << event.getPayload() << ' ' << 255;
  EXPECT_EQ(payloadText.str(), "event=0x5,end=1,rfu=0,volume=0xa,duration=0x320 255");
  std::ostringstream eventText;
  eventText << event;
  EXPECT_EQ(eventText.str(), "event=0x5,end=1,rfu=0,volume=0xa,duration=0x320,timestamp=0x00ABCDEF");
}

TEST(RFC2833Event, ShortOrDefaultEventsAreNotValid) {
  Testing::PacketSpec spec;
  // One byte less than the four an event needs.
  spec.payloadSize = 3;
  LogCapture capture("quorvel", ERROR);
  const RFC2833Event shortEvent(Testing::makePacket(spec));
  EXPECT_FALSE(shortEvent.isValid());
  ASSERT_EQ(capture.messages(ERROR).size(), 1U);
  EXPECT_NE(capture.messages(ERROR)[0].find("(in_packet.getPayloadSize() >= sizeof(m_event.m_cPayload))"),
            std::string::npos);

  capture.clear();
  const RFC2833Event none;
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ(none.getEvent(), 0U);  // reported, and read all the same
  ASSERT_EQ(capture.messages(ERROR).size(), 1U);
  EXPECT_NE(capture.messages(ERROR)[0].find("(m_bValid)"), std::string::npos);
}

TEST(RFC2833CustomToneRelay, EveryLineCarriesTheToneRelayId) {
  LogCapture capture("quorvel.rtp.RFC2833CustomToneRelay", DEBUG);
  const LoggingIdLogger& logger = RFC2833CustomToneRelay::getLogger();
  EXPECT_EQ(&logger, &RFC2833CustomToneRelay::getLogger());
  QUORVEL_INFO(logger, "relaying 123");
  ASSERT_EQ(capture.messages(INFO).size(), 1U);
  EXPECT_NE(capture.messages(INFO)[0].find("CUSTOM-TONE-RELAY"), std::string::npos);
  EXPECT_NE(capture.messages(INFO)[0].find("relaying 123"), std::string::npos);
}

}  // namespace
}  // namespace Quorvel
