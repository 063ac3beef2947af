// What the ISDN channel puts on the wire, octet for octet as the simulated
// far end records it: the outbound SETUP (elements of the leg,
// network-specific facilities, calling number, call analysis and make-call
// block), PROGRESS, CALL PROCEEDING, FACILITY and elements for the next
// message; and tshark reading the same calls from the exported capture.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dlgsim/control.h>

#include "DialogicISDNChannelFixture.h"

namespace Quorvel {
namespace {

using Dialogic::ISDNChannel;
using Testing::countLinesWith;
using Testing::DialogicISDNChannelTest;
using Testing::octets;

constexpr const char* kFacilityKey = "pstn.out.isdn.ie.network.specific.facility";
// Both constants are the bare values, without the high bit; the channel adds it when it builds the
// element, so that location 2 and description 8 appear on the wire as 82 and 88.
constexpr uint8_t kLocal = ISDNChannel::kLocationPublicLocal;
constexpr uint8_t kInBand = ISDNChannel::kInBandInformation;

// Most tests here take a count, act on the line and compare only what came after the count, on the
// wire or among the elements waiting for the next message. That lets several steps share one open
// line.
class DialogicISDNMessagesTest : public DialogicISDNChannelTest {
protected:
  // The setting belongs to the simulation and not to the channel, so it would reach later tests.
  // Restoring it here also covers a test that an ASSERT ended early.
  void TearDown() override {
    qsim::dlg::setCallingNumPersists(true);
    DialogicISDNChannelTest::TearDown();
  }
  // Places a call on the open line with the leg; the SETUP the far end saw.
  std::optional<qsim::dlg::WireMessage> place(const ParameterTrie& legParameters) {
    const std::size_t first = wireSize();
    // An empty answer means either that the channel refused to place the call or that the first
    // message sent was not a SETUP.
    if (!m_isdn->makeCall_i(legParameters, ACE_Time_Value::max_time)) return std::nullopt;
    const auto sent = sentSince(first);
    // The reference is read while the call still exists, as endCall needs it. After that the line
    // can take the next call, which lets tests use place several times in a row.
    const long crn = m_isdn->getCRN().getValue();
    endCall(crn);
    if (sent.empty() || sent[0].type != "SETUP") return std::nullopt;
    return sent[0];
  }
  // What gc_SetInfoElem gathered on the line since the count.
  std::vector<uint8_t> pendingSince(std::size_t count) const {
    const std::vector<uint8_t> all = qsim::dlg::pendingIes(m_isdn->getLineDev());
    // The lower of the two numbers is used because sending a message may have emptied the list
    // since the count; the answer is then empty instead of a range that starts past the end.
    return std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())), all.end());
  }
  std::size_t pendingCount() const { return qsim::dlg::pendingIes(m_isdn->getLineDev()).size(); }
  // The board software's blocks held, once an empty request on the line
  // freed the error texts of the calls before.
  uint64_t blocksHeld() const {
    IE_BLK nothing{};
    GC_IE_BLK block{nullptr, &nothing};
    EXPECT_EQ(gc_SetInfoElem(m_isdn->getLineDev(), &block), 0);
    return qsim::dlg::counters().blocks;
  }
  std::size_t loggedOn(const std::string& logger, LogLevel level, const std::string& part) const {
    std::size_t n = 0;
    // Logger and level must match exactly, the message only in part.
    for (const Testing::CapturedEvent& event : m_log->events())
      n += event.logger == logger && event.level == level && event.message.find(part) != std::string::npos;
    return n;
  }
};

TEST_F(DialogicISDNMessagesTest, SetupCarriesTheLegsElementsFacilitiesAndCallingNumber) {
  ASSERT_TRUE(makeIsdn(1, 1));
  ASSERT_TRUE(openIsdn());
  // The key names the code set and the element in decimal: 0 and 40, so the element appears as 28
  // below. Its value is the content in hex, and the length octet is added for it.
  const auto setup = place(leg({{"pstn.out.isdn.setup.ie.0.40", "31 32"},
                                {kFacilityKey, "3"},
                                {"pstn.out.ani", "5550001"}}));
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->called, "5551234");
  EXPECT_EQ(setup->calling, "5550001");
  // The line's own elements first, then the bearer capability the board adds.
  EXPECT_EQ(setup->ies, octets("20 02 00 03 28 02 31 32 04 03 80 90 a2"));
  // The calling number is set on the line device in a call of its own before the SETUP, not as one
  // of the elements.
  EXPECT_EQ(apiCalls("gc_SetCallingNum(" + std::to_string(m_isdn->getLineDev()) + ", 5550001)"), 1u);
  EXPECT_EQ(logged(WARN, "The calling party number has been redefined"), 0u);
  // Without "pstn.out.dialogic" the call goes without a make-call block.
  EXPECT_FALSE(setup->makeCallBlock);
  EXPECT_EQ(logged(TRACE, "Using default MakeCallBlk"), 1u);
}

