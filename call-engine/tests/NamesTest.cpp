/*
 * Pins the texts given for failure reasons, connection types, ISDN causes and signaling events,
 * and the mapping between these and call-progress results. The table tests cast plain numbers to
 * the enums, including numbers that have no name, so a renumbered or renamed entry shows up as a
 * mismatch. Other tests build failures that carry a protocol detail and check which text the
 * detail leads to, and that a copied failure owns a detail of its own.
 */
#include <quorvel/CPDResult>
#include <quorvel/ConnectionFailureType>
#include <quorvel/ConnectionType>
#include <quorvel/EnhancedAMDEvent>
#include <quorvel/IsdnConnectionFailureType>
#include <quorvel/OverloadConnectionFailureType>
#include <quorvel/Q931CauseValue>
#include <quorvel/SipConnectionFailureType>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WrittenText.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::writtenText;
using namespace Quorvel::Call;
using namespace Quorvel::PSTN::ISDN;
using Quorvel::Testing::LogCapture;

TEST(Names, FailureReasons) {
  // A name's place in the array is its enum value, so the order matters: BUSY_CONN_FAILURE is 1
  // and UNKNOWN_CONN_FAILURE is 21. Entry 22 is one past the last name and expects the fallback.
  const char* const names[] = {"UNDEF_CONN_FAILURE",
                               "BUSY_CONN_FAILURE",
                               "NO_RESOURCE_CONN_FAILURE",
                               "REJECT_CONN_FAILURE",
                               "NO_ANSWER_CONN_FAILURE",
                               "INVALID_NUMBER_CONN_FAILURE",
                               "NO_MATCHING_RULE_CONN_FAILURE",
                               "PHYSICAL_LINK_CONN_FAILURE",
                               "SERVER_SHUTTING_DOWN_CONN_FAILURE",
                               "GLARE_CONN_FAILURE",
                               "NO_DIALTONE_CONN_FAILURE",
                               "NO_RINGBACK_CONN_FAILURE",
                               "CALL_PROGRESS_STOPPED_CONN_FAILURE",
                               "PSTN_PROTOCOL_CONN_FAILURE",
                               "SIT_NO_CIRCUIT_FOUND_CONN_FAILURE",
                               "SIT_OPERATOR_INTERCEPT_CONN_FAILURE",
                               "SIT_VACANT_CIRCUIT_CONN_FAILURE",
                               "SIT_REORDER_CONN_FAILURE",
                               "SIT_INEFFECTIVE_OTHER_CONN_FAILURE",
                               "SIT_UNKNOWN_CONN_FAILURE",
                               "TRANSFER_LEG_A_HUNGUP_CONN_FAILURE",
                               "UNKNOWN_CONN_FAILURE",
                               "???"};
  for (int value = 0; value <= 22; ++value) {
    const auto reason = static_cast<ConnectionFailureEnum>(value);
    EXPECT_STREQ(getConnFailEnumString(reason), names[value]) << value;
    // A failure built from the bare reason, with no detail, must give the same name as the reason
    // itself.
    EXPECT_STREQ(getConnFailTypeString(ConnectionFailureType(reason)), names[value]) << value;
  }
  // Checked apart from the loop because a negative value cannot index the array.
  EXPECT_STREQ(getConnFailEnumString(static_cast<ConnectionFailureEnum>(-1)), "???");
}

TEST(Names, ConnectionTypes) {
  const struct {
    // Held as a plain number because some rows are not connection types: 5 is a gap between names,
    // 11 lies past the last one and -1 lies below the first.
    int value;
    const char* name;
  } cases[] = {{0, "NOTENABLED_CONNECT"}, {1, "CAD_CONNECT"},     {2, "LPC_CONNECT"},     {3, "PVD_CONNECT"},
               {4, "PAMD_CONNECT"},       {5, "???"},             {6, "INPROGRESS_CONNECT"}, {7, "DISCARDED_CONNECT"},
               {8, "UNKNOWN_CONNECT"},    {9, "FAX1_CONNECT"},    {10, "FAX2_CONNECT"},   {11, "???"},
               {-1, "???"}};
  for (const auto& c : cases) EXPECT_STREQ(getConnectionTypeString(static_cast<ConnectionType>(c.value)), c.name);
}

