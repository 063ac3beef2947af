// The ISDN transfers that hand two calls back to the network: the two
// B-channel transfer (a FACILITY on this call naming the primary call's
// reference value) and release link trunk (the identifier the switch gives
// for an outbound call, sent back on the other call), on both channels'
// simulated far ends; the network side of release link trunk; and the
// transfer rows of CONNECTED and CALLING.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <dlgsim/control.h>


#include "DialogicEvent.h"
#include "DialogicISDNChannelFixture.h"

namespace Quorvel {
namespace {

using Dialogic::ISDNChannel;
using Testing::DialogicISDNChannelTest;
using Testing::octets;
using Messages = std::vector<std::vector<uint8_t>>;

// Expected at the front of the SETUP when the channel was made with rlt on. The offers in
// NetworkSideRltFollowsEachOffer carry the same ten octets without the leading 1C 0A.
constexpr const char* kOperationIndication = "1C 0A 11 BE A1 06 02 01 01 02 01 01";
// What every SETUP of the test's legs carries.
constexpr const char* kBearer = "04 03 80 90 A2";
// The fixed part of the transfer request. The test appends the reference value as two octets,
// which completes the announced length: 19 octets here after the 15, plus 2, make 21 (15 hex).
constexpr const char* kTbctPrefix = "1C 15 91 A1 12 02 01 2E 06 07 2A 86 48 CE 15 00 08 30 04 02 02";
// Start of the second ERROR line expected when a DM3 board refuses the reference value; the
// Springware row does not list it.
constexpr const char* kRegistryHint = "With Dialogic DM3 boards, NetCRV is disabled by default";

// The switch's Return Result giving the identifier 0x123456.
constexpr const char* kReturnResult = "1C 11 11 BE A2 0D 02 01 01 30 08 02 01 01 80 03 12 34 56";
// On its own this switches RLT off on the channel; followed by kReturnResult in the same message,
// the result wins.
constexpr const char* kReturnError = "1C 05 11 BE A3 02 01";

// Adds a second channel to the fixture. m_isdn is the channel asked to transfer and m_primary the
// one passed to it. makeIsdn fills m_isdn, so the primary is set up first and moved aside before
// the other channel is made. Both share one event loop, and step() sorts the events between them.
class DialogicISDNTransferTest : public DialogicISDNChannelTest {
protected:
  // The channels go first: the base class cannot know of m_primary, so its call and line have to
  // be ended here.
  void TearDown() override {
    resetChannels();
    DialogicISDNChannelTest::TearDown();
  }
  // Both channels' calls ended at the board, both lines closed.
  void resetChannels() {
    // Either pointer may be null, in a test with one channel or after an earlier reset. That lets
    // a test call this after each case and TearDown call it once more.
    for (ISDNChannel* channel : {m_isdn.get(), m_primary.get()}) {
      if (channel == nullptr) continue;
      // m_line follows the channel being cleaned up, and is set before endCall runs for that
      // channel's call.
      m_line = channel;
      if (channel->getCRN().valid()) endCall(channel->getCRN().getValue());
      if (channel->isLineOpen()) EXPECT_TRUE(channel->close());
    }
    m_primary.reset();
    m_isdn.reset();
    // m_line may still point at a channel destroyed just above, so it goes back to the fixture's
    // own channel.
    m_line = m_channel.get();
  }

  // Hands the next event to the channel it names.
  bool step() {
    // An event that does not name the primary goes to m_isdn, so m_isdn must be set whenever the
    // loop runs. While primaryOn is still connecting its call, the later primary is itself m_isdn
    // and gets its events this way.
    return m_loop.runOne([&](const DialogicBoardSpecificEvent& event) {
      ISDNChannel* channel = m_primary != nullptr && std::string(event.getChannelName()) == m_primary->getName()
                                 ? m_primary.get()
                                 : m_isdn.get();
      EXPECT_TRUE(channel->processEvent(event));
    });
  }
  // Stops at the wanted state or when step() has no event left to run, so a state that is never
  // reached fails the assertion instead of looping forever.
  void runUntil(const ISDNChannel& channel, const std::string& wanted) {
    while (channel.getCurrentStateName() != wanted && step()) {
    }
    ASSERT_EQ(channel.getCurrentStateName(), wanted);
  }

