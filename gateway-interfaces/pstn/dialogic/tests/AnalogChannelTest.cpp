// The analog channel: its device names, the open sequence of a loop-start
// line, caller ID as the calling number, the make-call block and the
// hook-flash dialling it does for the transfer state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <dlgsim/control.h>
#include <dlgsim/dx.h>
#include <dlgsim/farend.h>
#include <simmedia/Simulation.h>

#include "AnalogChannelFixture.h"
#include "DialogicEvent.h"
#include "PSTNTransfer.h"

namespace Quorvel {
namespace {

using Testing::AnalogChannelTest;

constexpr const char* kAnalogCpaKey = "pstn.out.cpa.enable";

// Hands the line's events on until the dialling's end came.
bool diallingEnded(Testing::DialogicTestBoardLoop& loop, Dialogic::ChannelImplBase& channel) {
  // The loop is bounded, so a dial that does not end fails the test instead of hanging it: 3000
  // steps of 20 advance the simulated clock by 60000 at most. The queue is emptied before each
  // step, so an end already waiting costs no time. Both TDX_DIAL and TDX_CALLP count, since the
  // dial may run with or without analysis.
  bool ended = false;
  for (int frame = 0; frame < 3000 && !ended; ++frame) {
    loop.runQueued([&](const DialogicBoardSpecificEvent& event) {
      ended = ended || event.getDialogicEvtType() == TDX_DIAL || event.getDialogicEvtType() == TDX_CALLP;
      EXPECT_TRUE(channel.processEvent(event));
    });
    if (!ended) qsim::Simulation::instance().clock().advance(20);
  }
  return ended;
}


// The channel numbers probe the limits of the board: 0 and 5 are refused, 4 is still accepted. An
// empty protocol is valid and merely leaves the \":P_\" part out of the name, while the display
// name depends on board and channel alone.
TEST_F(AnalogChannelTest, ConfigureNamesTheLineItsDeviceAndItsDisplay) {
  const struct {
    unsigned channel;
    const char* protocol;
    const char* name;  // null: refused
    const char* display;
  } cases[] = {
      {0, kProtocol, nullptr, nullptr},
      {5, kProtocol, nullptr, nullptr},
      {4, kProtocol, ":V_dxxxB1C4:P_pdk_na_an_io", "B1-C4"},
      {2, kProtocol, ":V_dxxxB1C2:P_pdk_na_an_io", "B1-C2"},
      {2, "", ":V_dxxxB1C2", "B1-C2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channel << " " << c.protocol);
    m_log->clear();
    EXPECT_EQ(makeAnalog(1, c.channel, c.protocol), c.name != nullptr);
    // A refused number must log its error exactly once and an accepted one not at all; the log is
    // cleared for each row, so the counts do not add up across rows.
    EXPECT_EQ(logged(ERROR, "Invalid channel number (" + std::to_string(c.channel) +
                                ") for analog board. Check device group board range in routing rules."),
              c.name != nullptr ? 0u : 1u);
    const std::string staticDevice = "setStaticVoiceDevName : dxxxB1C" + std::to_string(c.channel);
    EXPECT_EQ(logged(DEBUG, staticDevice), c.name != nullptr ? 1u : 0u);
    if (c.name == nullptr) {
      // A refused configure must not leave the channel with a voice device name.
      EXPECT_EQ(std::string(m_analog->getName()).find(":V_"), std::string::npos);
      continue;
    }
    EXPECT_STREQ(m_analog->getName(), c.name);
    EXPECT_STREQ(m_analog->getDisplayName(), c.display);
    EXPECT_EQ(m_analog->getSignalingType(), PSTN::ANALOG_SIGNALING);
    EXPECT_EQ(m_analog->getBoardFamily(), Dialogic::SpringWare);
  }
}

// Only the first three characters decide, whatever their case: \"PDK_NA_AN_IO\" passes and
// \"na_an_io\" does not. The channel is configured with each of these protocols, and the check
// shows only when the make-call block is built.
TEST_F(AnalogChannelTest, OnlyAPdkProtocolInAnyCaseMakesACallBlock) {
  const struct {
    const char* protocol;
    bool made;
  } cases[] = {{"", false}, {"na_an_io", false}, {"PDK_NA_AN_IO", true}, {kProtocol, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    ASSERT_TRUE(makeAnalog(5, 1, c.protocol));
    m_log->clear();
    EXPECT_EQ(m_analog->gcMakeCallSetup(leg()).valid(), c.made);
    EXPECT_EQ(logged(ERROR, "strncasecmp(static_cast<const string&> (m_strProtocol).c_str(), \"pdk\", 3) == 0"),
              c.made ? 0u : 1u)
        << ::testing::PrintToString(m_log->messages(ERROR));
  }
}

TEST_F(AnalogChannelTest, OpeningPutsTheLineOnHookAndRoutesItsVoiceDeviceFullDuplex) {
  // Left off hook by an earlier user of the line.
  const int earlier = dx_open("dxxxB5C2", 0);
  // The off-hook state outlasts dx_close in the simulation, so the \"onhook\" expected below must
  // come from the channel's own opening.
  ASSERT_GT(earlier, 0);
  ASSERT_EQ(dx_sethook(earlier, DX_OFFHOOK, EV_SYNC), 0);
  ASSERT_EQ(dx_close(earlier), 0);
  ASSERT_TRUE(makeAnalog(5, 2));
  // Set after the earlier user's calls, so that the counts below cover the opening alone.
  mark();
  ASSERT_TRUE(openAnalog()) << ::testing::PrintToString(m_log->messages(ERROR));
  EXPECT_EQ(qsim::dlg::Line::at("dxxxB5C2").view().back(), "onhook");
  ASSERT_EQ(calledSinceMark("gc_ResetLineDev").size(), 1u);
  int voice = 0;
  ASSERT_EQ(gc_GetVoiceH(m_analog->getLineDev(), &voice), 0);
  EXPECT_EQ(m_analog->getNetworkDeviceHandle(), voice);
  ASSERT_TRUE(m_analog->getNetworkTimeSlot().valid());
  // The transmit slots of dxxxB5 start at 600 with channel 1, so channel 2 has 601.
  EXPECT_EQ(m_analog->getNetworkTimeSlot().getValue(), 601);
  // The line's fixed device, looked up by name, with the ringback.
  ASSERT_TRUE(m_analog->holdsSignalingDevice());
  EXPECT_STREQ(m_analog->getVoiceDevice()->getName(), "dxxxB5C2");
  EXPECT_EQ(qsim::dlg::voiceSettings("dxxxB5C2")->tones, std::vector<int>{102});
  // Both halves: the voice device hears the line and the line the voice device.
  const std::string route = "nr_scroute(" + std::to_string(voiceHandle()) + ", SC_VOX, " + std::to_string(voice) +
                            ", SC_LSI, SC_FULLDUP)";
  // One full duplex route makes both devices listen once, hence one dx_listen for the voice device
  // and one ag_listen for the line.
  EXPECT_EQ(apiCalls(route), 1u) << ::testing::PrintToString(m_log->messages(DEBUG));
  EXPECT_EQ(calledSinceMark("dx_listen").size(), 1u);
  EXPECT_EQ(calledSinceMark("ag_listen").size(), 1u);
  EXPECT_EQ(qsim::dlg::device("dxxxB5C2").listening(), 601);
  // Closing takes the route down again.
  const int routed = voiceHandle();
  m_log->clear();
  // The voice handle was read before this call, because voiceHandle() goes through the voice
  // device held by the channel, which need not be there after the close.
  ASSERT_TRUE(m_analog->close());
  EXPECT_EQ(apiCalls("nr_scunroute(" + std::to_string(routed) + ", SC_VOX, " + std::to_string(voice) +
                     ", SC_LSI, SC_FULLDUP)"),
            1u);
  EXPECT_FALSE(qsim::dlg::device("dxxxB5C2").listening().has_value());
}

// Each row makes a new channel and breaks one step of the opening. Two rows differ only in the
// error of ag_getxmitslot: board 6 fails with 106, which the opening accepts as a line without a
// slot, while the 102 of board 7 stops it.
TEST_F(AnalogChannelTest, OpeningStopsAtTheFirstStepThatFails) {
  const struct {
    const char* what;
    long board;
    const char* name;   // set over configure's; null: configure's
    const char* fault;  // armed call; null: none
    int faultError;
    bool opened;
    const char* error;
  } cases[] = {
      {"DM3", 8, nullptr, nullptr, 0, false, "Configuration error. Analog channel :V_dxxxB8C1:P_pdk_na_an_io is DM3. "
                                          "Only Springware is supported"},
      {"digital", 5, ":N_dtiB3T1:P_pdk_us_mf_io", nullptr, 0, false,
       "Configuration error. Channel :N_dtiB3T1:P_pdk_us_mf_io indicated as analog does not support analog signaling "
       "(\"type\" attribute)."},
      {"reset", 5, nullptr, "gc_ResetLineDev", EGC_UNSUPPORTED, false, "Error resetting Dialogic device "},
      {"no slot of its own", 6, nullptr, nullptr, 0, true, nullptr},
      {"slot error", 7, nullptr, nullptr, 0, false,
       "ag_getxmitslot: Error getting LSI xmit timeslot of device handle "},
      {"route", 5, nullptr, "ag_listen", EDX_BADPARM, false,
       "AnalogChannel::attachVoiceDeviceToNetwork:Error connecting line device "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(makeAnalog(c.board, 1));
    // The name is replaced after configure, so the refusal has to come from the opening, which
    // looks at the signaling again.
    if (c.name != nullptr) m_analog->setName(c.name);
    // Armed after configure, so that the fault is there for the opening to meet.
    if (c.fault != nullptr) qsim::dlg::fail(c.fault, qsim::dlg::Fault{.error = c.faultError});
    m_log->clear();
    mark();
    EXPECT_EQ(openAnalog(), c.opened) << ::testing::PrintToString(m_log->messages(ERROR));
    if (c.error != nullptr) EXPECT_EQ(logged(ERROR, c.error), 1u) << ::testing::PrintToString(m_log->messages(ERROR));
    // Only the row without a slot of its own gets past this line; it still holds a voice device,
    // but there is nothing to route it to.
    if (!c.opened) continue;
    // Without a slot the line is not routed.
    EXPECT_FALSE(m_analog->getNetworkTimeSlot().valid());
    EXPECT_EQ(apiCalls("nr_scroute("), 0u);
    EXPECT_TRUE(m_analog->holdsSignalingDevice());
  }
}

TEST_F(AnalogChannelTest, TheOfferedCallersIdIsTheCallingNumber) {
  ASSERT_TRUE(makeAnalog(5, 1));
  ASSERT_TRUE(openAnalog());
  std::string ani;
  m_log->clear();
  // Asking before any call was offered must fail with an error and not return an empty number as
  // if it were valid.
  EXPECT_FALSE(m_analog->getANI(ani));
  EXPECT_EQ(logged(ERROR, "retrieveANI has not been called"), 1u);
  ASSERT_TRUE(m_analog->waitForCall());
  ASSERT_TRUE(runUntil([&] { return state() == "WAITING_FOR_CALL"; }));
  ASSERT_NE(qsim::dlg::Line::at("dxxxB5C1").offer(qsim::dlg::Offer{.ani = "5550100"}), 0);
  ASSERT_TRUE(runUntil([&] { return state() != "WAITING_FOR_CALL"; }));
  ASSERT_TRUE(m_analog->getANI(ani)) << state();
  EXPECT_EQ(ani, "5550100");
  std::string dnis = "kept";
  // A loop-start line has no called number to give: the call fails and must leave the caller's
  // string untouched.
  EXPECT_FALSE(m_analog->getDNIS(dnis));
  EXPECT_EQ(dnis, "kept");
  EXPECT_FALSE(m_analog->retrieveDNIS());
}

// The results of the two methods differ on purpose here: retrieveANI answers false for a withheld
// number, yet getANI then succeeds and gives \"unknown\". Code that uses them must not take the
// first answer for the second.
TEST_F(AnalogChannelTest, AWithheldCallerIdIsUnknown) {
  ASSERT_TRUE(makeAnalog(5, 1));
  ASSERT_TRUE(openAnalog());
  for (const long error : {EDX_CLIDBLK, EDX_CLIDINFO, EDX_CLIDOOA}) {
    SCOPED_TRACE(error);
    qsim::dlg::device("dxxxB5C1").setCallerIdError(error);
    EXPECT_FALSE(m_analog->retrieveANI());
    std::string ani;
    ASSERT_TRUE(m_analog->getANI(ani));
    EXPECT_EQ(ani, "unknown");
  }
  // A number received later must replace the \"unknown\" left by the loop above.
  qsim::dlg::device("dxxxB5C1").setCallerId("5550101");
  EXPECT_TRUE(m_analog->retrieveANI());
  std::string ani;
  ASSERT_TRUE(m_analog->getANI(ani));
  EXPECT_EQ(ani, "5550101");
  // No calling number on an outbound-only line or for an outbound call.
  m_log->clear();
  // A number is stored at this point, so the refusal comes from the call's direction and not from
  // a missing number.
  m_analog->setCallDirection(Dialogic::ChannelImplBase::OUTBOUND_CALL);
  EXPECT_FALSE(m_analog->getANI(ani));
  EXPECT_EQ(logged(ERROR, "invoking getANI on an OUT call"), 1u);
  // The call direction is still outbound, so both conditions hold now, and the error expected is
  // the one about the channel's direction.
  m_analog->setDirection(PSTNChannel::OUT);
  EXPECT_FALSE(m_analog->getANI(ani));
  EXPECT_EQ(logged(ERROR, "Cannot getANI() on an output channel"), 1u);
}

// The kind of line outweighs the board number: the analog line on board 5 comes before the test
// line on board 1. Among analog lines the lower channel goes first, and the reversed comparison
// must be false, as a sort needs a strict order.
TEST_F(AnalogChannelTest, AnAnalogLineIsHuntedBeforeLinesOfOtherKinds) {
  ASSERT_TRUE(makeAnalog(5, 2));
  // The base fixture's line is of the test kind, B1-T1: it would sort first by board.
  EXPECT_TRUE(m_analog->comesBefore(*m_channel));
  Dialogic::AnalogChannel lower(*m_netIf, DynLibObjPtr<MediaEngine>(), m_manager);
  ASSERT_TRUE(lower.configure(5, 1, kProtocol, channelKeys()));
  EXPECT_TRUE(lower.comesBefore(*m_analog));
  EXPECT_FALSE(m_analog->comesBefore(lower));
}

TEST_F(AnalogChannelTest, CallProgressAnalysisAddsThePdkBlockWithMediaDetection) {
  ASSERT_TRUE(makeAnalog(5, 1));
  m_log->clear();
  GC_MAKECALL_BLK* block = m_analog->gcMakeCallSetup(leg({{kAnalogCpaKey, "true"}})).getValue();
  ASSERT_NE(block, nullptr);
  ASSERT_NE(block->cclib, nullptr);
  // The block is compared as six 32-bit words: the first holds the media detection flag and the
  // other five must be zero, so that no stray value reaches the protocol.
  std::uint32_t words[6] = {};
  std::memcpy(words, block->cclib, sizeof words);
  EXPECT_EQ(words[0], static_cast<std::uint32_t>(MEDIA_TYPE_DETECT));
  EXPECT_TRUE(std::all_of(words + 1, words + 6, [](std::uint32_t w) { return w == 0; }));
  EXPECT_TRUE(m_analog->isMediaDetectionEnabled());
  EXPECT_EQ(logged(INFO, "Initiating call with CPA activated"), 1u);

  // The same channel is asked again without the key, to show that neither the block nor the media
  // detection flag is carried over from the previous call.
  m_log->clear();
  block = m_analog->gcMakeCallSetup(leg()).getValue();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->cclib, nullptr);
  EXPECT_FALSE(m_analog->isMediaDetectionEnabled());
  EXPECT_EQ(logged(INFO, "Initiating call with CPA activated"), 0u);

  // The line receives the protocol's block with the call.
  ASSERT_TRUE(openAnalog());
  mark();
  // The checks above look at the block as built; this one looks at what gc_MakeCall is given.
  ASSERT_TRUE(m_analog->makeCall(leg({{kAnalogCpaKey, "true"}})));
  EXPECT_EQ(state(), "CALLING");
  const auto calls = calledSinceMark("gc_MakeCall");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].field("cclib.flags"), std::to_string(MEDIA_TYPE_DETECT));
}

// The dialling a transfer starts on the line's voice device.
TEST_F(AnalogChannelTest, AHookFlashTransferDialsTheFlashAndTheNumber) {
  // Stands for a transfer without a time-out of its own, in which case the 4000 and 3000 that the
  // fixture writes to the Dial file stay in force. A given time-out replaces both, counted in
  // units of 10 ms: 655 s and 350000 us are 655350 ms, or 65535 units, the largest value a 16-bit
  // field holds. With 10 ms more it would be 65536, so that row is refused.
  const ACE_Time_Value none = ACE_Time_Value::max_time;
  const struct {
    const char* what;
    PSTN::TransferSupervision supervision;
    ACE_Time_Value timeout;
    bool started;
    const char* analysis;
    const char* cnosig;  // null: no parameters
    const char* noanswer;
    const char* error;
  } cases[] = {
      {"blind", PSTN::BLIND_SUPERVISION, none, true, "0", nullptr, nullptr, nullptr},
      {"connect, the file's time-outs", PSTN::CONNECT_SUPERVISION, none, true, "1", "4000", "3000", nullptr},
      {"alert, longest time-out", PSTN::ALERT_SUPERVISION, ACE_Time_Value(655, 350000), true, "1", "65535", "65535",
       nullptr},
      {"connect, too long", PSTN::CONNECT_SUPERVISION, ACE_Time_Value(655, 360000), false, nullptr, nullptr, nullptr,
       "pstn.out.transfer.timeoutMs value of 655360 ms is larger than the maximum value of 65535"},
      {"undef", PSTN::UNDEF_SUPERVISION, none, false, nullptr, nullptr, nullptr,
       "Unsupported supervision level \"undef\" for analog hook-flash transfers. Supported levels are \"blind\", "
       "\"alert\" and \"connect\""},
      {"blind, the board refuses", PSTN::BLIND_SUPERVISION, none, false, nullptr, nullptr, nullptr,
       "DialogicBoardChannel::transfer (analog hook flash): error calling dx_dial on line device "},
  };
  ASSERT_TRUE(makeAnalog(5, 1));
  ASSERT_TRUE(openAnalog());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    // One open channel serves all rows, so the log and the mark are renewed for each.
    mark();
    // The fault is armed just for the blind row that expects an error; the other refused rows must
    // fail on their own arguments.
    if (c.error != nullptr && c.supervision == PSTN::BLIND_SUPERVISION) qsim::dlg::fail("dx_dial", qsim::dlg::Fault{.error = EDX_BADPARM});
    const PSTNBoardChannelImpl::OneChannelTransferEvent request(PSTN::ANALOG_HOOK_FLASH_TRANSFER, "5559999", "",
                                                                c.supervision, c.timeout);
    EXPECT_EQ(m_analog->hookFlashTransfer(request), c.started);
    const auto dials = calledSinceMark("dx_dial");
    if (c.error != nullptr) EXPECT_EQ(logged(ERROR, c.error), 1u) << ::testing::PrintToString(m_log->messages(ERROR));
    if (!c.started) {
      // Nothing dialled: at most a refused attempt.
      for (const auto& dial : dials) EXPECT_EQ(dial.field("result"), "-1");
      continue;
    }
    ASSERT_EQ(dials.size(), 1u);
    // The ampersand is the hook flash and the comma a pause, which gives the switch time before
    // the number follows.
    EXPECT_EQ(dials[0].field("text"), "&,5559999");
    EXPECT_EQ(dials[0].field("async"), "1");
    EXPECT_EQ(dials[0].field("analysis"), c.analysis);
    // A blind transfer passes no parameters and no analysis, while the supervised ones need both.
    EXPECT_EQ(dials[0].field("parameters"), c.cnosig != nullptr ? "1" : "0");
    if (c.cnosig != nullptr) {
      EXPECT_EQ(dials[0].field("cnosig"), c.cnosig);
      EXPECT_EQ(dials[0].field("noanswer"), c.noanswer);
    }
    // An alert transfer listens for the ringback; the stop ends the dialling.
    EXPECT_EQ(calledSinceMark("dx_enbtone").size(), c.supervision == PSTN::ALERT_SUPERVISION ? 1u : 0u);
    // A new mark separates the stop from the start of the dialling, so the dx_distone count
    // belongs to the ringback alone. The ringback handler is called for each started row, also
    // where the tone was not enabled, and is expected to stop the dialling there too.
    mark();
    EXPECT_TRUE(m_analog->onHookFlashRingback());
    EXPECT_EQ(apiCalls("dx_stopch(" + std::to_string(voiceHandle()) + ", EV_ASYNC)"), 1u);
    EXPECT_EQ(calledSinceMark("dx_distone").size(), 1u);
    // The end of this dial has to be taken from the queue before the next row dials on the same
    // voice device.
    ASSERT_TRUE(diallingEnded(m_loop, *m_analog));
  }
}

TEST_F(AnalogChannelTest, AHangUpBeforeTheAnswerCompletesEndsTheCall) {
  ASSERT_TRUE(makeAnalog(5, 1));
  ASSERT_TRUE(openAnalog());
  ASSERT_TRUE(m_analog->waitForCall());
  ASSERT_NE(qsim::dlg::Line::at("dxxxB5C1").offer(qsim::dlg::Offer{.ani = "5550100"}), 0);
  // The hang-up must meet an offered call that is not yet answered, so the test waits for this
  // state first.
  ASSERT_TRUE(runUntil([&] { return state() == "CALL_OFFERED"; })) << state();
  // The line and its voice device go by the same name on an analog board, so both arguments are
  // equal.
  hangUpBeforeTheAnswerCompletes("dxxxB5C1", "dxxxB5C1");
}

}  // namespace
}  // namespace Quorvel