TEST(Names, CallProgressOfAFailureReason) {
  // Indexed by reason, as in the FailureReasons test. Texts may be shared: 5 and 6 both give
  // Invalid-Number, and 7, 8 and 10 all give Service-Unavailable. Reasons 0, 20 and 21 do have
  // names but no call-progress text, so they give the same fallback as 22, which is no reason at
  // all.
  const char* const texts[] = {"???",
                               "Busy",
                               "All-Trunks-Busy",
                               "Reject",
                               "No-Answer",
                               "Invalid-Number",
                               "Invalid-Number",
                               "Service-Unavailable",
                               "Service-Unavailable",
                               "Glare",
                               "Service-Unavailable",
                               "Server-Timeout",
                               "CPD-Stopped",
                               "PSTN-Protocol-Failure",
                               "Sit-No-Circuit",
                               "Sit-Intercept",
                               "Sit-Vacant",
                               "Sit-Reorder",
                               "Sit-Ineffective-Other",
                               "Sit-Unknown",
                               "???",
                               "???",
                               "???"};
  for (int value = 0; value <= 22; ++value) {
    EXPECT_STREQ(getCPDResultString(static_cast<ConnectionFailureEnum>(value)), texts[value]) << value;
  }
}

// The enum type selects the overload, so the same number can mean different things: 1 gives Busy
// as a failure reason but Unknown as a connection type. The fallback here is Unknown rather than
// question marks, and both fax types, 9 and 10, share one text.
TEST(Names, CallProgressOfAnAnswer) {
  const struct {
    int value;
    const char* text;
  } cases[] = {{0, "CPD Not Enabled"}, {1, "Unknown"}, {2, "Unknown"}, {3, "Voice"}, {4, "Answering-Machine"},
               {5, "Unknown"},         {6, "Unknown"}, {7, "Dropped"}, {8, "Unknown"}, {9, "Fax"},
               {10, "Fax"},            {11, "Unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(getCPDResultString(static_cast<ConnectionType>(c.value)), c.text) << c.value;
}

TEST(Names, CallProgressOfAnIsdnCause) {
  const struct {
    // Grouped by the text they share. The last row holds causes without a text; 127 is among them
    // even though it has a name of its own in the IsdnCauses test.
    std::vector<int> causes;
    const char* text;
  } rows[] = {
      {{1, 2, 3, 22, 26, 28}, "Invalid-Number"},
      {{11, 21, 29, 57, 65, 66, 69, 70, 79, 85, 95, 96, 97, 98, 99, 100}, "Reject"},
      {{17}, "Busy"},
      {{18, 19, 31}, "No-Answer"},
      {{34, 38, 41, 42, 47, 58, 63, 88}, "Service-Unavailable"},
      {{4, 27, 101, 127, 128, 200}, "???"},
  };
  LogCapture capture("quorvel.calleng");
  for (const auto& row : rows) {
    for (int cause : row.causes) EXPECT_STREQ(getCPDResultString(static_cast<Q931CauseValue>(cause)), row.text) << cause;
  }
  // A cause without a text is an ordinary answer and logs nothing, unlike the two causes below.
  EXPECT_TRUE(capture.events().empty());

  // These are the invalid value and normal clearing. Asking for the failure text of either trips
  // an assertion, and the fallback text is still returned.
  for (int cause : {0, 16}) {
    // Without clearing, the list for 16 would still hold the assertion logged for 0.
    capture.clear();
    EXPECT_STREQ(getCPDResultString(static_cast<Q931CauseValue>(cause)), "???");
    EXPECT_EQ(capture.failedAssertions(), std::vector<std::string>{"Assertion failed (false) file=CPDResult.cpp"})
        << cause;
  }
}

TEST(Names, CallProgressOfAFailurePrefersItsIsdnCause) {
  for (ConnectionFailureEnum reason : {UNDEF_CONN_FAILURE, REJECT_CONN_FAILURE, NO_ANSWER_CONN_FAILURE}) {
    // The cause decides over the reason: REJECT_CONN_FAILURE alone gives Reject, but with cause 17
    // attached it gives Busy.
    EXPECT_STREQ(getCPDResultString(ConnectionFailureType(reason, new IsdnConnectionFailureType(Q931_CAUSE_USER_BUS))),
                 "Busy");
  }
  // With no detail attached, the text comes from the reason.
  EXPECT_STREQ(getCPDResultString(ConnectionFailureType(NO_RESOURCE_CONN_FAILURE)), "All-Trunks-Busy");
}

// The gateway out of room is no far end's busy trunks; a copy keeps the detail.
TEST(Names, AnOverloadIsNoResourceWithATextOfItsOwn) {
  const ConnectionFailureType overload = overloadFailure();
  EXPECT_EQ(NO_RESOURCE_CONN_FAILURE, overload.getValue());
  // The same reason without the overload detail gives All-Trunks-Busy, so this text comes from the
  // detail.
  EXPECT_STREQ("Service-Unavailable", getCPDResultString(overload));
  EXPECT_TRUE(isOverload(ConnectionFailureType(overload)));
  EXPECT_EQ("overload", writtenText(*overload.getImpl()));
  // The reason alone does not make an overload, and neither does an ISDN detail on that reason:
  // the kind of detail is what counts.
  EXPECT_FALSE(isOverload(ConnectionFailureType(NO_RESOURCE_CONN_FAILURE)));
  EXPECT_FALSE(isOverload(ConnectionFailureType(NO_RESOURCE_CONN_FAILURE, new IsdnConnectionFailureType(Q931_CAUSE_CONGESTED))));
}

TEST(Names, ParsingCallProgressResults) {
  // Matching ignores case. Busy is refused because it is the text of a failure, not of an answer,
  // and Unknown because several connection types share it. The value in a row that is not valid is
  // a filler and is not compared.
  const struct {
    const char* text;
    bool valid;
    int value;
  } cases[] = {{"CPD Not Enabled", true, 0}, {"cpd not enabled", true, 0}, {"Voice", true, 3},
               {"VOICE", true, 3},           {"answering-machine", true, 4}, {"Dropped", true, 7},
               {"Fax", true, 9},             {"fAX", true, 9},              {"Busy", false, 0},
               {"Unknown", false, 0},        {"", false, 0},                {nullptr, false, 0}};
  for (const auto& c : cases) {
    const Fallible<ConnectionType> parsed = parseCPDResult(c.text);
    SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
    // Ends the test on a mismatch, so getValue is not asked of a result that holds no value.
    ASSERT_EQ(parsed.valid(), c.valid);
    if (c.valid) EXPECT_EQ(parsed.getValue(), c.value);
  }
  // The text of every answer that has one parses back, but both faxes give the first.
  for (ConnectionType type : {NOTENABLED_CONNECT, PVD_CONNECT, PAMD_CONNECT, DISCARDED_CONNECT, FAX2_CONNECT}) {
    EXPECT_EQ(parseCPDResult(getCPDResultString(type)).getValue(), type == FAX2_CONNECT ? FAX1_CONNECT : type);
  }
}

TEST(Names, IsdnCauses) {
  const struct {
    int value;
    const char* name;
  } cases[] = {{0, "Q931_CAUSE_INVALID_VAL"},   {1, "Q931_CAUSE_UNASSIGN_NUM"},  {5, "Q931Cause???"},
               {16, "Q931_CAUSE_NORMAL_CLEARING"}, {17, "Q931_CAUSE_USER_BUS"},  {100, "Q931_CAUSE_BAD_IE"},
               {111, "Q931_CAUSE_PROT_ERROR"},  {127, "Q931_CAUSE_INTER_UNSPEC"}, {126, "Q931Cause???"},
               {200, "Q931Cause???"},           {-1, "Q931Cause???"}};
  for (const auto& c : cases) EXPECT_STREQ(getQ931CauseValueString(static_cast<Q931CauseValue>(c.value)), c.name);
}

TEST(Names, SignalingEvents) {
  Parameter first, second;
  first.setName("result");
  first.setValue("machine");
  second.setName("duration");
  second.setValue(1200);
  const EnhancedAMDEvent amd({first, second});
  // The parameters follow in the order they were given, and the numeric one is written in decimal.
  // The two spaces after the colon are part of the text.
  EXPECT_EQ(writtenText(amd), "ENH_ANSWERING_MACHINE_DETECTION, Info message content:  result=machine duration=1200");
  // Cloned through the base class, the copy must still write its name and parameters; a copy of
  // the base part alone would lose them.
  std::unique_ptr<OtherSignalingEvent> copy(amd.clone());
  EXPECT_EQ(writtenText(*copy), writtenText(amd));
  EXPECT_EQ(writtenText(OtherSignalingEvent(2)), "???");
}

TEST(ConnectionFailureType, NormalClearingIsNoIsdnFailure) {
  LogCapture capture("quorvel.calleng");
  // The constructor does the checking, so the capture has to be in place before this line. The
  // assertion is only logged, and the test carries on after it.
  IsdnConnectionFailureType failure(Q931_CAUSE_NORMAL_CLEARING);
  EXPECT_EQ(capture.failedAssertions(),
            std::vector<std::string>{"Assertion failed (in_isdnCauseCode != Q931_CAUSE_NORMAL_CLEARING) "
                                     "file=IsdnConnectionFailureType.cpp"});
}

TEST(ConnectionFailureType, CopiesOwnTheirDetail) {
  // Made on the heap so that it can be deleted before its copies are read. A copy that merely
  // shared the detail's pointer would then be reading freed memory.
  auto* source = new ConnectionFailureType(BUSY_CONN_FAILURE, new IsdnConnectionFailureType(Q931_CAUSE_USER_BUS));
  ConnectionFailureType copy(*source);
  ConnectionFailureType assigned;
  assigned = *source;
  EXPECT_NE(copy.getImpl(), source->getImpl());
  EXPECT_NE(assigned.getImpl(), source->getImpl());
  delete source;
  for (const ConnectionFailureType* failure : {&copy, &assigned}) {
    EXPECT_EQ(failure->getValue(), BUSY_CONN_FAILURE);
    const auto* isdn = dynamic_cast<const IsdnConnectionFailureType*>(failure->getImpl());
    // Ends the test if the detail is missing or of another type, before it is dereferenced below.
    ASSERT_NE(isdn, nullptr);
    EXPECT_EQ(isdn->getValue(), Q931_CAUSE_USER_BUS);
    // A failure writes the number of its reason, here 1 for busy, while the detail writes its own
    // cause, 17.
    EXPECT_EQ(writtenText(*failure), "1");
    EXPECT_EQ(writtenText(*isdn), "17");
  }
  EXPECT_EQ(ConnectionFailureType().getImpl(), nullptr);
}

namespace {

TEST(ConnectionFailureType, SipDetailIsItsStatusAndIsClonedWithTheFailure) {
  const ConnectionFailureType source(BUSY_CONN_FAILURE, new Sip::SipConnectionFailureType(486));
  const ConnectionFailureType copy(source);
  // Different addresses show that the detail was cloned, and the cast below shows that the clone
  // kept its SIP type.
  ASSERT_NE(copy.getImpl(), source.getImpl());
  const auto* sip = dynamic_cast<const Sip::SipConnectionFailureType*>(copy.getImpl());
  ASSERT_NE(sip, nullptr);
  EXPECT_EQ(sip->getStatusCode(), 486u);
  EXPECT_EQ(writtenText(*sip), "486");
  // A status of zero gets no special text; it is written as the plain number.
  EXPECT_EQ(writtenText(Sip::SipConnectionFailureType(0)), "0");
  // The call-progress text is the failure kind's; the SIP detail adds none.
  EXPECT_STREQ(getCPDResultString(copy), "Busy");
}

}  // namespace