  // The channel on the time slot of board 1 takes a call the far end offers
  // and answers it; with `withCall` false it stays idle.
  void openOn(int board, int timeSlot, Dialogic::BoardFamily family, bool rlt, bool withCall) {
    ASSERT_TRUE(makeIsdn(board, timeSlot, family, {}, rlt));
    ASSERT_TRUE(openIsdn());
    // Leaves the line open with no valid CRN, which is how the refusal tests stand in for a
    // primary call that has hung up.
    if (!withCall) return;
    ASSERT_NE(offerInbound(qsim::dlg::Offer{.ani = "5551000", .dnis = "100", .detected = false}), 0);
    ASSERT_TRUE(m_isdn->answerCall());
    runUntil(*m_isdn, "CONNECTED");
  }
  // The same for the primary channel, on B1-T2.
  void primaryOn(bool rlt, bool withCall) {
    openOn(1, 2, Dialogic::DM3, rlt, withCall);
    // Leaves m_isdn empty for the channel under test, so this has to run before openOn or placeOn
    // makes that one.
    m_primary = std::move(m_isdn);
  }
  // The channel places a call to the far end, which stays in CALLING; the
  // SETUP's elements.
  void placeOn(int board, int timeSlot, Dialogic::BoardFamily family, bool rlt) {
    ASSERT_TRUE(makeIsdn(board, timeSlot, family, {}, rlt));
    ASSERT_TRUE(openIsdn());
    placeAgain();
  }
  // Works on the line already open, so a second call can show what the channel kept from the
  // first. The channel must be idle again by then.
  void placeAgain() {
    // Counted before the call is made, so that sent[0] is this call's SETUP and not one from an
    // earlier call.
    const std::size_t first = wireSize();
    ASSERT_TRUE(m_isdn->makeCall(leg()));
    ASSERT_EQ(state(), "CALLING");
    const auto sent = sentSince(first);
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent[0].type, "SETUP");
    m_setupIes = sent[0].ies;
  }
  // The switch answers the outbound call with an ALERTING of the elements,
  // then connects it.
  void answerPlaced(const char* alertingIes) {
    // With nullptr the call connects without any ALERTING, so the switch has given no RLT
    // identifier by the time the state is CONNECTED.
    if (alertingIes != nullptr) deliver(GCEV_ALERTING, alertingIes);
    ASSERT_TRUE(qsim::dlg::Line::at(m_isdn->getDisplayName()).answer());
    runUntil(*m_isdn, "CONNECTED");
  }
  // Puts an event with these raw elements on m_isdn's current call and has it processed. Only one
  // event is run, so this counts on nothing else waiting in the loop.
  void deliver(long type, const std::string& ies) {
    ASSERT_TRUE(qsim::dlg::injectGcEvent(m_isdn->getLineDev(), type, m_isdn->getCRN().getValue(), octets(ies)));
    ASSERT_TRUE(step());
  }

  // Counts messages in both directions, so an unchanged count means that the line neither sent nor
  // received anything.
  static std::size_t wireOf(const ISDNChannel& channel) {
    return qsim::dlg::Line::at(channel.getDisplayName()).messages().size();
  }
  // The FACILITY messages the channel's line sent since the count.
  static std::vector<std::vector<uint8_t>> facilitiesSince(const ISDNChannel& channel, std::size_t first) {
    // The count comes from wireOf, taken before the action under test. Messages from the far end
    // are left out by fromLine.
    const auto all = qsim::dlg::Line::at(channel.getDisplayName()).messages();
    std::vector<std::vector<uint8_t>> out;
    for (std::size_t i = first; i < all.size(); ++i)
      if (all[i].fromLine && all[i].type == "FACILITY") out.push_back(all[i].ies);
    return out;
  }

