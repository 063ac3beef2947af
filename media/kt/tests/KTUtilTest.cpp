// The KeyTrunk value conversions, as tables of cases.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KTUtil.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

TEST(KTUtil, LogLevelsBothWays) {
  const struct {
    int board;
    // Boards report levels as numbers; 5 counts as ERROR, while 0 and 255, outside the run 1 to 5,
    // both come out as TRACE.
    LogLevel level;
  } toSystem[] = {{1, TRACE}, {2, DEBUG}, {3, WARN}, {4, ERROR}, {5, ERROR}, {255, TRACE}, {0, TRACE}};
  for (const auto& row : toSystem) EXPECT_EQ(KTUtil::getQuorvelLogLevel(row.board), row.level) << row.board;

  const struct {
    LogLevel level;
    // This table does not invert the one above: INFO goes to 3, which reads back as WARN, and
    // FATAL goes to 255, which reads back as TRACE.
    int board;
  } toBoard[] = {{TRACE, 1}, {DEBUG, 2}, {INFO, 3}, {WARN, 3}, {ERROR, 4}, {FATAL, 255}};
  for (const auto& row : toBoard) EXPECT_EQ(KTUtil::getKTLogLevel(row.level), row.board) << row.level;

  const LogCapture capture("quorvel.media.kt.KTUtil");
  // A level outside the table yields -1 and a warning carrying the number.
  EXPECT_EQ(KTUtil::getKTLogLevel(static_cast<LogLevel>(12345)), -1);
  EXPECT_TRUE(capture.contains(WARN, "Unexpected Doduredov media log level (12345)"));
}

TEST(KTUtil, CodecsOfG711OnlyAndTheSlotsOfTheBus) {
  const LogCapture capture("quorvel.media.kt.KTUtil");
  EXPECT_EQ(KTUtil::getKTCodec(0), 2u);
  EXPECT_EQ(KTUtil::getKTCodec(8), 1u);
  // Must come before the call with 18, whose error would land in the same capture.
  EXPECT_TRUE(capture.messages(ERROR).empty());
  EXPECT_EQ(KTUtil::getKTCodec(18), 0xFFFFFFFFu);
  EXPECT_TRUE(capture.contains(ERROR, "Unknown payload type 18"));

  const struct {
    unsigned slot, stream, timeSlot;
  } slots[] = {{0, 0, 0}, {127, 0, 127}, {128, 1, 0}, {300, 2, 44}, {4095, 31, 127}};
  for (const auto& row : slots) {
    EXPECT_EQ(KTUtil::getKTStream(row.slot), row.stream) << row.slot;
    EXPECT_EQ(KTUtil::getKTTimeSlot(row.slot), row.timeSlot) << row.slot;
  }
}

TEST(KTUtil, TelephonyEventsAndToneNames) {
  const struct {
    unsigned tone;
    int event;   // -1: none
    const char* name;
  } rows[] = {
      {0x10001, -1, "G168 2100 GB ON"}, {0x10002, -1, "G168 2100 GB PR"}, {0x10003, -1, "G168 1100 GB ON"},
      {0x20001, 0, "DTMF_0"},           {0x20005, 4, "DTMF_4"},           {0x2000A, 9, "DTMF_9"},
      {0x2000B, 12, "DTMF_A"},          {0x2000C, 13, "DTMF_B"},          {0x2000D, 14, "DTMF_C"},
      {0x2000E, 15, "DTMF_D"},          {0x2000F, 10, "DTMF_STAR"},       {0x20010, 11, "DTMF_POUND"},
      {0x20000, -1, "UNKNOWN"},         {0x20011, -1, "UNKNOWN"},         {0, -1, "UNKNOWN"},
  };
  for (const auto& row : rows) {
    const LogCapture capture("quorvel.media.kt.KTUtil");
    // No row expects 77, so a failed lookup that writes to the event is noticed.
    int event = 77;
    EXPECT_EQ(KTUtil::getTelephonyEvent(static_cast<int>(row.tone), event), row.event >= 0) << row.tone;
    EXPECT_EQ(event, row.event >= 0 ? row.event : 77) << row.tone;
    // The message gives the tone in decimal, 65537 for 0x10001.
    EXPECT_EQ(capture.contains(ERROR, "No RFC 2833 event associated with tone " + std::to_string(row.tone)),
              row.event < 0)
        << row.tone;
    EXPECT_STREQ(KTUtil::getToneName(row.tone), row.name) << row.tone;
  }
}

TEST(KTUtil, BoardPortLetters) {
  const struct {
    const char* text;
    bool accepted;
    // The whole text must be one letter, in either case: "A " and "AB" are refused although they
    // begin with a valid one.
    bool portA;
  } rows[] = {{"A", true, true}, {"a", true, true}, {"B", true, false}, {"b", true, false},
              {"C", false, false}, {"A ", false, false}, {"", false, false}, {"AB", false, false}};
  for (const auto& row : rows) {
    // A capture for each row, since the error text is the same for all refused rows and an earlier
    // one would satisfy a later check.
    const LogCapture capture("quorvel.media.kt.KTUtil");
    bool portA = !row.portA;   // so that an untouched flag shows
    const bool wasPortA = portA;
    EXPECT_EQ(KTUtil::parseKTPort(row.text, portA), row.accepted) << '"' << row.text << '"';
    EXPECT_EQ(portA, row.accepted ? row.portA : wasPortA) << '"' << row.text << '"';
    EXPECT_EQ(capture.contains(ERROR, "quorvel.media.kt.port parameter value must be set to \"A\" or \"B\""),
              !row.accepted);
  }
}

TEST(KTUtil, AddressTexts) {
  const struct {
    const char* text;
    bool accepted;
    uint8_t bytes[4];
  } rows[] = {{"10.1.2.3", true, {10, 1, 2, 3}},
              {"255.255.255.0", true, {255, 255, 255, 0}},
              {"127.0.0.1", true, {127, 0, 0, 1}},
              {"10.1.2.256", false, {}},
              {"10.1.2", false, {}},
              {"", false, {}}};
  for (const auto& row : rows) {
    const LogCapture capture("quorvel.media.kt.KTUtil");
    _KDEF_IP_ADDR_ address;
    // The fill makes unwritten bytes visible: success must zero the unused address bytes and the
    // reserved ones, and a refusal must leave the kind as it was.
    std::memset(&address, 0xAB, sizeof address);
    EXPECT_EQ(KTUtil::stringToKT_API_ADDR(row.text, address), row.accepted) << row.text;
    if (row.accepted) {
      EXPECT_EQ(address.kind, 4u);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(address.address[i], row.bytes[i]) << row.text << " byte " << i;
      for (size_t i = 4; i < sizeof address.address; ++i) EXPECT_EQ(address.address[i], 0) << row.text;
      for (const uint8_t byte : address.reserved) EXPECT_EQ(byte, 0) << row.text;
    } else {
      EXPECT_TRUE(capture.contains(WARN, std::string("Invalid IP address: ") + row.text + ":0")) << row.text;
      EXPECT_EQ(address.kind, 0xABABABABu) << row.text;
    }
  }
}