// The second key begins with "pstn.out.dialogic", so this leg gets a make-call block, whose
// origination address then competes with pstn.out.ani. The call is still placed; the warning names
// both numbers.
TEST_F(DialogicISDNMessagesTest, BothCallingNumbersOfALegGiveTheWarning) {
  ASSERT_TRUE(makeIsdn(1, 1));
  ASSERT_TRUE(openIsdn());
  const auto setup = place(leg({{"pstn.out.ani", "5550001"}, {"pstn.out.dialogic.origination.address", "5550002"}}));
  ASSERT_TRUE(setup);
  EXPECT_TRUE(setup->makeCallBlock);
  EXPECT_EQ(logged(WARN, "The calling party number has been redefined from 5550001 to 5550002. To avoid this "
                         "problem, don't specify both pstn.out.ani and pstn.out.dialogic.origination.address in the "
                         "routing rules. It is recommended to use pstn.out.ani to set the calling party number."),
            1u);
  EXPECT_EQ(logged(TRACE, "Using default MakeCallBlk"), 0u);
}

// An unknown address plan spoils the block on either family. The call must then stop before
// anything reaches the wire, instead of going out with default values.
TEST_F(DialogicISDNMessagesTest, ALegWhoseBlockCannotBeFilledPlacesNoCall) {
  const struct {
    const char* what;
    int board;
    Dialogic::BoardFamily family;
  } cases[] = {{"DM3", 1, Dialogic::DM3}, {"Springware", 4, Dialogic::SpringWare}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(makeIsdn(c.board, 1, c.family));
    ASSERT_TRUE(openIsdn());
    m_log->clear();
    const std::size_t first = wireSize();
    EXPECT_FALSE(m_isdn->makeCall_i(leg({{"pstn.out.dialogic.destination.address_plan", "NO_SUCH_PLAN"}}),
                                    ACE_Time_Value::max_time));
    EXPECT_TRUE(sentSince(first).empty());
    // If the flag were set, the channel would take itself to be waiting for the outcome of a call
    // that was never made.
    EXPECT_FALSE(m_isdn->isMakeCallIssued());
    EXPECT_EQ(logged(ERROR, "Error initializing MakeCallBlk"), 1u);
    EXPECT_EQ(logged(ERROR, "its make-call block could not be set up"), 1u);
  }
}

