// QSIG single-step call transfer on a simulated ISDN line: the ssctInitiate
// the far PINX receives, octet by octet and as tshark reads it; every
// outcome of SINGLE_STEP_CALL_TRANSFER with the report the PSTN layer gets;
// the reading of Return Errors, malformed ones included; and the emulation
// of the transferred-to user.
#include <gtest/gtest.h>


#include <algorithm>
#include <string>
#include <vector>

#include <dlgsim/control.h>


#include "DialogicEvent.h"
#include "DialogicISDNChannelFixture.h"
#include "DialogicSSCTFacility.h"
#include "PSTNBoardChannel.h"

namespace Quorvel {
namespace {

using Dialogic::SSCTChannelImpl;
using Dialogic::SSCTFacility;
using Testing::octets;

// Twelve octets that open the well-formed contents in these tests; what follows is one component
// with its own tag and length. The last three, 8B 01 02, are the interpretation, which the reader
// must also manage without, as one row of the Return Error test shows.
constexpr const char* kSSCTHeader = "9F AA 06 80 01 00 82 01 00 8B 01 02";
// Each length counts the octets after it, so changing a number means changing every length around
// it. The sequence 30 14 holds 6 octets for 1234, 11 for 5678 with its 0A 01 00, and 3 for the
// closing boolean, 20 in all. With the two integers 49 and 63 (3 octets each) and the sequence's
// own 2, that makes the 28 of A1 1C.
constexpr const char* kInitiateAlert =
    "9F AA 06 80 01 00 82 01 00 8B 01 02 A1 1C 02 01 49 02 01 63 30 14 80 04 31 32 33 34 A0 09 80 04 35 36 37 38 0A "
    "01 00 01 01 00";
// Held as int so that they fit both SSCTHeard::type and the plain int lists compared with
// takeReports().
constexpr int kSSCTDisconnected = PSTNEvent::eBOARD_CALL_DISCONNECTED;
constexpr int kSSCTSuccess = PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS;
constexpr int kSSCTFailure = PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_FAILURE;

// A Facility element (code set 0) with the contents.
std::vector<uint8_t> ssctFacilityElement(const std::string& contents) {
  std::vector<uint8_t> element = octets(contents);
  // The size is read before the insertion moves anything, so the length octet counts the contents
  // alone. It is a single octet: contents over 255 octets would get a wrong length.
  element.insert(element.begin(), {SSCTFacility::kFacilityIE, static_cast<uint8_t>(element.size())});
  return element;
}

// What the PSTN layer heard: the type, and the failure of a failed transfer.
struct SSCTHeard {
  int type;
  // Stays -1 for any event that is not a transfer failure, so a row that lists only a type also
  // demands that no failure came with it.
  int failure = -1;
  bool operator==(const SSCTHeard&) const = default;
};

// Lets a failed comparison print its reports as type/failure instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const SSCTHeard& heard) { return os << heard.type << "/" << heard.failure; }

// Each test connects a call, asks for a transfer, feeds in one outcome and then compares state,
// reports, log and wire. The helpers read the recorded events and messages of the base fixture;
// release() has to end each call before the next row connects its own.
class DialogicISDNSSCTTest : public Testing::DialogicISDNChannelTest {
protected:
  // The result only says whether the channel handled the request. A transfer that fails at once
  // still returns true and shows its failure in transferReports(). The five seconds are the
  // time-out that the timer checks and fireOnlyTimer rely on.
  bool transfer(PSTN::TransferSupervision supervision, const char* number = "1234", const char* ani = "5678") {
    return m_isdn->processEvent(PSTNBoardChannelImpl::OneChannelTransferEvent(PSTN::SSCT_TRANSFER, number, ani,
                                                                             supervision, ACE_Time_Value(5)));
  }

  std::vector<SSCTHeard> transferReports() {
    std::vector<SSCTHeard> out;
    // There is no initializer because m_reported lives in the fixture and keeps its place: each
    // call returns only what was reported since the last one, and a second call with nothing new
    // returns an empty list.
    for (; m_reported < m_netIf->events.size(); ++m_reported) {
      const PSTNEvent& event = *m_netIf->events[m_reported];
      SSCTHeard h{event.getType()};
      // The failure value exists only on the failure event's own class, so the cast both
      // recognises it and gives access to it.
      if (const auto* failed = dynamic_cast<const PSTNBoardChannel::PSTN1ChannelXferFailureEvent*>(&event))
        h.failure = failed->getFailure().getValue();
      out.push_back(h);
    }
    return out;
  }

