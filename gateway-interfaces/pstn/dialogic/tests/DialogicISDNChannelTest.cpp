// The ISDN channel on simulated spans: its name and the checks of its
// configuration and of the board it opens on, the numbers of an offered
// call, the transmit slot, the ALERTING of an accept, cause-coded drops, the
// elements read from received messages, and the failures a PROGRESSING
// reports.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <quorvel/Q931CauseValue>

#include "DialogicEvent.h"
#include "DialogicISDNChannelFixture.h"

namespace Quorvel {
namespace {

using Dialogic::BoardFamily;
using Dialogic::ChannelImplBase;
using Dialogic::ISDNChannel;
using Testing::DialogicISDNChannelTest;
using Testing::countLinesWith;
using Testing::octets;

// The second key is the first with a suffix, yet the two are separate entries: one picks when the
// channel makes tones itself, the other in which messages it announces them. A bad value under
// either one makes configure fail.
constexpr const char* kToneModeKey = "quorvel.pstn.isdn.inBandProgressTonesGeneration";
constexpr const char* kIndicatorModeKey = "quorvel.pstn.isdn.inBandProgressTonesGeneration.ISDNProgressIndicator";

// Each row builds a fresh channel, so nothing carries over from one to the next. The accepted
// slots run from 1 to 30; rows with 0 and 31 stand just outside both ends.
TEST_F(DialogicISDNChannelTest, ConfigureNamesTheLineAndRefusesWhatCannotBeAnISDNChannel) {
  // The routes have to exist before the loop, because configure looks the static voice device up.
  // On DM3 the device becomes part of the channel name (":V_dxxxB1C2"); on Springware the name
  // stays as it is and only a log line tells of the route.
  ASSERT_TRUE(m_manager->addStaticRoute(1, 5, "dxxxB1C2"));
  ASSERT_TRUE(m_manager->addStaticRoute(4, 7, "dxxxB1C3"));
  const struct {
    const char* what;
    int board;
    int slot;
    BoardFamily family;
    Keys keys;
    bool configured;
    const char* name;
    const char* displayName;
    const char* logged;  // a part of a line of the configuration, or null
  } cases[] = {
      {"slot 0", 1, 0, Dialogic::DM3, {}, false, nullptr, nullptr,
       "Invalid channel number (0) for ISDN board. Check device group board range in routing rules."},
      {"slot 31", 1, 31, Dialogic::DM3, {}, false, nullptr, nullptr,
       "Invalid channel number (31) for ISDN board. Check device group board range in routing rules."},
      {"slot 1", 1, 1, Dialogic::DM3, {}, true, ":N_dtiB1T1:P_ISDN", "B1-T1", nullptr},
      {"slot 30", 2, 30, Dialogic::DM3, {}, true, ":N_dtiB2T30:P_ISDN", "B2-T30", nullptr},
      {"without a static voice device", 1, 6, Dialogic::DM3, {}, true, ":N_dtiB1T6:P_ISDN", "B1-T6", nullptr},
      {"static voice device on DM3", 1, 5, Dialogic::DM3, {}, true, ":N_dtiB1T5:P_ISDN:V_dxxxB1C2", "B1-T5",
       "SignalingDevChannelImpl::setStaticVoiceDevName : dxxxB1C2"},
      {"static voice device on Springware", 4, 7, Dialogic::SpringWare, {}, true, ":N_dtiB4T7:P_ISDN", "B4-T7",
       "Springware ISDN: static routing will be emulated"},
      {"bad in-band tone mode", 1, 1, Dialogic::DM3, {{kToneModeKey, "sometimes"}}, false, nullptr, nullptr, nullptr},
      {"bad progress-indicator mode", 1, 1, Dialogic::DM3, {{kIndicatorModeKey, "loud"}}, false, nullptr, nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so that the count of exactly one line below cannot be met by a line
    // from an earlier row.
    m_log->clear();
    EXPECT_EQ(makeIsdn(c.board, c.slot, c.family, c.keys), c.configured);
    if (c.logged != nullptr) EXPECT_EQ(countLinesWith(m_log->messages(), c.logged), 1u);
    // A refused channel has no name worth checking, so the remaining expectations hold for
    // configured rows only.
    if (!c.configured) continue;
    EXPECT_STREQ(m_isdn->getName(), c.name);
    EXPECT_STREQ(m_isdn->getDisplayName(), c.displayName);
    EXPECT_STREQ(m_isdn->getProtocolName(), "ISDN");
    // Each line has a logger of its own, ending in the display name: B1-T1 logs under
    // "quorvel.pstn.dialogic.ISDNChannel.B1-T1".
    EXPECT_EQ(m_isdn->getLogger().getName(), std::string("quorvel.pstn.dialogic.ISDNChannel.") + c.displayName);
    EXPECT_EQ(m_isdn->getSignalingType(), PSTN::ISDN_SIGNALING);
    // Configuring does not open the line; the channel leaves INITIAL only with openIsdn.
    EXPECT_EQ(state(), "INITIAL");
  }
}

// The first half sets all three tone entries to something other than the defaults, so that the
// second half, on a new channel without them, can tell a default from a value that was merely left
// standing.
TEST_F(DialogicISDNChannelTest, ConfiguredModesAndProvider) {
  ASSERT_TRUE(makeIsdn(1, 1, Dialogic::DM3,
                       {{kToneModeKey, "never"},
                        {kIndicatorModeKey, "progressing"},
                        {"quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "dialogic-voice-resource"}}));
  EXPECT_EQ(m_isdn->getInBandProgressTonesGenerationMode(), PSTNProgrToneGenChannelImpl::NEVER);
  EXPECT_EQ(m_isdn->getISDNProgressIndicatorMode(), PSTNInBandTonesGenerationISDNProgressIndicator::PROGRESSING);
  EXPECT_EQ(m_isdn->getInBandToneProvider(), "dialogic-voice-resource");
  // Absent keys keep the channel's own defaults.
  m_log->clear();
  // This replaces the channel rather than configuring the old one again, hence NEVER and
  // PROGRESSING from above cannot show through.
  ASSERT_TRUE(makeIsdn(1, 1));
  EXPECT_EQ(m_isdn->getInBandProgressTonesGenerationMode(), PSTNProgrToneGenChannelImpl::AS_NEEDED);
  EXPECT_EQ(m_isdn->getISDNProgressIndicatorMode(), PSTNInBandTonesGenerationISDNProgressIndicator::BOTH);
  EXPECT_EQ(m_isdn->getEarlyConnectMode(), PSTNEarlyConnectChannelImpl::AS_NEEDED);
  EXPECT_TRUE(m_isdn->getInBandToneProvider().empty());
  // A missing provider is no error: configure succeeds, the provider stays empty and a single
  // DEBUG line records it.
  EXPECT_EQ(logged(DEBUG, "quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider entry not found"), 1u);
}

// Opening compares the board found with the family the channel was configured for. Only when they
// agree is the transmit slot looked up, through the line on DM3 and through the device handle on
// Springware, and a failure at any of these steps makes the open fail.
TEST_F(DialogicISDNChannelTest, OpensOnlyOnTheBoardFamilyConfiguredAndFindsItsTransmitSlot) {
  const struct {
    const char* what;
    int board;
    int slot;
    BoardFamily family;
    const char* rename;  // another line device, or null
    std::optional<long> timeSlot;  // opened with this slot, else refused
    const char* error;  // a part of the ERROR, or null
    bool slotQueriedOnLine;  // gc_GetXmitSlot, else dt_getxmitslot
  } cases[] = {
      {"DM3 as DM3", 1, 1, Dialogic::DM3, nullptr, 0, nullptr, true},
      {"Springware as Springware", 4, 2, Dialogic::SpringWare, nullptr, 301, nullptr, false},
      {"DM3 as Springware", 1, 2, Dialogic::SpringWare, nullptr, std::nullopt,
       "Channel B1-T2 located on a DM3 family board. However, the resource definition file specifies that this "
       "channel should be running on a Springware board.",
       false},
      {"Springware as DM3", 4, 3, Dialogic::DM3, nullptr, std::nullopt,
       "Channel B4-T3 located on a Sprinware family board. However, the resource definition file specifies that "
       "this channel should be running on a DM3 family board.",
       false},
      {"analog line", 1, 3, Dialogic::DM3, ":V_dxxxB2C1", std::nullopt,
       "Configuration error. ISDN channel :V_dxxxB2C1 seems to be an analog channel", false},
      {"DM3 span without transmit slots", 3, 1, Dialogic::DM3, nullptr, std::nullopt,
       "(DigitalChannel::configureNetworkHandleAndTimeSlot) Error calling gc_GetXmitSlot on line dev ", true},
      {"Springware span without transmit slots", 5, 1, Dialogic::SpringWare, nullptr, std::nullopt,
       "(DigitalChannel::configureNetworkHandleAndTimeSlot) Error calling dt_getxmitslot on device handle ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(makeIsdn(c.board, c.slot, c.family));
    // The analog row is configured as an ordinary ISDN line and renamed afterwards, since
    // configure itself builds the name from board and slot. The event loop has to learn the new
    // name too.
    if (c.rename != nullptr) {
      m_isdn->setName(c.rename);
      m_loop.addIsdnChannel(c.rename);
    }
    m_log->clear();
    // The mark comes after configuration and before the open, so the gc_SetParm calls read below
    // are those of the open alone.
    mark();
    EXPECT_EQ(openIsdn(), c.timeSlot.has_value());
    // Zero covers two cases: a Springware line, which asks through dt_getxmitslot, and a line
    // refused for its family or its analog device before the query is reached.
    EXPECT_EQ(apiCalls("gc_GetXmitSlot("), c.slotQueriedOnLine ? 1u : 0u);
    if (c.error != nullptr) EXPECT_EQ(logged(ERROR, c.error), 1u) << ::testing::PrintToString(m_log->messages(ERROR));
    // Rows that expect a refusal end here; what follows reads values that exist only once the line
    // is open.
    if (!c.timeSlot) continue;
    EXPECT_EQ(m_isdn->getNetworkTimeSlot().getValue(), *c.timeSlot);
    const auto buffers = calledSinceMark("gc_SetParm");
    // Opening sets exactly one line parameter, the receive buffer for information elements, with
    // the value 100. Tests that count gc_SetParm after an open must place their mark behind it.
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].field("receiveinfobuf"), "100");
    EXPECT_EQ(m_isdn->getCTDevInfo().ct_devfamily, c.family == Dialogic::DM3 ? CT_DFDM3 : CT_DFSPRINGWARE);
  }
}

TEST_F(DialogicISDNChannelTest, ATransmitSlotPastTheBusWarnsAndStillOpens) {
  // B2 starts at 4090, so T7 gets 4090 + 7 - 1 = 4096, the first slot past the limit of 4095. T6
  // would still fit.
  ASSERT_TRUE(makeIsdn(2, 7));
  ASSERT_TRUE(openIsdn());
  EXPECT_EQ(m_isdn->getNetworkTimeSlot().getValue(), 4096);
  EXPECT_EQ(logged(WARN, "Ctbus xmit timeslot for channel :N_dtiB2T7:P_ISDN is NOT in the [0,4095] range. Ctbus "
                         "configuration problem?"),
            1u);
}

// An absent number is kept as the text "unknown", and getANI and getDNIS still succeed with it.
// Only the answer of the retrieve methods tells a missing number from a given one.
TEST_F(DialogicISDNChannelTest, KeepsTheOfferedNumbersOrUnknown) {
  const struct {
    const char* what;
    const char* ani;
    const char* dnis;
  } cases[] = {{"both", "5551000", "100"}, {"no calling number", "", "200"}, {"no called number", "5551002", ""}};
  ASSERT_TRUE(makeIsdn(1, 1));
  ASSERT_TRUE(openIsdn());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // On its way to CALL_OFFERED the channel already retrieves both numbers, which is why getANI
    // and getDNIS work here without a retrieve call first.
    const long crn = offerInbound(qsim::dlg::Offer{.ani = c.ani, .dnis = c.dnis, .detected = false});
    ASSERT_NE(crn, 0);
    std::string ani;
    std::string dnis;
    EXPECT_TRUE(m_isdn->getANI(ani));
    EXPECT_TRUE(m_isdn->getDNIS(dnis));
    EXPECT_EQ(ani, *c.ani != '\0' ? c.ani : "unknown");
    EXPECT_EQ(dnis, *c.dnis != '\0' ? c.dnis : "unknown");
    // What retrieval answers: whether there was a number.
    EXPECT_EQ(m_isdn->retrieveANI(), *c.ani != '\0');
    EXPECT_EQ(m_isdn->retrieveDNIS(), *c.dnis != '\0');
    // Two lines are expected for a missing calling number: one from the retrieval during the offer
    // and one from the explicit retrieveANI above. With a number present neither is written.
    EXPECT_EQ(logged(DEBUG, "CRN: " + std::to_string(crn) + " ANI string is empty "), *c.ani != '\0' ? 0u : 2u);
    // The next row needs a line in IDLE with nothing kept from this call, so the call is ended and
    // a new channel opened. The log is cleared last, after the open has written its own lines.
    endCall(crn);
    ASSERT_TRUE(makeIsdn(1, 1));
    ASSERT_TRUE(openIsdn());
    m_log->clear();
  }
  // A call GlobalCall does not know: neither number is available.
  m_isdn->setCRN(0x7777);
  // The direction is set by hand as no offer arrived to set it.
  m_isdn->setCallDirection(ChannelImplBase::INBOUND_CALL);
  EXPECT_FALSE(m_isdn->retrieveANI());
  EXPECT_FALSE(m_isdn->retrieveDNIS());
  // Even a failed retrieval leaves a valid value behind, again "unknown", so a caller reading the
  // number later need not tell the two failures apart.
  EXPECT_EQ(m_isdn->getANIValue().getValue(), "unknown");
  EXPECT_EQ(m_isdn->getDNISValue().getValue(), "unknown");
  EXPECT_EQ(logged(DEBUG, "CRN: 30583 ANI not available "), 1u);
  EXPECT_EQ(logged(DEBUG, "CRN: 30583 DNIS not available "), 1u);
  EXPECT_EQ(apiCalls("gc_GetANI(30583, l_ani)"), 1u);
  // The invented reference is removed again, so that the teardown does not meet a channel that
  // claims a call.
  m_isdn->resetCRN();
}

// The getters check three things: that the line can take inbound calls, that the present call is
// inbound, and that a number has been stored. Each refusing row breaks exactly one of them, and
// each has its own ERROR text.
TEST_F(DialogicISDNChannelTest, NumbersAreRefusedOutsideAnInboundCall) {
  ASSERT_TRUE(makeIsdn(1, 1));
  const struct {
    const char* what;
    PSTNChannel::Direction direction;
    ChannelImplBase::CallDirection call;
    bool retrieved;
    const char* aniError;  // null: given
    const char* dnisError;
  } cases[] = {
      {"inbound call", PSTNChannel::BIDIR, ChannelImplBase::INBOUND_CALL, true, nullptr, nullptr},
      {"outbound-only line", PSTNChannel::OUT, ChannelImplBase::INBOUND_CALL, true,
       "Cannot getANI() on an output channel", "Cannot getDNIS() on an output channel"},
      {"outbound call", PSTNChannel::BIDIR, ChannelImplBase::OUTBOUND_CALL, true, "invoking getANI on an OUT call",
       "invoking getDNIS on an OUT call"},
      {"not retrieved", PSTNChannel::BIDIR, ChannelImplBase::INBOUND_CALL, false, "retrieveANI has not been called",
       "retrieveDNIS has not been called"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    // Without this the last row would still hold the numbers stored by the row before it and would
    // not be refused.
    m_isdn->clearCallData();
    m_isdn->setDirection(c.direction);
    m_isdn->setCallDirection(c.call);
    // The refused direction rows store numbers too, which shows that the direction alone is enough
    // for the refusal.
    if (c.retrieved) {
      m_isdn->setANIValue("5551000");
      m_isdn->setDNISValue("100");
    }
    // The marker text shows that a refused getter leaves the caller's string untouched instead of
    // emptying it.
    std::string ani = "before";
    std::string dnis = "before";
    EXPECT_EQ(m_isdn->getANI(ani), c.aniError == nullptr);
    EXPECT_EQ(m_isdn->getDNIS(dnis), c.dnisError == nullptr);
    EXPECT_EQ(ani, c.aniError == nullptr ? "5551000" : "before");
    EXPECT_EQ(dnis, c.dnisError == nullptr ? "100" : "before");
    if (c.aniError != nullptr) EXPECT_EQ(logged(ERROR, c.aniError), 1u);
    if (c.dnisError != nullptr) EXPECT_EQ(logged(ERROR, c.dnisError), 1u);
  }
  // Forgotten with the call, as IDLE does.
  m_isdn->setDirection(PSTNChannel::BIDIR);
  m_isdn->clearCallData();
  std::string ani;
  EXPECT_FALSE(m_isdn->getANI(ani));
}

// The indicator goes out in two cases: tones are known to be needed and the mode is ALERTING or
// BOTH, or the ring type asks for early media. The second case ignores the mode, as the last row
// shows with NONE.
TEST_F(DialogicISDNChannelTest, AlertingCarriesTheProgressIndicatorWhenTonesOrEarlyMediaAskForIt) {
  using Mode = PSTNInBandTonesGenerationISDNProgressIndicator::ISDNProgressIndicatorMode;
  const struct {
    const char* what;
    int ringType;
    std::optional<bool> tonesNeeded;
    Mode mode;
    bool indicator;
  } cases[] = {
      {"no tones", 0, false, Mode::BOTH, false},
      {"not decided", 0, std::nullopt, Mode::BOTH, false},
      {"tones, alerting", 0, true, Mode::ALERTING, true},
      {"tones, both", 0, true, Mode::BOTH, true},
      {"tones, progressing only", 0, true, Mode::PROGRESSING, false},
      {"tones, none", 0, true, Mode::NONE, false},
      {"early media without tones", 2, false, Mode::NONE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long crn = offerOnNewLine();
    ASSERT_NE(crn, 0);
    // The offer itself has produced reports; taking them here leaves only those of the accept for
    // the check at the end.
    takeReports();
    m_isdn->setISDNProgressIndicatorMode(c.mode);
    // An empty Fallible stands for a decision not yet made, which is different from a decided
    // false, although both send a plain ALERTING.
    m_isdn->setInBandProgressToneGenerationNeeded(c.tonesNeeded ? Fallible<bool>(*c.tonesNeeded) : Fallible<bool>());
    const std::size_t first = wireSize();
    // The channel's own operation: the call-offered state decides before it
    // whether PROGRESS or our tones take the place of ALERTING.
    EXPECT_TRUE(m_isdn->acceptCall_i(static_cast<RingType>(c.ringType)));
    const auto sent = sentSince(first);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "ALERTING");
    // In Q.931 terms this is element 1E with two octets of content: 82 is location 2 and 88 is
    // description 8, each with the high bit set that marks the last octet of its group.
    EXPECT_EQ(sent[0].ies, c.indicator ? octets("1E 02 82 88") : std::vector<uint8_t>{});
    // Ring type 2 is the one that starts early media: the channel then reports eMEDIA_START_CMD
    // and goes to STARTED. Needing tones alone does neither.
    const bool earlyMedia = c.ringType == 2;
    EXPECT_EQ(takeReports(), earlyMedia ? std::vector<int>{PSTNEvent::eMEDIA_START_CMD} : std::vector<int>{});
    EXPECT_EQ(m_isdn->getEarlyMediaMode() == PSTNEarlyMediaChannelImpl::STARTED, earlyMedia);
    endCall(crn);
  }
}

// With the service configured and asked for in the SETUP, the ALERTING carries a Facility element
// that hands the far end an identifier for this call. That identifier is the low 24 bits of the
// call reference.
TEST_F(DialogicISDNChannelTest, NetworkSideReleaseLinkTrunkAnswersWithTheCallReference) {
  ASSERT_TRUE(makeIsdn(1, 1, Dialogic::DM3, {}, true));
  ASSERT_TRUE(openIsdn());
  // The offer has to bring this Facility element (identifier 0x1C); the second call below arrives
  // without it and finds the service off.
  const qsim::dlg::OfferIe operationIndication{.codeset = 0, .id = 0x1C, .hex = "11bea106020101020101"};
  const long crn =
      offerInbound(qsim::dlg::Offer{.ani = "5551000", .dnis = "100", .ies = {operationIndication}, .detected = false});
  ASSERT_NE(crn, 0);
  EXPECT_TRUE(m_isdn->isNetworkSideRLT());
  const std::size_t first = wireSize();
  EXPECT_TRUE(m_isdn->acceptCall(static_cast<RingType>(0)));
  const auto sent = sentSince(first);
  ASSERT_EQ(sent.size(), 1u);
  // The answer has room for three octets only, so higher bits are dropped. A reference of
  // 0x01234567 would go out as 23 45 67, most significant octet first.
  const unsigned id = static_cast<unsigned>(crn) & 0xFFFFFF;
  // The nested lengths already count the three octets appended below: 0x11 is 17, the 14 content
  // octets here plus 3, and the inner 0D, 08 and 03 end at the same place. A longer identifier
  // would change all four.
  std::vector<uint8_t> expected = octets("1C 11 11 BE A2 0D 02 01 01 30 08 02 01 01 80 03");
  expected.insert(expected.end(), {static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                                   static_cast<uint8_t>(id)});
  EXPECT_EQ(sent[0].ies, expected);
  EXPECT_EQ(logged(DEBUG, "RLT network-side: using " + std::to_string(id) + " as RLT Call ID"), 1u);
  // A call that does not ask for the service switches it off.
  endCall(crn);
  // The same channel is closed and opened again, so its configuration still has the service on;
  // what turns it off is the plain offer that follows.
  ASSERT_TRUE(m_isdn->close());
  ASSERT_TRUE(openIsdn());
  const long plain = offerInbound(qsim::dlg::Offer{.ani = "5551000", .dnis = "100", .detected = false});
  ASSERT_NE(plain, 0);
  EXPECT_FALSE(m_isdn->isNetworkSideRLT());
  endCall(plain);
}

TEST_F(DialogicISDNChannelTest, DropCarriesTheCauseOfTheFailure) {
  const struct {
    const char* what;
    std::optional<ConnectionFailureEnum> failure;
    uint8_t cause;
  } cases[] = {{"busy", BUSY_CONN_FAILURE, 0x91}, {"no failure", std::nullopt, 0x90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long crn = offerOnNewLine();
    ASSERT_NE(crn, 0);
    const std::size_t first = wireSize();
    EXPECT_TRUE(c.failure ? m_isdn->dropCall(ConnectionFailureType(*c.failure)) : m_isdn->dropCall());
    // Only the first message is examined, so further messages of the release would not disturb the
    // check.
    const auto sent = sentSince(first);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].type, "DISCONNECT");
    EXPECT_EQ(sent[0].ies, (std::vector<uint8_t>{0x08, 0x02, 0x80, c.cause}));
    endCall(crn);
  }
}

// An event of the line carrying the elements, as the board thread wraps it.
DialogicBoardSpecificEventWithIE eventWith(const std::vector<std::pair<int, std::string>>& elements,
                                           long type = GCEV_PROGRESSING) {
  // Contents are given without identifier and length octets; the element takes its length from the
  // decoded content.
  PSTNISDNInformationElementList list;
  for (const auto& [id, hex] : elements) {
    const std::vector<uint8_t> content = octets(hex);
    // The code set sits above the low octet of the identifier: 0x608 splits into code set 6 and
    // element 0x08, while a plain 0x08 is in code set 0.
    const std::uint32_t codeSet = id >> 8;
    list.emplace_back(new PSTNISDNInformationElement(static_cast<uint8_t>(id & 0xFF), content.size(), content.data(),
                                                     codeSet));
  }
  // Apart from the type the event is all zero, so methods fed with it can rely on the elements
  // only, not on a line device or call reference.
  METAEVENT meta{};
  meta.evttype = type;
  return DialogicBoardSpecificEventWithIE(":N_dtiB1T1:P_ISDN", meta, list);
}

// The position of the cause depends on the high bit of the first octet. Set, as in 82, the cause
// is the next octet; clear, as in 02, a recommendation octet comes between, so "02 80 91" gives
// 0x91. The octet is returned with its high bit, and an element that ends too early gives an
// invalid result.
TEST_F(DialogicISDNChannelTest, ReadsTheCauseOfAReceivedMessage) {
  ASSERT_TRUE(makeIsdn(1, 1));
  const struct {
    const char* what;
    std::vector<std::pair<int, std::string>> elements;  // identifier (code set << 8), content
    std::optional<unsigned> cause;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"other elements only", {{0x1E, "82 88"}}, std::nullopt},
      {"two octets", {{0x08, "82 91"}}, 0x91},
      {"with a diagnostic", {{0x08, "82 91 86"}}, 0x91},
      {"with the recommendation", {{0x08, "02 80 91"}}, 0x91},
      {"recommendation and nothing after", {{0x08, "02 80"}}, std::nullopt},
      {"one octet", {{0x08, "82"}}, std::nullopt},
      {"the first of two", {{0x08, "82 90"}, {0x08, "82 91"}}, 0x90},
      {"another code set", {{0x608, "82 91"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Fallible<unsigned char> cause = m_isdn->getISDNCauseOctet(eventWith(c.elements));
    EXPECT_EQ(cause.valid(), c.cause.has_value());
    if (c.cause && cause.valid()) EXPECT_EQ(cause.getValue(), *c.cause);
  }
  METAEVENT meta{};
  // An event of the type that carries no elements is accepted as well and gives an invalid result.
  EXPECT_FALSE(m_isdn->getISDNCauseOctet(DialogicBoardSpecificEvent(":N_dtiB1T1:P_ISDN", meta)).valid());
}

// The description is the second octet of the element, returned with its high bit; octets after it,
// like the ff here, are ignored.
TEST_F(DialogicISDNChannelTest, ReadsTheProgressDescriptionOfAReceivedMessage) {
  ASSERT_TRUE(makeIsdn(1, 1));
  const struct {
    const char* what;
    std::vector<std::pair<int, std::string>> elements;
    std::optional<unsigned> description;
  } cases[] = {
      {"none", {{0x08, "82 91"}}, std::nullopt},
      {"in-band information", {{0x1E, "82 88"}}, 0x88},
      {"not end to end", {{0x1E, "80 81 ff"}}, 0x81},
      {"too short", {{0x1E, "82"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    const Fallible<unsigned char> description = m_isdn->getISDNProgressOctet(eventWith(c.elements));
    EXPECT_EQ(description.valid(), c.description.has_value());
    if (c.description && description.valid()) {
      EXPECT_EQ(description.getValue(), *c.description);
      // The log shows the value without the high bit: 0x88 is written as 8 and 0x81 as 1.
      EXPECT_EQ(logged(DEBUG, "Progress Description: " + std::to_string(*c.description & 0x7F)), 1u);
    }
  }
}

TEST_F(DialogicISDNChannelTest, LogsTheCauseOfEveryEventThatCarriesOne) {
  const long crn = offerOnNewLine();
  ASSERT_NE(crn, 0);
  m_log->clear();
  // Unlike the contents given to eventWith, the injected octets are the whole element, with
  // identifier and length.
  ASSERT_TRUE(qsim::dlg::injectGcEvent(m_isdn->getLineDev(), GCEV_DISCONNECTED, crn, octets("08 02 82 91")));
  // The injected event waits in the queue until this takes it through the channel, which is when
  // the cause is logged.
  ASSERT_TRUE(runOne());
  EXPECT_EQ(logged(DEBUG, "Cause IE 0x91 (" + std::string(PSTN::ISDN::getQ931CauseValueString(
                                                   PSTN::ISDN::Q931_CAUSE_USER_BUS)) +
                              ") for event : "),
            1u);
  endCall(crn);
}

// A failure cause ends the attempt in every mode. Normal clearing or no cause at all is no
// failure, and then only AS_NEEDED reports a connection; NEVER and ALWAYS both stay silent and log
// the same line.
TEST_F(DialogicISDNChannelTest, ProgressingFailsOnAFailureCauseAndOtherwiseConnectsAsTheModeSays) {
  using Mode = PSTNEarlyConnectChannelImpl::EarlyConnectMode;
  const struct {
    const char* what;
    std::vector<std::pair<int, std::string>> elements;
    Mode mode;
    int report;  // 0: none
    std::optional<ConnectionFailureEnum> failure;
  } cases[] = {
      {"normal clearing, as needed", {{0x08, "82 90"}}, Mode::AS_NEEDED, PSTNEvent::eBOARD_CONNECTED, std::nullopt},
      {"normal clearing, never", {{0x08, "82 90"}}, Mode::NEVER, 0, std::nullopt},
      {"normal clearing, always", {{0x08, "82 90"}}, Mode::ALWAYS, 0, std::nullopt},
      {"no cause, as needed", {{0x1E, "82 88"}}, Mode::AS_NEEDED, PSTNEvent::eBOARD_CONNECTED, std::nullopt},
      {"busy, as needed", {{0x08, "82 91"}}, Mode::AS_NEEDED, PSTNEvent::eBOARD_CMD_FAILURE, BUSY_CONN_FAILURE},
      {"busy, never", {{0x08, "82 91"}}, Mode::NEVER, PSTNEvent::eBOARD_CMD_FAILURE, BUSY_CONN_FAILURE},
      {"busy, always", {{0x08, "82 91"}}, Mode::ALWAYS, PSTNEvent::eBOARD_CMD_FAILURE, BUSY_CONN_FAILURE},
      {"busy with a diagnostic", {{0x08, "82 91 86"}}, Mode::AS_NEEDED, PSTNEvent::eBOARD_CMD_FAILURE,
       BUSY_CONN_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    ASSERT_TRUE(makeIsdn(1, 1));
    takeReports();
    m_isdn->setEarlyConnectMode(c.mode);
    EXPECT_TRUE(m_isdn->onUnhandledCauseCodeInProgressMsg(eventWith(c.elements)));
    // Taken before takeReports moves the position on, this is the index of the report this row
    // causes, which the casts below need to reach the event itself.
    const std::size_t first = m_reported;
    EXPECT_EQ(takeReports(), c.report == 0 ? std::vector<int>{} : std::vector<int>{c.report});
    if (c.report == PSTNEvent::eBOARD_CONNECTED) {
      const auto* connected = dynamic_cast<const PSTNBoardChannel::ConnectionEvent*>(m_netIf->events[first].get());
      ASSERT_NE(connected, nullptr);
      EXPECT_EQ(connected->getConnectionType(), Call::NOTENABLED_CONNECT);
    }
    if (c.failure) {
      const auto* failed = dynamic_cast<const PSTNBoardChannel::MakeCallFailureEvent*>(m_netIf->events[first].get());
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->getFailure().getValue(), *c.failure);
    }
    // ALWAYS comes here too, so the wording of the line fits more than the mode NEVER.
    if (c.report == 0)
      EXPECT_EQ(logged(INFO, "Progressing without failure Cause IE: early PSTN connect mode is disabled"), 1u);
  }
}

// Both families answer UNKNOWN_CONN_FAILURE here, but for different reasons: Springware breaks the
// precondition and leaves a failed assertion, which is recorded and does not stop the run, while a
// DM3 line without voice device is a regular case.
TEST_F(DialogicISDNChannelTest, OnlyDM3BoardsClassifySpecialInformationTones) {
  ASSERT_TRUE(makeIsdn(4, 1, Dialogic::SpringWare));
  EXPECT_EQ(m_isdn->getSITFailureType().getValue(), UNKNOWN_CONN_FAILURE);
  EXPECT_EQ(countLinesWith(m_log->failedAssertions(), "getBoardFamily() == Dialogic::DM3_BOARD_FAMILY"), 1u);
  // The assertion of the Springware channel has to go first, or the final check for none would
  // fail on it.
  m_log->clear();
  ASSERT_TRUE(makeIsdn(1, 1));
  // Without a voice device there are no tones to read.
  EXPECT_EQ(m_isdn->getSITFailureType().getValue(), UNKNOWN_CONN_FAILURE);
  EXPECT_TRUE(m_log->failedAssertions().empty());
}

TEST_F(DialogicISDNChannelTest, EarlyMediaTowardTheNetworkIsARequestOfTheMachine) {
  ASSERT_TRUE(makeIsdn(1, 1));
  ASSERT_TRUE(openIsdn());
  m_log->clear();
  // No generic state plays tones: the request is warned and ignored.
  EXPECT_TRUE(m_isdn->signalMedia());
  EXPECT_EQ(logged(WARN, "in state IDLE. ignoring"), 1u);
  EXPECT_EQ(state(), "IDLE");
}

// The suspicion belongs to the previous call; if it outlived callStart, the new call would be
// treated as a collision from the beginning. The line need not be open for this.
TEST_F(DialogicISDNChannelTest, ACallStartForgetsASuspectedGlare) {
  ASSERT_TRUE(makeIsdn(1, 1));
  m_isdn->setSuspectedGlare(true);
  m_isdn->callStart("call-1");
  EXPECT_FALSE(m_isdn->isSuspectedGlare());
  m_isdn->callEnd();
}

TEST_F(DialogicISDNChannelTest, AHangUpBeforeTheAnswerCompletesEndsTheCall) {
  // The offer leaves the channel in CALL_OFFERED, from where the shared scenario of the base takes
  // over; it is given the display name and the device name of the same line.
  ASSERT_NE(offerOnNewLine(), 0);
  hangUpBeforeTheAnswerCompletes(m_isdn->getDisplayName(), "dtiB1T1");
}

}  // namespace
}  // namespace Quorvel