// A number set on the line may stay there for later calls or serve just one, depending on the
// board. The channel must present the right number in both cases, so the whole sequence runs once
// with each behaviour.
TEST_F(DialogicISDNMessagesTest, ACallWithoutCallingNumberNeverPresentsThePreviousOne) {
  for (const bool persists : {true, false}) {
    SCOPED_TRACE(persists ? "the board keeps the number" : "the number serves one SETUP");
    qsim::dlg::setCallingNumPersists(persists);
    ASSERT_TRUE(makeIsdn(1, 1));
    ASSERT_TRUE(openIsdn());
    const auto first = place(leg({{"pstn.out.ani", "5550001"}}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->calling, "5550001");
    // With a number that persists, this SETUP would show 5550001 unless the channel cleared it
    // first.
    const auto second = place(leg());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->calling, "");
    // A number the board refuses (too long) is logged and clears the kept one.
    ASSERT_TRUE(place(leg({{"pstn.out.ani", "5550001"}})));
    m_log->clear();
    // Forty digits are more than the board takes. The call goes ahead all the same, without a
    // calling number, rather than with the one of the call before.
    const auto refused = place(leg({{"pstn.out.ani", std::string(40, '5')}}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->calling, "");
    EXPECT_EQ(logged(ERROR, "Error calling gc_SetCallingNum() "), 1u);
  }
}

// An absent key and an empty value differ: the first means that no facility is wanted and
// succeeds, the second is a mistake in the rules and fails. Accepted values fit one octet, so 255
// goes out as ff and 300 is refused.
TEST_F(DialogicISDNMessagesTest, NetworkSpecificFacilityIsOneOctetOrNothing) {
  const struct {
    const char* what;
    std::optional<std::string> value;
    bool accepted;
    std::vector<uint8_t> set;
  } cases[] = {
      {"absent", std::nullopt, true, {}},
      {"3", "3", true, octets("20 02 00 03")},
      {"255", "255", true, octets("20 02 00 ff")},
      {"leading blanks", "  7", true, octets("20 02 00 07")},
      {"trailing letters", "3x", false, {}},
      {"empty", "", false, {}},
      {"past one octet", "300", false, {}},
      {"negative", "-1", false, {}},
      {"trailing blank", "3 ", false, {}},
  };
  ASSERT_TRUE(makeIsdn(1, 1));
  ASSERT_TRUE(openIsdn());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    // No message leaves the line in this test, so accepted elements pile up from row to row;
    // counting first isolates the one of this row.
    const std::size_t before = pendingCount();
    ParameterTrie parameters;
    if (c.value) parameters.setStringParameter(kFacilityKey, c.value->c_str());
    EXPECT_EQ(m_isdn->setNetworkFacility(parameters), c.accepted);
    EXPECT_EQ(pendingSince(before), c.set);
    EXPECT_EQ(logged(ERROR, "Routing rule property pstn.out.isdn.ie.network.specific.facility must be set to an "
                            "integer value"),
              c.accepted ? 0u : 1u);
  }
}

// Leading blanks and a sign are allowed, anything behind the digits is not: "0x10" stops at the x
// and fails. The last text has twenty digits, more than a 64-bit long can hold, and is refused
// rather than cut to the largest value.
TEST_F(DialogicISDNMessagesTest, ParseLongTakesOnlyAWholeDecimalNumber) {
  const struct {
    const char* text;
    std::optional<long> value;
  } cases[] = {{"0", 0},           {"42", 42},      {" \t42", 42},   {"-7", -7},  {"+7", 7},
               {"", std::nullopt}, {" ", std::nullopt}, {"4 2", std::nullopt}, {"0x10", std::nullopt},
               {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The odd start value shows that a refused text leaves the output as it was.
    long value = -12345;
    EXPECT_EQ(ISDNChannel::parseLong(c.text, value), c.value.has_value());
    EXPECT_EQ(value, c.value.value_or(-12345));
  }
}

// The channel remembers the setting last given to the line and calls gc_SetParm only for a
// difference. Four calls in the order on, on, off, off therefore make two settings.
TEST_F(DialogicISDNMessagesTest, CallAnalysisIsSetOnADM3LineOnlyWhenItChanges) {
  ASSERT_TRUE(makeIsdn(1, 1));
  ASSERT_TRUE(openIsdn());
  // Opening the line makes a gc_SetParm call of its own, so the mark has to come after it.
  mark();
  const ParameterTrie analysed = leg({{"pstn.out.cpa.enable", "true"}});
  ASSERT_TRUE(place(analysed));
  ASSERT_TRUE(place(analysed));
  auto settings = calledSinceMark("gc_SetParm");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0].field("mediadetect"), "1");
  EXPECT_EQ(loggedOn("quorvel.pstn.dialogic.cpa", INFO, "Initiating call with CPA activated"), 2u);
  EXPECT_TRUE(m_isdn->isCPARequested());
  // A call without analysis turns it off once.
  ASSERT_TRUE(place(leg()));
  ASSERT_TRUE(place(leg()));
  settings = calledSinceMark("gc_SetParm");
  // The mark has not moved, so this is the total: the one setting from before and the new one that
  // turns detection off.
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings[1].field("mediadetect"), "0");
  EXPECT_EQ(loggedOn("quorvel.pstn.dialogic.cpa", INFO, "Initiating call with CPA activated"), 2u);
}

