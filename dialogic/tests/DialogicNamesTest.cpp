// The names of the board software's codes and of the layer's enumerations.
#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "DialogicDefs.h"
#include "DialogicHelperMethods.h"

namespace Quorvel {
namespace {

using Testing::LogCapture;

// Checks the texts that the lookup functions return for board codes and for the layer's own
// enumerations, and the one parser that goes the other way, from text to a media type. The
// functions are called directly with no board configured, so the tests share no state and need no
// order. In the cases here a value without a name gives a fixed fallback text, and two of the
// tests capture the log to check what is reported beside that fallback.
TEST(DialogicNames, GlobalCallStatesAreSingleBits) {
  EXPECT_STREQ(Dialogic::getGcStateString(0), "GCST_NULL");
  EXPECT_STREQ(Dialogic::getGcStateString(0x40), "GCST_DISCONNECTED");
  EXPECT_STREQ(Dialogic::getGcStateString(0x4000), "GCST_CALLROUTING");
  // 3 has two bits set and 0x8000 just one; neither has a name, so a lone bit is not enough to get
  // one.
  EXPECT_STREQ(Dialogic::getGcStateString(3), "???");
  EXPECT_STREQ(Dialogic::getGcStateString(0x8000), "???");
}

TEST(DialogicNames, ChannelStatesAndCallStatusEvents) {
  EXPECT_EQ(getMediaDeviceStateAsString(1), "IDLE");
  EXPECT_EQ(getMediaDeviceStateAsString(16), "BLOCKED");
  EXPECT_EQ(getMediaDeviceStateAsString(15), "UNDEFINED");
  EXPECT_EQ(getMediaDeviceStateAsString(0), "UNDEFINED");
  EXPECT_STREQ(Dialogic::getDxCSTEventString(1), "DE_RINGS");
  EXPECT_STREQ(Dialogic::getDxCSTEventString(13), "DE_LCREV");
  EXPECT_STREQ(Dialogic::getDxCSTEventString(20), "DE_VAD");
  // 10 lies between the named codes 1 and 13, so the names have holes and a range check alone
  // would not do.
  EXPECT_STREQ(Dialogic::getDxCSTEventString(10), "???");
}

TEST(DialogicNames, MetaEventTypesByTheGlobalCallFlag) {
  LogCapture log("quorvel.pstn.dialogic.helpers", DEBUG);
  EXPECT_STREQ(Dialogic::getGcMetaEvtTypeString(2084, 1), "GCEV_OFFERED");
  EXPECT_STREQ(Dialogic::getGcMetaEvtTypeString(-1, 1), "GCEV_OPEN_UNBLOCKED");
  // A flag of 3 also selects the Global Call names, so the lookup must not test for the value 1
  // alone.
  EXPECT_STREQ(Dialogic::getGcMetaEvtTypeString(2303, 3), "GCEV_FACILITYREQ");
  EXPECT_STREQ(Dialogic::getGcMetaEvtTypeString(134, 0), "TDX_CST");
  EXPECT_STREQ(Dialogic::getGcMetaEvtTypeString(238, 0), "DX_ATOMIC_ERR");
  EXPECT_TRUE(log.messages(WARN).empty());

  // The same codes as above with the flag swapped: 2084 (0x824) has a name only with the flag set,
  // 134 (0x86) only with it clear. Each miss logs one warning with the code in hex.
  EXPECT_STREQ(Dialogic::getGcMetaEvtTypeString(2084, 0), "???");
  EXPECT_STREQ(Dialogic::getGcMetaEvtTypeString(134, 1), "???");
  EXPECT_EQ(log.messages(WARN), (std::vector<std::string>{"getGcMetaEvtTypeString() : unknown evttype=0x824",
                                                           "getGcMetaEvtTypeString() : unknown evttype=0x86"}));
}

TEST(DialogicNames, BoardFamilyAndMediaType) {
  EXPECT_STREQ(Dialogic::getBoardFamilyString(Dialogic::SpringWare), "SpringWare");
  EXPECT_STREQ(Dialogic::getBoardFamilyString(Dialogic::DM3), "DM3");
  EXPECT_STREQ(Dialogic::getBoardFamilyString(Dialogic::BoardFamily_undef), "undef");
  EXPECT_STREQ(Dialogic::getMediaTypeString(Dialogic::CSP), "CSP");
  EXPECT_STREQ(Dialogic::getMediaTypeString(Dialogic::ToneDetect), "tone-detect");

  // Matching ignores case, as "csp" and "HALF-duplex" show, but trims nothing: the trailing space
  // makes "full-duplex " unknown. Empty and null text both give MediaType_undef.
  const struct {
    const char* text;
    Dialogic::MediaType type;
  } cases[] = {{"Full-Duplex", Dialogic::FullDuplex}, {"csp", Dialogic::CSP},   {"HALF-duplex", Dialogic::HalfDuplex},
               {"tone-detect", Dialogic::ToneDetect}, {"", Dialogic::MediaType_undef},
               {"full-duplex ", Dialogic::MediaType_undef}, {nullptr, Dialogic::MediaType_undef}};
  for (const auto& c : cases) EXPECT_EQ(Dialogic::parseMediaType(c.text), c.type) << (c.text ? c.text : "(null)");
}

TEST(DialogicNames, OutOfRangeEnumerationsRaiseFalse) {
  LogCapture log("quorvel", DEBUG);
  // The casts build values that no enumerator has. The failed assertion is only logged: the call
  // goes on and returns a printable text.
  EXPECT_STREQ(Dialogic::getBoardFamilyString(static_cast<Dialogic::BoardFamily>(3)), "unexpected");
  EXPECT_STREQ(Dialogic::getMediaTypeString(static_cast<Dialogic::MediaType>(-1)), "unexpected");
  EXPECT_EQ(log.failedAssertions(), (std::vector<std::string>{"Assertion failed (false) file=DialogicDefs",
                                                               "Assertion failed (false) file=DialogicDefs"}));
}

}  // namespace
}  // namespace Quorvel