  // Null until primaryOn has run and again after resetChannels.
  std::unique_ptr<ISDNChannel> m_primary;
  // Elements of the latest SETUP, overwritten by each call placeAgain makes.
  std::vector<uint8_t> m_setupIes;
};

// The request goes out on m_isdn's own line and only names the primary call; RLT works the other
// way round and sends on the primary's line.
TEST_F(DialogicISDNTransferTest, TbctSendsThePrimaryCallsReferenceValueOnThisCall) {
  // The value takes two octets, high one first, whatever its size: 0x1234 gives 12 34 and 0x56 is
  // padded to 00 56.
  const struct {
    const char* what;
    int crv;
    const char* lastOctets;
    bool fromCalling;
  } cases[] = {{"two octets", 0x1234, "12 34", false},
               {"one octet", 0x56, "00 56", false},
               {"while calling", 0x7FFF, "7F FF", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    primaryOn(false, true);
    // The simulator holds the value by CRN, so the primary must already have its call.
    ASSERT_TRUE(qsim::dlg::setNetCRV(m_primary->getCRN().getValue(), c.crv));
    if (c.fromCalling) placeOn(1, 1, Dialogic::DM3, false);
    else openOn(1, 1, Dialogic::DM3, false, true);
    const std::string before = state();
    // Taken once both calls are set up, so that their own messages do not count.
    const std::size_t mine = wireOf(*m_isdn), theirs = wireOf(*m_primary);
    m_log->clear();
    EXPECT_TRUE(m_isdn->twoChannelTransfer(PSTN::TBCT_TRANSFER, *m_primary));
    EXPECT_EQ(facilitiesSince(*m_isdn, mine), Messages{octets(std::string(kTbctPrefix) + " " + c.lastOctets)});
    EXPECT_EQ(wireOf(*m_primary), theirs);
    // The log has the value in decimal, so 0x1234 is looked for as 4660.
    EXPECT_EQ(logged(DEBUG, "Primary channel CRV = " + std::to_string(c.crv)), 1u);
    // The network's answer arrives as ordinary events: the call stays.
    EXPECT_EQ(state(), before);
    EXPECT_EQ(std::string(m_primary->getCurrentStateName()), "CONNECTED");
    // The next case uses the same time slots, so both lines must be closed first.
    resetChannels();
  }
}

TEST_F(DialogicISDNTransferTest, ARefusedTbctSendsNothingAndAnswersFalse) {
  // `errors` holds the beginnings of the expected ERROR lines, in order. A false `primaryCall`
  // leaves the primary open but idle. `fromCalling` comes last with a default, so that most rows
  // can leave it out.
  const struct {
    const char* what;
    bool primaryCall;
    bool crvRefused;
    bool clearedHere;  // the far end cleared this call, not yet heard of
    int board;
    Dialogic::BoardFamily family;
    std::vector<std::string> errors;
    bool fromCalling = false;
  } cases[] = {
      {"primary hung up", false, false, false, 1, Dialogic::DM3, {}},
      {"primary hung up, while calling", false, false, false, 1, Dialogic::DM3, {}, true},
      {"reference value refused on DM3", true, true, false, 1, Dialogic::DM3,
       {"TBCT: Error invoking gc_GetNetCRV ", kRegistryHint}},
      {"reference value refused on Springware", true, true, false, 4, Dialogic::SpringWare,
       {"TBCT: Error invoking gc_GetNetCRV "}},
      {"this call already cleared", true, false, true, 1, Dialogic::DM3,
       {"Error invoking gc_SndMsg to do a TBCT transfer "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    primaryOn(false, c.primaryCall);
    if (c.fromCalling) placeOn(c.board, 1, c.family, false);
    else openOn(c.board, 1, c.family, false, true);
    // Set only after both channels are up, so that the refusal is met by the transfer.
    if (c.crvRefused) qsim::dlg::fail("gc_GetNetCRV", qsim::dlg::Fault{.error = EGC_UNSUPPORTED});
    // No event is run after this, so the channel still believes it is CONNECTED and tries to send;
    // the board then refuses the message.
    if (c.clearedHere) ASSERT_TRUE(qsim::dlg::Line::at(m_isdn->getDisplayName()).hangup(16));
    const std::size_t mine = wireOf(*m_isdn);
    m_log->clear();
    EXPECT_FALSE(m_isdn->twoChannelTransfer(PSTN::TBCT_TRANSFER, *m_primary));
    EXPECT_TRUE(facilitiesSince(*m_isdn, mine).empty());
    // This hint is a warning only when the send itself was refused. When the reference value is
    // refused, the hint comes as an ERROR, checked below.
    EXPECT_EQ(logged(WARN, "Make sure that the ISDN protocol you are using supports TBCT transfers"),
              c.clearedHere ? 1u : 0u);
    EXPECT_EQ(logged(DEBUG, "TBCT transfer failed because A leg crn is no longer valid (hungup?)"),
              c.primaryCall ? 0u : 1u);
    // Extra lines at the end are cut off, so the size check below catches only missing ones. For a
    // row with an empty list everything is cut, and the row says nothing about ERROR lines.
    std::vector<std::string> errors = m_log->messages(ERROR);
    // The machine adds its own line for the refused request.
    if (errors.size() > c.errors.size()) errors.resize(c.errors.size());
    ASSERT_EQ(errors.size(), c.errors.size());
    // rfind with position 0 matches only at the start of the line, so whatever follows the
    // expected text is left open.
    for (std::size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
    if (c.crvRefused) EXPECT_EQ(logged(ERROR, "supports TBCT transfers"), 1u);
    EXPECT_EQ(state(), c.fromCalling ? "CALLING" : "CONNECTED");
    resetChannels();
  }
}

// Has an independent decoder read the message, where the other tests compare it with octets
// written in this file. The argument it reports must end in 1234, the reference value set for the
// primary.
TEST_F(DialogicISDNTransferTest, TsharkReadsTheTbctInvoke) {
  if (!Testing::tsharkInstalled()) GTEST_SKIP() << "tshark is not installed";
  primaryOn(false, true);
  ASSERT_TRUE(qsim::dlg::setNetCRV(m_primary->getCRN().getValue(), 0x1234));
  openOn(1, 1, Dialogic::DM3, false, true);
  ASSERT_TRUE(m_isdn->twoChannelTransfer(PSTN::TBCT_TRANSFER, *m_primary));
  const std::optional<std::string> decoded = Testing::tsharkReadsCapture("q931.message_type == 0x62");
  ASSERT_TRUE(decoded);
  for (const char* part : {"Message type: FACILITY (0x62)", "ROS: invoke (1)", "present: 46",
                           "global: 1.2.840.10005.0.8", "argument: 300402021234"})
    EXPECT_NE(decoded->find(part), std::string::npos) << part << "\n" << *decoded;
}

TEST_F(DialogicISDNTransferTest, TheSwitchsAnswerGivesTheRltCallIdOrSwitchesRltOff) {
  // Octets are counted from zero after the length, so octet 13 is the one just before the
  // identifier. The accepted element has 17 octets (11 hex); the rows with 16 and 18 miss it by
  // one on either side. `warning` is null exactly where RLT is kept.
  const struct {
    const char* what;
    long event;
    std::string ies;
    bool keeps;
    const char* warning;
  } cases[] = {
      {"return result", GCEV_ALERTING, kReturnResult, true, nullptr},
      {"return result on progress", GCEV_PROGRESSING, std::string("1E 02 82 88 ") + kReturnResult, true, nullptr},
      {"return error then result", GCEV_ALERTING, std::string(kReturnError) + " " + kReturnResult, true, nullptr},
      {"16 octets", GCEV_ALERTING, "1C 10 11 BE A2 0D 02 01 01 30 08 02 01 01 80 03 12 34", false,
       "RLT: Return Result Facility IE does not have expected format"},
      {"18 octets", GCEV_ALERTING, "1C 12 11 BE A2 0D 02 01 01 30 08 02 01 01 80 03 12 34 56 78", false,
       "RLT: Return Result Facility IE does not have expected format"},
      {"octet 13 not 03", GCEV_ALERTING, "1C 11 11 BE A2 0D 02 01 01 30 08 02 01 01 80 04 12 34 56", false,
       "RLT: Return Result Facility IE does not have expected format"},
      {"return error", GCEV_ALERTING, kReturnError, false,
       "Received a Return Error RLT Facility IE from the switch following Operation Indication"},
      {"no facility", GCEV_ALERTING, "1E 02 82 88", false, "Could not obtain RLT Call ID from remote switch"},
      {"no elements", GCEV_ALERTING, "", false, "failed to retrieve RLT call-id : no IEs in event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    placeOn(1, 1, Dialogic::DM3, true);
    EXPECT_EQ(m_setupIes, octets(std::string(kOperationIndication) + " " + kBearer));
    m_log->clear();
    deliver(c.event, c.ies);
    EXPECT_EQ(m_isdn->isRLTActivated(), c.keeps);
    EXPECT_EQ(m_isdn->getRLTCallId().valid(), c.keeps);
    if (c.keeps) {
      // 0x123456 is 1193046 in decimal, the form the log line uses.
      EXPECT_EQ(m_isdn->getRLTCallId().getValue(), 0x123456u);
      EXPECT_EQ(logged(DEBUG, "RTL: Received Call ID 1193046"), 1u);
      // A later message without the answer keeps it.
      deliver(GCEV_PROGRESSING, "1E 02 82 88");
      EXPECT_TRUE(m_isdn->isRLTActivated());
    } else {
      EXPECT_EQ(logged(WARN, c.warning), 1u);
      // The rows that get here all use ALERTING, so the count turns on the elements: one warning
      // with the channel's name if there were some, none for "no elements".
      EXPECT_EQ(logged(WARN, m_isdn->getName()), c.event == GCEV_ALERTING && !c.ies.empty() ? 1u : 0u);
    }
    EXPECT_EQ(state(), "CALLING");
    // Switched off, the next call no longer asks for the service.
    if (!c.keeps) {
      // The first call has to be cleared down to IDLE before the same line can place the next one.
      // RLT being off belongs to the channel and outlasts the call.
      ASSERT_TRUE(m_isdn->dropCall());
      runUntil(*m_isdn, "IDLE");
      placeAgain();
      EXPECT_EQ(m_setupIes, octets(kBearer));
    }
    resetChannels();
  }
}

TEST_F(DialogicISDNTransferTest, ALineThatCannotCarryTheOperationIndicationPlacesNoCall) {
  ASSERT_TRUE(makeIsdn(1, 1, Dialogic::DM3, {}, true));
  ASSERT_TRUE(openIsdn());
  // Elements already set for the line leave no room for the indication.
  IE_BLK filler{};
  // Leaves 4 octets free, too few for the 12 of the operation indication.
  filler.length = MAXLEN_IEDATA - 4;
  GC_IE_BLK block{nullptr, &filler};
  ASSERT_EQ(gc_SetInfoElem(m_isdn->getLineDev(), &block), 0);
  // Throws away the reports gathered so far, so that the comparison below sees only what makeCall
  // caused.
  takeReports();
  const std::size_t first = wireSize();
  m_isdn->makeCall(leg());
  EXPECT_EQ(state(), "CALL_FAILED_NO_CRN");
  EXPECT_TRUE(sentSince(first).empty());
  EXPECT_EQ(logged(ERROR, "Error calling gc_SetInfoElem() on line device "), 1u);
  // The PSTN layer hears of it at once rather than through its own time-out.
  EXPECT_EQ(takeReports(), std::vector<int>{PSTNEvent::eBOARD_CMD_FAILURE});
  // There is no call at the board to clear, so IDLE is reached at once, without running an event.
  ASSERT_TRUE(m_isdn->dropCall());
  EXPECT_EQ(state(), "IDLE");
}

// The identifier arrives on m_isdn's call in the ALERTING, here 12 34 56, and must leave again
// inside the FACILITY on the primary's line, while m_isdn's own line stays silent.
TEST_F(DialogicISDNTransferTest, RltSendsTheSwitchsCallIdOnThePrimaryCall) {
  primaryOn(true, true);
  placeOn(1, 1, Dialogic::DM3, true);
  answerPlaced(kReturnResult);
  const std::size_t mine = wireOf(*m_isdn), theirs = wireOf(*m_primary);
  m_log->clear();
  EXPECT_TRUE(m_isdn->twoChannelTransfer(PSTN::RLT_TRANSFER, *m_primary));
  EXPECT_EQ(facilitiesSince(*m_primary, theirs),
            Messages{octets("1C 14 11 BE A1 10 02 01 02 02 01 02 30 08 80 03 12 34 56 81 01 00")});
  EXPECT_EQ(wireOf(*m_isdn), mine);
  EXPECT_EQ(logged(DEBUG, "Triggering a RLT transfer on channel " + std::string(m_primary->getName()) +
                              " using Call ID: 1193046"),
            1u);
  // The switch's release of both calls comes as ordinary disconnections.
  EXPECT_EQ(state(), "CONNECTED");
}

// Each row breaks one condition: RLT on for both channels, an identifier received, a valid primary
// call, and a board that takes the message. Exactly one of `error` and `debug` is set per row.
TEST_F(DialogicISDNTransferTest, ARefusedRltSendsNothingAndAnswersFalse) {
  const struct {
    const char* what;
    bool primaryRlt;
    bool primaryCall;
    const char* alerting;  // the switch's ALERTING, none when it connected at once
    bool primaryCleared;   // the far end cleared the primary call, not yet heard of
    const char* error;
    const char* debug;
  } cases[] = {
      {"primary without rlt", false, true, kReturnResult, false,
       "Both channels involved in RLT transfers must be RLT-activated", nullptr},
      {"this channel switched off", true, true, kReturnError, false,
       "Both channels involved in RLT transfers must be RLT-activated", nullptr},
      {"no identifier yet", true, true, nullptr, false, "Assertion failed (m_uiRLTcallID.valid() != 0)", nullptr},
      {"primary hung up", true, false, kReturnResult, false, nullptr,
       "RLT transfer failed because A leg crn is no longer valid (hungup?)"},
      {"primary call already cleared", true, true, kReturnResult, true,
       "Error invoking gc_SndMsg to do a RLT transfer ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    primaryOn(c.primaryRlt, c.primaryCall);
    placeOn(1, 1, Dialogic::DM3, true);
    answerPlaced(c.alerting);
    if (c.primaryCleared) ASSERT_TRUE(qsim::dlg::Line::at(m_primary->getDisplayName()).hangup(16));
    // Taken after the hangup, so that the far end's clearing message is not mistaken for something
    // the transfer sent.
    const std::size_t mine = wireOf(*m_isdn), theirs = wireOf(*m_primary);
    m_log->clear();
    EXPECT_FALSE(m_isdn->twoChannelTransfer(PSTN::RLT_TRANSFER, *m_primary));
    EXPECT_EQ(wireOf(*m_primary), theirs);
    EXPECT_EQ(wireOf(*m_isdn), mine);
    if (c.error != nullptr) EXPECT_EQ(logged(ERROR, c.error), 1u);
    if (c.debug != nullptr) EXPECT_EQ(logged(DEBUG, c.debug), 1u);
    EXPECT_EQ(state(), "CONNECTED");
    resetChannels();
  }
}

// One channel takes every offer in turn, and its network-side RLT must match the latest one: off,
// on, off for three near misses, then on again.
TEST_F(DialogicISDNTransferTest, NetworkSideRltFollowsEachOffer) {
  ASSERT_TRUE(makeIsdn(1, 1, Dialogic::DM3, {}, true));
  ASSERT_TRUE(openIsdn());
  // The element text leaves out the length octet, unlike the constants at the top. Octets count
  // from zero, and the accepted form has exactly ten.
  const struct {
    const char* what;
    std::vector<qsim::dlg::OfferIe> ies;
    bool on;
  } offers[] = {
      {"no facility", {}, false},
      {"operation indication after one without", {{0, 0x1C, "11bea106020101020101"}}, true},
      {"11 octets", {{0, 0x1C, "11bea10602010102010100"}}, false},
      {"octet 7 not 02", {{0, 0x1C, "11bea106020101030101"}}, false},
      {"octet 9 not 01", {{0, 0x1C, "11bea106020101020102"}}, false},
      {"indication again", {{0, 0x1C, "11bea106020101020101"}}, true},
  };
  for (const auto& o : offers) {
    SCOPED_TRACE(o.what);
    const long crn = offerInbound(qsim::dlg::Offer{.ani = "5551000", .dnis = "100", .ies = o.ies, .detected = false});
    ASSERT_NE(crn, 0);
    // Already decided when the offer has been handled, before the call is accepted, because the
    // ALERTING depends on it.
    EXPECT_EQ(m_isdn->isNetworkSideRLT(), o.on);
    const std::size_t first = wireSize();
    ASSERT_TRUE(m_isdn->acceptCall(static_cast<RingType>(0)));
    const auto sent = sentSince(first);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "ALERTING");
    // The identifier is the low 24 bits of the CRN, sent high octet first: a CRN of 0x01ABCDEF
    // would give AB CD EF.
    const unsigned id = static_cast<unsigned>(crn) & 0xFFFFFF;
    std::vector<uint8_t> expected;
    if (o.on) {
      expected = octets("1C 11 11 BE A2 0D 02 01 01 30 08 02 01 01 80 03");
      expected.insert(expected.end(), {static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                                       static_cast<uint8_t>(id)});
    }
    // Without a matching indication the ALERTING must carry no elements at all.
    EXPECT_EQ(sent[0].ies, expected);
    endCall(crn);
    ASSERT_TRUE(m_isdn->close());
    ASSERT_TRUE(openIsdn());
  }
}

TEST_F(DialogicISDNTransferTest, TheNetworkSideCallIdHasThreeOctets) {
  ASSERT_TRUE(makeIsdn(1, 1, Dialogic::DM3, {}, true));
  ASSERT_TRUE(openIsdn());
  // The line may already have elements pending; their size is cut off the front below, so that
  // only what this call added is compared.
  const std::size_t before = qsim::dlg::pendingIes(m_isdn->getLineDev()).size();
  EXPECT_TRUE(m_isdn->rltSendRLTCallID(0xFFFFFF));
  std::vector<uint8_t> pending = qsim::dlg::pendingIes(m_isdn->getLineDev());
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(pending, octets("1C 11 11 BE A2 0D 02 01 01 30 08 02 01 01 80 03 FF FF FF"));
  // 0xFFFFFF is the largest value that fits in three octets. One more is refused before anything
  // is added, so the pending size stays as the first call left it.
  EXPECT_FALSE(m_isdn->rltSendRLTCallID(0x01000000));
  EXPECT_EQ(logged(ERROR, "(uiRLTcallID < 0x01000000)"), 1u);
  EXPECT_EQ(qsim::dlg::pendingIes(m_isdn->getLineDev()).size(), before + pending.size());
}

TEST_F(DialogicISDNTransferTest, ConnectedRefusesOtherTransferTypes) {
  openOn(1, 1, Dialogic::DM3, false, true);
  const std::size_t mine = wireOf(*m_isdn);
  m_log->clear();
  // The type alone gets the request refused, so the channel itself can fill the place of the
  // second one.
  EXPECT_FALSE(m_isdn->twoChannelTransfer(PSTN::TWO_CHANNEL_BRIDGED_TRANSFER, *m_isdn));
  EXPECT_FALSE(m_isdn->oneChannelTransfer(PSTN::ANALOG_HOOK_FLASH_TRANSFER, "100", "", PSTN::TransferSupervision{},
                                          ACE_Time_Value(5)));
  EXPECT_EQ(logged(ERROR, "Unsupported transfer type : 2channel-bridged. Ignoring"), 1u);
  EXPECT_EQ(logged(ERROR, "Unsupported transfer type : analog-hook-flash. Ignoring"), 1u);
  EXPECT_EQ(wireOf(*m_isdn), mine);
  EXPECT_EQ(state(), "CONNECTED");
}

}  // namespace
}  // namespace Quorvel