// On this family a block goes with the SETUP even though the leg has no "pstn.out.dialogic" key.
// The request for call analysis costs only a warning: no parameter is set and the call is placed.
TEST_F(DialogicISDNMessagesTest, ASpringwareSetupCarriesTheBasicCallModel) {
  ASSERT_TRUE(makeIsdn(4, 1, Dialogic::SpringWare));
  ASSERT_TRUE(openIsdn());
  mark();
  const auto setup = place(leg({{"pstn.out.cpa.enable", "true"}, {"pstn.out.ani", "5550001"}}));
  ASSERT_TRUE(setup);
  EXPECT_TRUE(setup->makeCallBlock);
  EXPECT_EQ(setup->calling, "5550001");
  EXPECT_TRUE(calledSinceMark("gc_SetParm").empty());
  EXPECT_EQ(logged(WARN, "Call Progress Analysis feature not supported on Springware boards using ISDN protocol"), 1u);
  const auto made = calledSinceMark("gc_MakeCall");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].field("gclib"), "1");
  // The bearer set of the basic call model rides as extended parameters.
  EXPECT_FALSE(made[0].field("ext").empty());
}

// Location, description and cause must fit into 4, 7 and 7 bits, as the rest of their octets is
// taken. A value past that fails an assertion and sends nothing. A cause adds a second element
// with the same location: user busy, 17, gives 08 02 82 91.
TEST_F(DialogicISDNMessagesTest, ProgressOnDM3CarriesTheIndicatorAndTheCause) {
  const struct {
    const char* what;
    uint8_t location;
    uint8_t description;
    std::optional<uint8_t> cause;
    std::optional<std::string> sent;  // the elements, or nothing sent
    const char* assertion;
  } cases[] = {
      {"indicator", kLocal, kInBand, std::nullopt, "1E 02 82 88", nullptr},
      {"with user busy", kLocal, kInBand, 17, "1E 02 82 88 08 02 82 91", nullptr},
      {"location past four bits", 0x10, kInBand, std::nullopt, std::nullopt, "in_ucLocation < 0x10"},
      {"description past seven bits", kLocal, 0x80, std::nullopt, std::nullopt, "in_ucProgressDescriptor < 0x80u"},
      {"cause past seven bits", kLocal, kInBand, 0x80, std::nullopt, "(unsigned char)in_ucCauseValue < 0x80u"},
  };
  // One offered call serves all rows, since PROGRESS leaves it in place.
  const long crn = offerOnNewLine();
  ASSERT_NE(crn, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    const std::size_t first = wireSize();
    // An empty Fallible means that no Cause element is to be sent.
    const Fallible<unsigned char> cause = c.cause ? Fallible<unsigned char>(*c.cause) : Fallible<unsigned char>();
    EXPECT_EQ(m_isdn->sendProgressISDNMessage(c.location, c.description, cause), c.sent.has_value());
    const auto sent = sentSince(first);
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(sent[0].type, "PROGRESS");
      EXPECT_EQ(sent[0].ies, octets(*c.sent));
    }
    if (c.assertion != nullptr) EXPECT_EQ(countLinesWith(m_log->failedAssertions(), c.assertion), 1u);
  }
  endCall(crn);
}

TEST_F(DialogicISDNMessagesTest, ProgressOnSpringwareGoesThroughTheExtensionAndFreesItsBlocks) {
  ASSERT_TRUE(makeIsdn(4, 1, Dialogic::SpringWare));
  ASSERT_TRUE(openIsdn());
  const long crn = offerInbound(qsim::dlg::Offer{.ani = "5551000", .dnis = "100", .detected = false});
  ASSERT_NE(crn, 0);
  // Counted before the first PROGRESS, this is the level to which the number of blocks must return
  // after a success and after a failure alike.
  const uint64_t blocks = blocksHeld();
  const std::size_t first = wireSize();
  // Location and cause mean nothing to this board family.
  EXPECT_TRUE(m_isdn->sendProgressISDNMessage(0x10, kInBand, Fallible<unsigned char>(0x80)));
  const auto sent = sentSince(first);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, "PROGRESS");
  // Four octets are one element with two octets of content, so no Cause element was added.
  ASSERT_EQ(sent[0].ies.size(), 4u);
  EXPECT_EQ(sent[0].ies[3], 0x88);
  EXPECT_EQ(blocksHeld(), blocks);
  // Refused once the call is gone: logged, and the blocks freed all the same.
  endCall(crn);
  // The old reference is put back so that the channel passes its own check for a call and the
  // refusal comes from the library, which no longer knows it.
  m_isdn->setCRN(crn);
  m_log->clear();
  EXPECT_FALSE(m_isdn->sendProgressISDNMessage(kLocal, kInBand, Fallible<unsigned char>()));
  EXPECT_EQ(logged(ERROR, "gc_Extension failed : "), 1u);
  EXPECT_EQ(blocksHeld(), blocks);
  // The stale reference is dropped before the teardown.
  m_isdn->resetCRN();
}

