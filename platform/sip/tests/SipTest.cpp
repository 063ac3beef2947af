/*
 * Checks the transport numbers and names, the interop loggers, the status chosen for each call
 * outcome and the NOTIFY data built from a status. The mapping tests walk whole numeric ranges,
 * including values that name no enumerator, so the fallbacks are exercised along with the listed
 * cases.
 */
#include "sip/Sip.h"

#include <gtest/gtest.h>

namespace {

TEST(Sip, TransportsHaveTheWireNumbers) {
  EXPECT_EQ(0, Quorvel::Sip::UDP);
  EXPECT_EQ(1, Quorvel::Sip::TCP);
}

TEST(Sip, InteropLoggerIsOneNamedLogger) {
  EXPECT_EQ("quorvel.sip.UAInterop", Quorvel::Sip::getUAInteropLogger().getName());
  // Comparing addresses shows that repeated calls return the same object, not equal copies.
  EXPECT_EQ(&Quorvel::Sip::getUAInteropLogger(), &Quorvel::Sip::getUAInteropLogger());
}

}  // namespace

namespace {

TEST(Sip, TransportsHavePrintableNames) {
  EXPECT_STREQ("udp", Quorvel::Sip::getTransportString(Quorvel::Sip::UDP));
  EXPECT_STREQ("tcp", Quorvel::Sip::getTransportString(Quorvel::Sip::TCP));
}

TEST(Sip, MaxForwardsInteropLoggerIsBelowTheInteropLogger) {
  EXPECT_EQ("quorvel.sip.UAInterop.MaxForwards", Quorvel::Sip::getUAInteropMaxForwardsLogger().getName());
}

}  // namespace

namespace {

using namespace Quorvel;

TEST(SipTransportNames, OnlyUdpAndTcpInAnyCaseAreRead) {
  const struct {
    const char* text;
    bool valid;
    // In rows marked invalid this is a filler and is not compared.
    Sip::Transport transport;
  } cases[] = {{"udp", true, Sip::UDP}, {"UDP", true, Sip::UDP}, {"Tcp", true, Sip::TCP}, {"tcp", true, Sip::TCP},
               {"tls", false, Sip::UDP}, {"sctp", false, Sip::UDP}, {"", false, Sip::UDP}, {" udp", false, Sip::UDP},
               {"udp ", false, Sip::UDP}, {nullptr, false, Sip::UDP}};
  for (const auto& c : cases) {
    const Fallible<Sip::Transport> parsed = Sip::parseTransportString(c.text);
    // A fatal check: with a wrong validity the test stops before it asks for the value.
    ASSERT_EQ(c.valid, parsed.valid()) << (c.text ? c.text : "null");
    if (c.valid) EXPECT_EQ(c.transport, parsed.getValue()) << c.text;
  }
}

TEST(SipResponseCodes, EveryFailureKindRefusesWithAFinalErrorStatus) {
  const struct {
    ConnectionFailureEnum kind;
    unsigned code;
  } chosen[] = {{BUSY_CONN_FAILURE, 486},      {NO_ANSWER_CONN_FAILURE, 480}, {INVALID_NUMBER_CONN_FAILURE, 404},
                {REJECT_CONN_FAILURE, 603},    {NO_RESOURCE_CONN_FAILURE, 503},
                {SERVER_SHUTTING_DOWN_CONN_FAILURE, 503}, {UNKNOWN_CONN_FAILURE, 500}};
  for (const auto& c : chosen) EXPECT_EQ(c.code, Sip::getResponseCode(ConnectionFailureType(c.kind))) << c.kind;
  // Runs from -1 to one past UNKNOWN_CONN_FAILURE, so numbers outside that span must also give a
  // refusing status.
  for (int kind = -1; kind <= UNKNOWN_CONN_FAILURE + 1; ++kind) {
    const unsigned code = Sip::getResponseCode(ConnectionFailureType(static_cast<ConnectionFailureEnum>(kind)));
    EXPECT_GE(code, 400u) << kind;
    EXPECT_LE(code, 699u) << kind;
  }
}

TEST(SipResponseCodes, AnsweredFarLegsAcceptUnlessDroppedByDetection) {
  // The numbers are cast straight to the enum. Of 0 to FAX2_CONNECT, 5 is expected to name no
  // result and so gives 500, like numbers below or above that span.
  for (int type = -1; type <= 11; ++type) {
    const unsigned code = Sip::getResponseCode(static_cast<Call::ConnectionType>(type));
    if (type == Call::DISCARDED_CONNECT) {
      EXPECT_EQ(480u, code);
    } else if (type < 0 || type == 5 || type > Call::FAX2_CONNECT) {
      EXPECT_EQ(500u, code) << type;
    } else {
      EXPECT_EQ(200u, code) << type;
    }
  }
}

TEST(SipNotifyData, EveryStatusGivesASipfragAndProvisionalOnesKeepTheSubscription) {
  for (unsigned code = 100; code <= 699; ++code) {
    Sip::NotifyData data;
    ASSERT_TRUE(Sip::getNotifyData(code, data)) << code;
    const std::string head = "SIP/2.0 " + std::to_string(code) + " ";
    EXPECT_EQ(head, data.sipfrag.substr(0, head.size())) << code;
    // Two characters are the closing CR LF, so anything longer than that means the reason phrase
    // is not empty.
    EXPECT_GT(data.sipfrag.size(), head.size() + 2) << code;
    EXPECT_EQ("\r\n", data.sipfrag.substr(data.sipfrag.size() - 2)) << code;
    // 199 is the last status that keeps the subscription; 200 is the first that ends it.
    EXPECT_EQ(code < 200 ? "active" : "terminated;reason=noresource", data.subscriptionState) << code;
  }
  Sip::NotifyData data;
  ASSERT_TRUE(Sip::getNotifyData(486, data));
  EXPECT_EQ("SIP/2.0 486 Busy Here\r\n", data.sipfrag);
  ASSERT_TRUE(Sip::getNotifyData(100, data));
  EXPECT_EQ("SIP/2.0 100 Trying\r\n", data.sipfrag);
  // 99 and 700 sit just outside the accepted range on either side.
  for (unsigned code : {0u, 99u, 700u, 1000u}) {
    // Starting from text that no call produces makes an unwanted write visible.
    Sip::NotifyData untouched{"x", "y"};
    EXPECT_FALSE(Sip::getNotifyData(code, untouched)) << code;
    EXPECT_EQ("x", untouched.sipfrag);
  }
}

TEST(SipNotifyData, EveryFailureKindEndsTheSubscriptionWithItsStatus) {
  for (int kind = 0; kind <= UNKNOWN_CONN_FAILURE; ++kind) {
    const ConnectionFailureType failure(static_cast<ConnectionFailureEnum>(kind));
    Sip::NotifyData data;
    ASSERT_TRUE(Sip::getNotifyData(failure, data)) << kind;
    // Eleven characters cover "SIP/2.0 " (8) and the three-digit code, leaving the reason phrase
    // out.
    EXPECT_EQ("SIP/2.0 " + std::to_string(Sip::getResponseCode(failure)), data.sipfrag.substr(0, 11)) << kind;
    // Failure statuses are 400 or above, so none of them may leave the subscription active.
    EXPECT_EQ("terminated;reason=noresource", data.subscriptionState);
  }
}

}  // namespace
