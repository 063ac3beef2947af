// The transfer and signalling enumerations: their texts, how routing-rule
// texts parse back, and which transfers take one channel or two.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PSTNSignalingType.h"
#include "PSTNTransfer.h"

namespace Quorvel::PSTN {
namespace {

// One row of the parsing tables, shared by the three enumerations: the text given and the value it
// must parse to.
template <typename Enum>
struct ParseCase {
  const char* text;
  Enum expected;
};

TEST(PSTNTransferType, TextsAndUnknownValues) {
  const std::vector<std::string> texts = {"analog-hook-flash", "digital-hook-flash", "one-channel-programmable",
                                          "tbct", "rlt", "ssct", "2channel-bridged", "undef"};
  // The position of a text in the list is the number of its enumerator, so reordering the
  // enumeration breaks this test. For example, value 4 must read "rlt", and "rlt" must parse back
  // to 4.
  for (int value = 0; value < 8; ++value) {
    EXPECT_EQ(getTransferTypeString(static_cast<TransferType>(value)), texts[value]) << value;
    EXPECT_EQ(parseTransferType(texts[value].c_str()), static_cast<TransferType>(value)) << texts[value];
  }
  // One value past each end of the range. They print a placeholder instead of reading outside the
  // table of texts.
  EXPECT_STREQ(getTransferTypeString(static_cast<TransferType>(8)), "???");
  EXPECT_STREQ(getTransferTypeString(static_cast<TransferType>(-1)), "???");
}

TEST(PSTNTransferType, ParsingIgnoresCaseAndGivesUndefForAnythingElse) {
  const std::vector<ParseCase<TransferType>> cases = {
      {"RLT", RLT_TRANSFER},    {"TbCt", TBCT_TRANSFER},        {"2Channel-Bridged", TWO_CHANNEL_BRIDGED_TRANSFER},
      {"SSCT", SSCT_TRANSFER},  {"undef", UNDEF_TRANSFER},      {"UNDEF", UNDEF_TRANSFER},
      {"", UNDEF_TRANSFER},     {"???", UNDEF_TRANSFER},        {"rlt ", UNDEF_TRANSFER},
      {"hook-flash", UNDEF_TRANSFER},
  };
  // The quotes in the failure message make an empty text or a trailing space visible.
  for (const auto& c : cases) EXPECT_EQ(parseTransferType(c.text), c.expected) << '"' << c.text << '"';
}

// The two predicates are checked together because they are not opposites: for undef and for a
// value outside the enumeration both are false, so code may not take "not one-channel" to mean
// two-channel.
TEST(PSTNTransferType, EveryTransferIsOneChannelOrTwoChannelButUndefIsNeither) {
  struct Kind {
    TransferType type;
    bool oneChannel;
    bool twoChannel;
  };
  const std::vector<Kind> kinds = {
      {ANALOG_HOOK_FLASH_TRANSFER, true, false},
      {DIGITAL_HOOK_FLASH_TRANSFER, true, false},
      {ONE_CHANNEL_PROGRAMMABLE_TRANSFER, true, false},
      {TBCT_TRANSFER, false, true},
      {RLT_TRANSFER, false, true},
      {SSCT_TRANSFER, true, false},
      {TWO_CHANNEL_BRIDGED_TRANSFER, false, true},
      {UNDEF_TRANSFER, false, false},
      {static_cast<TransferType>(8), false, false},
  };
  for (const auto& k : kinds) {
    EXPECT_EQ(isOneChannelTransfer(k.type), k.oneChannel) << k.type;
    EXPECT_EQ(is2ChannelTransfer(k.type), k.twoChannel) << k.type;
  }
}

TEST(PSTNTransferSupervision, TextsParsingAndUnknownValues) {
  const std::vector<std::string> texts = {"blind", "alert", "connect", "undef"};
  for (int value = 0; value < 4; ++value) {
    EXPECT_EQ(getTransferSupervision(static_cast<TransferSupervision>(value)), texts[value]) << value;
  }
  EXPECT_STREQ(getTransferSupervision(static_cast<TransferSupervision>(4)), "???");
  // "connected" begins with a valid text but is not one, so it parses to undef; a longer word is
  // not cut down to fit.
  const std::vector<ParseCase<TransferSupervision>> cases = {
      {"Connect", CONNECT_SUPERVISION}, {"BLIND", BLIND_SUPERVISION}, {"alert", ALERT_SUPERVISION},
      {"undef", UNDEF_SUPERVISION},     {"", UNDEF_SUPERVISION},      {"???", UNDEF_SUPERVISION},
      {"connected", UNDEF_SUPERVISION},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTransferSupervision(c.text), c.expected) << '"' << c.text << '"';
}

TEST(PSTNSignalingType, TextsParsingAndUnknownValues) {
  // Here too the position is the enumerator's number, from ANALOG at 0 to undef at 4.
  const std::vector<std::string> texts = {"ANALOG", "ISDN", "T1 CAS", "E1 CAS", "undef"};
  for (int value = 0; value < 5; ++value) {
    EXPECT_EQ(getSignalingTypeString(static_cast<SignalingType>(value)), texts[value]) << value;
  }
  EXPECT_STREQ(getSignalingTypeString(static_cast<SignalingType>(-1)), "???");
  EXPECT_STREQ(getSignalingTypeString(static_cast<SignalingType>(5)), "???");
  // Case is ignored but the inner space is not: "t1 cas" is found, "T1CAS" is not.
  const std::vector<ParseCase<SignalingType>> cases = {
      {"t1 cas", T1_CAS_SIGNALING}, {"e1 Cas", E1_CAS_SIGNALING}, {"isdn", ISDN_SIGNALING},
      {"Analog", ANALOG_SIGNALING}, {"T1CAS", UNDEF_SIGNALING},   {"", UNDEF_SIGNALING},
      {"???", UNDEF_SIGNALING},     {"undef", UNDEF_SIGNALING},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSignalingType(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
}  // namespace Quorvel::PSTN