// The acknowledgement is filled in differently for the two releases of the board software, but the
// message on the wire is the same. Repeating it is harmless: the method answers false and logs at
// DEBUG, not ERROR.
TEST_F(DialogicISDNMessagesTest, CallProceedingUsesTheBlockOfTheBuildAndAnswersALateRequestQuietly) {
  const long crn = offerOnNewLine();
  ASSERT_NE(crn, 0);
  mark();
  const std::size_t first = wireSize();
  EXPECT_TRUE(m_isdn->sendProceedingISDNMessage(EV_SYNC));
  const auto sent = sentSince(first);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, "CALL PROCEEDING");
  const auto acks = calledSinceMark("gc_CallAck");
  ASSERT_EQ(acks.size(), 1u);
  // The release is asked from the simulation at run time and selects which block, fields and trace
  // text are expected below.
  const bool hmp = qsim::dlg::release() == qsim::dlg::Release::Hmp200;
  EXPECT_EQ(acks[0].field("type"), hmp ? "3" : "2");
  EXPECT_EQ(acks[0].field("acceptance"), hmp ? "0" : "36");
  const std::string trace = hmp ? "gc_CallAck(" + std::to_string(crn) + ", {type=GCACK_SERVICE_PROC}, EV_SYNC)"
                                : "gc_CallAck(" + std::to_string(crn) +
                                      ", {type=GCACK_SERVICE_ISDN,service.isdn.acceptance=CALL_PROCEEDING,"
                                      "service.isdn.linedev=0}, 0)";
  EXPECT_EQ(apiCalls(trace), 1u);
  // The call has left the offered state: a second one is refused quietly.
  m_log->clear();
  EXPECT_FALSE(m_isdn->sendProceedingISDNMessage(EV_SYNC));
  EXPECT_EQ(logged(DEBUG, "ISDNChannel::sendProceedingISDNMessage - Invalid state while calling gc_CallAck on line "
                          "device "),
            1u);
  EXPECT_TRUE(m_log->messages(ERROR).empty());
  endCall(crn);
  // Without a call it is a software error.
  EXPECT_FALSE(m_isdn->sendProceedingISDNMessage(EV_SYNC));
  EXPECT_EQ(countLinesWith(m_log->failedAssertions(), "getCRN().valid()"), 1u);
}

// The length of an element is a single octet, so 255 is the most it can announce. Empty content
// and 256 octets are refused before anything is sent.
TEST_F(DialogicISDNMessagesTest, FacilityCarriesOneElementOfUpToFullLength) {
  const struct {
    const char* what;
    std::size_t length;
    bool sent;
  } cases[] = {{"one octet", 1, true}, {"full", 255, true}, {"empty", 0, false}, {"too long", 256, false}};
  const long crn = offerOnNewLine();
  ASSERT_NE(crn, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> content(c.length);
    // Counting up makes each octet of the content different, so a shift, a gap or a swap would
    // show in the comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i);
    const std::size_t first = wireSize();
    EXPECT_EQ(m_isdn->sendFacilityISDNMessage(content), c.sent);
    const auto sent = sentSince(first);
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    EXPECT_EQ(sent[0].type, "FACILITY");
    std::vector<uint8_t> expected{0x1C, static_cast<uint8_t>(c.length)};
    expected.insert(expected.end(), content.begin(), content.end());
    EXPECT_EQ(sent[0].ies, expected);
    // Identifier and length come on top of the content: 255 octets make 257.
    EXPECT_EQ(sent[0].ies.size(), c.length + 2);
  }
  endCall(crn);
}

TEST_F(DialogicISDNMessagesTest, AnElementForTheNextMessageRidesOnIt) {
  ASSERT_TRUE(makeIsdn(1, 1));
  ASSERT_TRUE(openIsdn());
  const std::vector<uint8_t> display = octets("41 42 43");
  const std::size_t before = pendingCount();
  // The element is only queued here. It waits on the line, already with identifier and length in
  // front, until a message takes it along.
  EXPECT_TRUE(m_isdn->setIEInNextISDNMessage(PSTNISDNInformationElement(0x28, display.size(), display.data(), 0)));
  EXPECT_EQ(pendingSince(before), octets("28 03 41 42 43"));
  const auto setup = place(leg());
  ASSERT_TRUE(setup);
  // The queued element leads, followed by the bearer capability that the board adds.
  EXPECT_EQ(setup->ies, octets("28 03 41 42 43 04 03 80 90 a2"));
}