  // The FACILITY messages the line sent from the first message on.
  std::vector<std::vector<uint8_t>> facilitiesSince(std::size_t first) const {
    std::vector<std::vector<uint8_t>> out;
    // Messages of other types are dropped here, so an empty result does not mean that the line was
    // silent; tests that need silence check sentSince() itself.
    for (const auto& message : sentSince(first))
      if (message.type == "FACILITY") out.push_back(message.ies);
    return out;
  }

  // Back to IDLE from wherever the call is.
  void release() {
    // A call already on its way down must not be dropped twice, as after the DROP row, which
    // leaves the channel in DROPPING_CALL.
    if (state() != "DROPPING_CALL" && state() != "RELEASING_CALL") EXPECT_TRUE(m_isdn->dropCall());
    // The loop also ends when runOne() gives false, so a call that gets stuck fails the check
    // below instead of hanging the test.
    while (state() != "IDLE" && runOne()) {
    }
    EXPECT_EQ(state(), "IDLE");
  }
};

TEST_F(DialogicISDNSSCTTest, TheFarPINXReceivesTheInitiateOfTheSupervision) {
  const struct {
    PSTN::TransferSupervision supervision;
    const char* awaitConnect;
  } cases[] = {{PSTN::ALERT_SUPERVISION, "00"}, {PSTN::CONNECT_SUPERVISION, "FF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.awaitConnect);
    connectOnNewLine();
    // Taken after the call is up, so that its setup messages are not counted as part of the
    // transfer.
    const std::size_t before = wireSize();
    ASSERT_TRUE(transfer(c.supervision));
    EXPECT_EQ(state(), "SINGLE_STEP_CALL_TRANSFER");
    std::string expected = kInitiateAlert;
    // The last two characters are the value of the closing boolean, awaitConnect: 00 for alert
    // supervision, FF for connect. The length stays the same, so no other octet changes.
    expected.replace(expected.size() - 2, 2, c.awaitConnect);
    EXPECT_EQ(facilitiesSince(before), std::vector<std::vector<uint8_t>>{ssctFacilityElement(expected)});
    // Nothing is reported until the outcome; the request's time-out runs.
    EXPECT_EQ(transferReports(), std::vector<SSCTHeard>{});
    ASSERT_EQ(m_netIf->timers.m_timers.size(), 1u);
    EXPECT_EQ(m_netIf->timers.m_delays[m_netIf->timers.m_timers.begin()->first], ACE_Time_Value(5));
    // One line is expected on each pass, so the count relies on the lines of the earlier row no
    // longer being included.
    EXPECT_EQ(logged(DEBUG, "Triggering a Q.SIQ Single Step Call Transfer to phone number 1234 using "), 1u);
    release();
  }
}

TEST_F(DialogicISDNSSCTTest, NumbersGoAsTheyAreAndAnEmptyCallerGivesAnEmptyNumber) {
  connectOnNewLine();
  const std::size_t before = wireSize();
  // The 13 digits give 80 0D and the empty caller gives 80 00, present but without content. The
  // caller's part shrinks to A0 05, the sequence becomes 15 + 7 + 3 = 25 (19 hex) and the invoke 3
  // + 3 + 2 + 25 = 33 (21 hex).
  ASSERT_TRUE(transfer(PSTN::ALERT_SUPERVISION, "0033123456789", ""));
  EXPECT_EQ(facilitiesSince(before),
            std::vector<std::vector<uint8_t>>{ssctFacilityElement(
                std::string(kSSCTHeader) +
                " A1 21 02 01 49 02 01 63 30 19 80 0D 30 30 33 33 31 32 33 34 35 36 37 38 39 A0 05 80 00 0A 01 00 "
                "01 01 00")});
  release();
}

// A request that cannot go out leaves the call up and says so at once.
TEST_F(DialogicISDNSSCTTest, ARequestThatCannotBeSentFailsBeforeAnythingIsSent) {
  // Each digit takes one octet, so the 12 header octets and 240 digits already make 252; the
  // caller's 11 octets bring it to 263, past the 255 that one length octet can state.
  const std::string tooLong(240, '5');
  const struct {
    const char* name;
    PSTN::TransferSupervision supervision;
    std::string number;
    LogLevel level;
    const char* line;
  } cases[] = {
      {"blind", PSTN::BLIND_SUPERVISION, "1234", ERROR,
       "Only \"alert\" and \"connect\" supervision levels are supported with Single Step Call Transfers (SSCT)."},
      // Encoded whole, but more than one Facility element can carry.
      {"number too long", PSTN::ALERT_SUPERVISION, tooLong, ERROR,
       "Assertion failed (appendIEtoIE_BLK(facilityIE, SSCT_ie_blk))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connectOnNewLine();
    const std::size_t before = wireSize();
    // True even here: the request was handled, and its failure arrives as a report.
    ASSERT_TRUE(transfer(c.supervision, c.number.c_str()));
    EXPECT_EQ(state(), "CONNECTED");
    // Checks messages of every type, not just FACILITY, so nothing at all may have reached the far
    // end.
    EXPECT_TRUE(sentSince(before).empty());
    EXPECT_EQ(transferReports(), (std::vector<SSCTHeard>{{kSSCTFailure, PHYSICAL_LINK_CONN_FAILURE}}));
    EXPECT_EQ(logged(c.level, c.line), 1u);
    EXPECT_TRUE(m_netIf->timers.m_timers.empty());
    release();
  }
}

TEST_F(DialogicISDNSSCTTest, EachOutcomeIsReportedOnLeavingTheState) {
  enum Input { FAR_FACILITY, BARE_FACILITY, DISCONNECT_WITH, FAR_HANGUP, DISCONNECT_TONE, TIME_OUT, DROP };
  // A3 06 leaves room for the invoke id (3 octets) and a code of exactly one octet, 02 01 xx.
  // Codes of two octets need 07, which is why 1004 (03 EC) and 1006 (03 EE) are written out in
  // full below.
  const std::string returnError = std::string(kSSCTHeader) + " A3 06 02 01 49 02 01 ";
  // The order in heard matters: where the call is cleared, the disconnection is reported before
  // the transfer's result. A null line skips the log check. The rows "a return result" and
  // "cleared with a facility" carry the same octets, so it is the message bringing them that
  // decides: failure in a FACILITY, success in a disconnect.
  const struct {
    const char* name;
    Input input;
    std::string contents;
    const char* next;
    std::vector<SSCTHeard> heard;
    LogLevel level;
    const char* line;
  } cases[] = {
      {"error 9", FAR_FACILITY, returnError + "09", "CONNECTED", {{kSSCTFailure, REJECT_CONN_FAILURE}}, INFO,
       "Q.SIG Single Step Transfer failed with error code 9"},
      {"error 1004", FAR_FACILITY, std::string(kSSCTHeader) + " A3 07 02 01 49 02 02 03 EC", "CONNECTED",
       {{kSSCTFailure, INVALID_NUMBER_CONN_FAILURE}}, INFO, "failed with error code 1004"},
      {"error 1006", FAR_FACILITY, std::string(kSSCTHeader) + " A3 07 02 01 49 02 02 03 EE", "CONNECTED",
       {{kSSCTFailure, REJECT_CONN_FAILURE}}, INFO, "failed with error code 1006"},
      {"error 3", FAR_FACILITY, returnError + "03", "CONNECTED", {{kSSCTFailure, PHYSICAL_LINK_CONN_FAILURE}},
       INFO, "failed with error code 3"},
      {"error 7", FAR_FACILITY, returnError + "07", "CONNECTED", {{kSSCTFailure, PHYSICAL_LINK_CONN_FAILURE}},
       INFO, "failed with error code 7"},
      {"error 10", FAR_FACILITY, returnError + "0A", "CONNECTED", {{kSSCTFailure, PHYSICAL_LINK_CONN_FAILURE}},
       INFO, "failed with error code 10"},
      {"global error code", FAR_FACILITY, std::string(kSSCTHeader) + " A3 08 02 01 49 06 03 2B 0C 02", "CONNECTED",
       {{kSSCTFailure, UNDEF_CONN_FAILURE}}, ERROR,
       "Unexpected error: Single Step transfer error code defined via an Object Identifier"},
      {"a return result", FAR_FACILITY, std::string(kSSCTHeader) + " A2 03 02 01 49", "CONNECTED",
       {{kSSCTFailure, UNDEF_CONN_FAILURE}}, ERROR,
       "ROSE component in result to the SSCT transfer is not a ReturnError as expected."},
      {"truncated", FAR_FACILITY, std::string(kSSCTHeader) + " A3 06 02 01 49 02", "CONNECTED",
       {{kSSCTFailure, UNDEF_CONN_FAILURE}}, ERROR,
       "Decoding of ROSE component failed because bytes are missing. Current offset: "},
      {"not networking extensions", FAR_FACILITY, "91 A1 03 02 01 49", "CONNECTED",
       {{kSSCTFailure, UNDEF_CONN_FAILURE}}, ERROR, "Assertion failed (pIEData[currentOffset++] == (0x80u + 0x1F))"},
      {"no element", BARE_FACILITY, "", "CONNECTED", {{kSSCTFailure, UNDEF_CONN_FAILURE}}, ERROR,
       "Unexpected error: Could not retrieve Information Elements from FACILITY ISDN msg"},
      {"cleared with a facility", DISCONNECT_WITH, std::string(kSSCTHeader) + " A2 03 02 01 49", "DISCONNECTED",
       {{kSSCTDisconnected}, {kSSCTSuccess}}, INFO, "Q.SIG Single Step Call Transfer success"},
      {"cleared without", FAR_HANGUP, "", "DISCONNECTED", {{kSSCTDisconnected}, {kSSCTFailure, REJECT_CONN_FAILURE}},
       INFO, "Q.SIG Single Step Call Transfer failure: caller has hung-up"},
      {"disconnect tone", DISCONNECT_TONE, "", "DISCONNECTED", {{kSSCTDisconnected}, {kSSCTSuccess}}, INFO, nullptr},
      {"time-out", TIME_OUT, "", "CONNECTED", {{kSSCTFailure, NO_ANSWER_CONN_FAILURE}}, INFO,
       "Single Step Call Transfer attempt timed out"},
      {"drop", DROP, "", "DROPPING_CALL", {{kSSCTFailure, UNKNOWN_CONN_FAILURE}}, INFO, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call reference is kept for the events injected by hand, which have to name the call they
    // belong to.
    const long crn = connectOnNewLine();
    ASSERT_TRUE(transfer(PSTN::CONNECT_SUPERVISION));
    ASSERT_EQ(state(), "SINGLE_STEP_CALL_TRANSFER");
    switch (c.input) {
      case FAR_FACILITY:
        ASSERT_TRUE(farEnd().facility(ssctFacilityElement(c.contents)));
        ASSERT_TRUE(runOne());
        break;
      case BARE_FACILITY:
        inject(GCEV_FACILITY, crn);
        ASSERT_TRUE(runOne());
        break;
      case DISCONNECT_WITH:
        // Injected directly because this disconnect has to carry a Facility element, while the
        // hangup used in the next case is given only a cause.
        ASSERT_TRUE(qsim::dlg::injectGcEvent(m_isdn->getLineDev(), GCEV_DISCONNECTED, crn,
                                             ssctFacilityElement(c.contents)));
        ASSERT_TRUE(runOne());
        break;
      case FAR_HANGUP:
        ASSERT_TRUE(farEnd().hangup(16));
        ASSERT_TRUE(runOne());
        break;
      case DISCONNECT_TONE: {
        // Zeroed first, so that only the event type set next has a value; the tone event then goes
        // straight to the channel and not through the event loop.
        METAEVENT meta{};
        meta.evttype = TDX_CST;
        m_isdn->processEvent(
            DialogicBoardSpecificToneEvent(m_isdn->getName(), meta, ToneDetector::DISCONNECT_TONE, 1, true));
        break;
      }
      case TIME_OUT:
        // Matches the time-out that transfer() puts in the request.
        fireOnlyTimer(ACE_Time_Value(5));
        break;
      case DROP:
        ASSERT_TRUE(m_isdn->dropCall());
        break;
    }
    EXPECT_EQ(state(), c.next);
    EXPECT_EQ(transferReports(), c.heard);
    if (c.line != nullptr) EXPECT_EQ(logged(c.level, c.line), 1u);
    // The timer goes with the state.
    EXPECT_TRUE(m_netIf->timers.m_timers.empty() || state() == "DROPPING_CALL");
    release();
  }
}

TEST_F(DialogicISDNSSCTTest, TsharkReadsTheInitiateOperation) {
  if (!Testing::tsharkInstalled()) GTEST_SKIP() << "tshark is not installed";
  connectOnNewLine();
  ASSERT_TRUE(transfer(PSTN::ALERT_SUPERVISION));
  // The filter picks out FACILITY messages, whose Q.931 type is 62 hex. An independent decoder
  // guards against the encoder and the expected octets above sharing one mistake: it must show 49
  // hex as id 73 and 63 hex as operation 99.
  const std::optional<std::string> decoded = Testing::tsharkReadsCapture("q931.message_type == 0x62");
  ASSERT_TRUE(decoded);
  for (const char* part : {"present: 73", "local: 99 - ssctInitiate", "rerouteingNumber: unknownPartyNumber (0)",
                           "unknownPartyNumber: 1234", "unknownPartyNumber: 5678",
                           "screeningIndicator: userProvidedNotScreened (0)", "awaitConnect: False"})
    EXPECT_NE(decoded->find(part), std::string::npos) << part << "\n" << *decoded;
  release();
}

// The transferred-to user's side: a PINX transfers a call to the gateway.
TEST_F(DialogicISDNSSCTTest, UserBEmulationAnswersAnInitiateAsItsModeSays) {
  const std::string initiate = kInitiateAlert;
  // Both answers repeat the invoke id 49 of kInitiateAlert, which ties them to that request. The
  // result's length is 3 octets of id plus 5 for the sequence holding 63; the error carries 03 EE,
  // that is 1006.
  const std::string returnResult = std::string(kSSCTHeader) + " A2 08 02 01 49 30 03 02 01 63";
  const std::string returnError = std::string(kSSCTHeader) + " A3 07 02 01 49 02 02 03 EE";
  // The two element lists separate the ways an answer can leave: facilities holds what is sent at
  // once while the call stays up, disconnectElements what waits for the DISCONNECT. Only the
  // delayed failure sets handled to false.
  const struct {
    const char* name;
    SSCTChannelImpl::UserBEmulationMode mode;
    std::string received;
    const char* next;
    std::vector<int> reports;
    std::vector<std::vector<uint8_t>> facilities;
    std::vector<uint8_t> disconnectElements;
    const char* line;
    bool handled = true;
  } cases[] = {
      {"off", SSCTChannelImpl::OFF, initiate, "CONNECTED", {}, {}, {}, "Ignoring incoming FACILITY message"},
      {"success", SSCTChannelImpl::SUCCESS, initiate, "DISCONNECTED", {kSSCTDisconnected}, {},
       ssctFacilityElement(returnResult), "SSCT User B Emulation mode: simulating a successful transfer."},
      {"immediate failure", SSCTChannelImpl::IMMEDIATE_FAILURE, initiate, "CONNECTED", {},
       {ssctFacilityElement(returnError)}, {}, "SSCT User B Emulation mode: simulating immediate  using error code 1006"},
      {"delayed failure", SSCTChannelImpl::DELAYED_FAILURE, initiate, "CONNECTED", {}, {}, {},
       "Assertion failed (Not implemented : SSCT user B emulation of delayed failure (ex. ECMA-300 T2 timeout))",
       false},
      {"another service's facility", SSCTChannelImpl::SUCCESS, returnError, "CONNECTED", {}, {}, {},
       "Ignoring incoming FACILITY message: it carries no ssctInitiate invoke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connectOnNewLine();
    m_isdn->configureSSCT(c.mode);
    // Turning the emulation on is logged as a warning, turning it off is not.
    EXPECT_EQ(logged(WARN, "SSCT user B emulation mode"), c.mode == SSCTChannelImpl::OFF ? 0u : 1u);
    const std::size_t before = wireSize();
    ASSERT_TRUE(farEnd().facility(ssctFacilityElement(c.received)));
    // The unimplemented mode fails the handler.
    const bool handled = m_loop.runOne(
        [&](const DialogicBoardSpecificEvent& event) { EXPECT_EQ(m_isdn->processEvent(event), c.handled); });
    ASSERT_TRUE(handled);
    EXPECT_EQ(state(), c.next);
    EXPECT_EQ(takeReports(), c.reports);
    EXPECT_EQ(facilitiesSince(before), c.facilities);
    EXPECT_EQ(logged(c.mode == SSCTChannelImpl::DELAYED_FAILURE ? ERROR : INFO, c.line), 1u);
    // The answer of a success leaves with the DISCONNECT of the drop.
    const std::size_t beforeDrop = wireSize();
    release();
    const auto sent = sentSince(beforeDrop);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().type, "DISCONNECT");
    // Compares only as many leading octets as the row expects, since other elements may follow.
    // The minimum keeps the range inside a shorter message, which then fails the comparison. For
    // rows with an empty list both sides are empty, so they demand nothing of the DISCONNECT.
    EXPECT_EQ(std::vector<uint8_t>(sent.front().ies.begin(),
                                   sent.front().ies.begin() +
                                       std::min(sent.front().ies.size(), c.disconnectElements.size())),
              c.disconnectElements);
    m_isdn->configureSSCT(SSCTChannelImpl::OFF);
  }
}

// The reader takes the first Facility element wherever it is and checks
// every length: what the network sends is never read past its end.
TEST(DialogicSSCTFacilityTest, ReturnErrorsAreReadFromTheFirstFacilityElementOnly) {
  const Logger logger("quorvel.test.ssct");
  const auto element = [](unsigned char id, const std::string& hex) {
    const std::vector<uint8_t> bytes = octets(hex);
    return PSTNISDNInformationElement::Ptr(new PSTNISDNInformationElement(id, bytes.size(), bytes.data(), 0));
  };
  const std::string header = kSSCTHeader;
  // The last two rows state lengths far beyond the data: 7F claims 127 octets where 3 follow, and
  // 84 announces a four-octet length of FFFFFFFF with a single octet behind it, a value that would
  // wrap if added to an offset in 32 bits. In "the first of two" the second element has no
  // component, so code 10 can only come from the first.
  const struct {
    const char* name;
    PSTNISDNInformationElementList elements;
    bool read;
    long code;
  } cases[] = {
      {"after a cause", {element(0x08, "80 90"), element(0x1C, header + " A3 06 02 01 49 02 01 09")}, true, 9},
      {"without the interpretation", {element(0x1C, "9F AA 06 80 01 00 82 01 00 A3 06 02 01 49 02 01 07")}, true, 7},
      {"the first of two", {element(0x1C, header + " A3 06 02 01 49 02 01 0A"), element(0x1C, header)}, true, 10},
      {"no elements", {}, false, 0},
      {"no facility", {element(0x08, "80 90")}, false, 0},
      {"empty facility", {PSTNISDNInformationElement::Ptr(new PSTNISDNInformationElement(0x1C, 0, nullptr, 0))}, false,
       0},
      {"profile only", {element(0x1C, "9F")}, false, 0},
      {"header cut", {element(0x1C, "9F AA 06 80 01")}, false, 0},
      {"length past the end", {element(0x1C, header + " A3 7F 02 01 49")}, false, 0},
      {"long length form past the end", {element(0x1C, header + " A3 84 FF FF FF FF 02")}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    long code = 0;
    EXPECT_EQ(SSCTFacility::readReturnError(c.elements, code, logger), c.read);
    // The code is compared only after a successful read; what a failed read leaves in it is not
    // laid down here.
    if (c.read) EXPECT_EQ(code, c.code);
  }
}

TEST(DialogicSSCTFacilityTest, EveryEncodedErrorCodeReadsBack) {
  const Logger logger("quorvel.test.ssct");
  // The values sit where the encoded size changes. Integers are signed, so 127 fits in one octet,
  // 128 needs two (00 80) and 65535 needs three (00 FF FF), while -1 is a single FF that must not
  // come back as 255.
  for (const long code : {0L, 1L, 127L, 128L, 1004L, 1006L, 65535L, -1L}) {
    SCOPED_TRACE(code);
    SSCTFacility::Contents contents;
    // The header has to go in first, because the component is read from behind it.
    ASSERT_TRUE(SSCTFacility::appendHeader(contents, logger));
    ASSERT_TRUE(SSCTFacility::appendReturnError(contents, code, logger));
    const PSTNISDNInformationElementList elements{PSTNISDNInformationElement::Ptr(
        new PSTNISDNInformationElement(SSCTFacility::kFacilityIE, contents.size(), contents.data(), 0))};
    // Starts at 0, so for code 0 it is the returned true that shows the read took place.
    long read = 0;
    EXPECT_TRUE(SSCTFacility::readReturnError(elements, read, logger));
    EXPECT_EQ(read, code);
    // A Return Error must not pass for a request, or the user B emulation would answer it.
    EXPECT_FALSE(SSCTFacility::carriesInitiate(elements, logger));
  }
}

}  // namespace
}  // namespace Quorvel