// The calls below put one message of each expected type into the capture, and an independent
// decoder has to understand them. This finds errors that a comparison with octets written by the
// same hand would repeat.
TEST_F(DialogicISDNMessagesTest, TsharkReadsTheCapturedMessagesAsQ931) {
  if (!Testing::tsharkInstalled()) GTEST_SKIP() << "tshark is not installed";
  const long crn = offerOnNewLine();
  ASSERT_NE(crn, 0);
  // Tones are marked as needed so that the ALERTING carries the indicator that is looked for
  // below.
  m_isdn->setInBandProgressToneGenerationNeeded(true);
  ASSERT_TRUE(m_isdn->acceptCall(static_cast<RingType>(0)));
  ASSERT_TRUE(m_isdn->sendProgressISDNMessage(kLocal, kInBand, Fallible<unsigned char>(17)));
  endCall(crn);
  ASSERT_TRUE(makeIsdn(1, 1));
  ASSERT_TRUE(openIsdn());
  ASSERT_TRUE(place(leg({{kFacilityKey, "3"}})));

  const std::optional<std::string> decoded = Testing::tsharkReadsCapture();
  ASSERT_TRUE(decoded);
  // Each message the line sent, as tshark spells it, with what it must read.
  const struct {
    const char* type;
    std::vector<const char*> parts;
  } expected[] = {
      {"Message type: ALERTING", {"In-band information or an appropriate pattern is now available"}},
      {"Message type: PROGRESS",
       {"In-band information or an appropriate pattern is now available", "Cause value: User busy (17)"}},
      {"Message type: SETUP",
       {"Network specific facilities", "Network-specific facility specification: 03",
        "Called party number: '5551234'"}},
  };
  for (const auto& message : expected) {
    SCOPED_TRACE(message.type);
    // The frames that carry the message: tshark starts each with "Frame ".
    bool found = false;
    // The capture may hold several messages of one type, so the search goes on through all of them
    // and is content with one frame that has all the parts.
    for (std::size_t at = decoded->find(message.type); at != std::string::npos;
         at = decoded->find(message.type, at + 1)) {
      // The first frame has no line break before it, so nothing is found and the text is taken
      // from its beginning. The length end - start then wraps around to end + 1, which still
      // covers the frame.
      const std::size_t start = decoded->rfind("\nFrame ", at);
      const std::size_t end = decoded->find("\nFrame ", at);
      const std::string frame = decoded->substr(start == std::string::npos ? 0 : start,
                                                end == std::string::npos ? std::string::npos : end - start);
      // The parts must stand in the same frame; found in different messages they would prove
      // nothing.
      bool all = true;
      for (const char* part : message.parts) all = all && frame.find(part) != std::string::npos;
      found = found || all;
    }
    EXPECT_TRUE(found) << *decoded;
  }
}

// After a locking shift a reader takes the following elements from the new code set. If the called
// number came after it without a shift back, a decoder would not recognise it as a number.
TEST_F(DialogicISDNMessagesTest, TsharkReadsTheNumbersOfASetupThatShiftsToAnotherCodeSet) {
  if (!Testing::tsharkInstalled()) GTEST_SKIP() << "tshark is not installed";
  ASSERT_TRUE(makeIsdn(1, 1));
  ASSERT_TRUE(openIsdn());
  // A locking shift to code set 6 and one of its elements.
  const auto setup = place(leg({{"pstn.out.isdn.setup.ie.6.40", "31 32"}}));
  ASSERT_TRUE(setup);
  // 0x96 is 0x90, the locking shift, with code set 6 in its low bits.
  ASSERT_EQ(setup->ies.front(), 0x96);
  // The filter leaves only SETUP messages, type 0x05, so the number cannot be found in a message
  // of another kind.
  const std::optional<std::string> decoded = Testing::tsharkReadsCapture("q931.message_type == 0x05");
  ASSERT_TRUE(decoded);
  EXPECT_NE(decoded->find("Called party number: '5551234'"), std::string::npos) << *decoded;
}

}  // namespace
}  // namespace Quorvel
