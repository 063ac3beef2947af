// The CAS channel: its device string, the open sequence (trunk kind, board
// family, alarms, the installation's parameter files and ringback), the
// voice devices it borrows, the make-call block, drop causes and the
// calling number.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <dlgsim/control.h>
#include <dlgsim/farend.h>
#include <registry/RegistryStore.h>

#include "DialogicCASChannelFixture.h"

namespace Quorvel {
namespace {

using Testing::DialogicCASChannelTest;
using Testing::PooledCASChannel;

constexpr const char* kCasCpaKey = "pstn.out.cpa.enable";

// Slots 1 and 30 are the accepted ends of the range, 0 and 31 the refused neighbours. The name is
// put together from the parts that are given: slot 5 with a protocol and a device gives
// :N_dtiB1T5:P_pdk_us_mf_io:V_dxxxB1C3, and an empty protocol leaves out the P_ part.
TEST_F(DialogicCASChannelTest, ConfigureNamesTheTimeSlotForGlobalCall) {
  const struct {
    int board;
    unsigned channel;
    const char* protocol;
    bool configured;
    const char* name;  // null: refused
    const char* display;
    // Rows that leave this out get null, so no static route is added for them.
    const char* staticDevice = nullptr;
  } cases[] = {
      {1, 0, kProtocol, false, nullptr, nullptr},
      {1, 31, kProtocol, false, nullptr, nullptr},
      {1, 1, kProtocol, true, ":N_dtiB1T1:P_pdk_us_mf_io", "B1-T1"},
      {1, 30, kProtocol, true, ":N_dtiB1T30:P_pdk_us_mf_io", "B1-T30"},
      {1, 5, kProtocol, true, ":N_dtiB1T5:P_pdk_us_mf_io:V_dxxxB1C3", "B1-T5", "dxxxB1C3"},
      {3, 5, "", true, ":N_dtiB3T5:V_dxxxB3C1", "B3-T5", "dxxxB3C1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.board << "/" << c.channel);
    m_log->clear();
    EXPECT_EQ(makeCas(c.board, c.channel, c.protocol, {}, false, c.staticDevice), c.configured);
    EXPECT_EQ(logged(ERROR, "Invalid channel number (" + std::to_string(c.channel) +
                                ") for CAS board. Check device group board range in routing rules."),
              c.configured ? 0u : 1u);
    // A refused channel has no names to compare.
    if (!c.configured) continue;
    EXPECT_STREQ(m_cas->getName(), c.name);
    EXPECT_STREQ(m_cas->getDisplayName(), c.display);
  }
}

TEST_F(DialogicCASChannelTest, OpeningLearnsTheTrunkAndReportsItsAlarms) {
  const struct {
    int board;
    Dialogic::BoardFamily family;
    PSTN::SignalingType signaling;
    long alarmSource;
    // The span's first slot plus the channel less one: channel 5 gives 4 on the span from 0, 204
    // on the one from 200, and likewise 304 and 404.
    long timeSlot;
    const char* staticDevice;
  } cases[] = {
      {1, Dialogic::DM3, PSTN::T1_CAS_SIGNALING, ALARM_SOURCE_ID_DM3_T1, 4, "dxxxB1C3"},
      {2, Dialogic::DM3, PSTN::E1_CAS_SIGNALING, ALARM_SOURCE_ID_DM3_E1, 204, "dxxxB1C4"},
      {3, Dialogic::SpringWare, PSTN::T1_CAS_SIGNALING, ALARM_SOURCE_ID_SPRINGWARE_T1, 304, "dxxxB3C1"},
      {4, Dialogic::SpringWare, PSTN::E1_CAS_SIGNALING, ALARM_SOURCE_ID_SPRINGWARE_E1, 404, "dxxxB3C2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    ASSERT_TRUE(makeStatic(c.board, 5, c.staticDevice));
    // Set after configuring, so that only the calls made by the open are counted: the alarm
    // request must be made exactly once.
    mark();
    ASSERT_TRUE(openCas()) << ::testing::PrintToString(m_log->messages(ERROR));
    EXPECT_EQ(m_cas->getBoardFamily(), c.family);
    EXPECT_EQ(m_cas->getSignalingType(), c.signaling);
    EXPECT_EQ(m_cas->getNetworkTimeSlot().getValue(), c.timeSlot);
    const auto alarms = calledSinceMark("gc_SetAlarmNotifyAll");
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].field("source"), std::to_string(c.alarmSource));
    EXPECT_EQ(alarms[0].field("notify"), std::to_string(ALARM_NOTIFY));
    // The ringback of the protocol's file is on the static device.
    ASSERT_TRUE(m_cas->holdsSignalingDevice());
    EXPECT_EQ(qsim::dlg::voiceSettings(m_cas->getVoiceDevice()->getName())->tones, std::vector<int>{102});
  }
}

TEST_F(DialogicCASChannelTest, AnAlarmNotificationRefusedOnlyWarns) {
  ASSERT_TRUE(makeStatic(1, 5, "dxxxB1C3"));
  // Set between configuring and opening, so the fault meets the alarm request of this open. The
  // line must still reach IDLE.
  qsim::dlg::fail("gc_SetAlarmNotifyAll", qsim::dlg::Fault{.error = EGC_UNSUPPORTED});
  EXPECT_TRUE(openCas());
  EXPECT_EQ(logged(WARN, "failed to configure Dialogic Alarms on channel :N_dtiB1T5:P_pdk_us_mf_io:V_dxxxB1C3"), 1u);
}


// The installation's parameter files: what is read on which board, for which
// protocol, and which failures fail the open.
TEST_F(DialogicCASChannelTest, ProtocolsOfThePdkTakeTheInstallationsParameterFiles) {
  // Put into ca_cnosig before each open. It differs from the 4000 and 1234 of the files, so
  // finding 7 afterwards proves that no Dial file was read.
  constexpr unsigned kUnread = 7;
  const std::string badMakeCall = writeFile("bad.prm", "ca_cnosig\n");
  const std::string otherDial = writeFile("other.dxp", "ca_cnosig 1234\n");
  // Only the path is made; no file is written there.
  const std::string missing = m_dir.file("missing.dxp");
  struct Case {
    const char* what;
    int board;
    const char* protocol;
    Keys keys;
    bool dialNamed = true;      // in the registry store
    bool makeCallNamed = true;
    bool opens = true;
    unsigned dxCapNoSignal = kUnread;  // the Dial file's field
    std::string makeCallLoaded;  // the file gc_LoadDxParm loaded, empty: none
    std::string error;           // the ERROR that fails the open
  };
  // The protocol's name decides first: without the pdk prefix, in either case of letters, no file
  // is needed. For PDK protocols the Dial file is needed on both families and the MakeCall file on
  // Springware only, which is why the DM3 row opens with no MakeCall file named. A path given in
  // the channel's keys goes before the one in the registry store.
  const std::vector<Case> cases = {
      {"not a PDK protocol", 3, "us_mf_io", {}, false, false, true, kUnread, "", ""},
      {"PDK in capitals on Springware", 3, "PDK_US_MF_IO", {}, true, true, true, 4000, m_dir.file("makecall.prm"), ""},
      {"PDK on DM3: the Dial file only", 1, kProtocol, {}, true, false, true, 4000, "", ""},
      {"the configuration key wins", 1, kProtocol, {{"quorvel.registry.DialogicDialDXParamsFile", otherDial}}, true,
       true, true, 1234, "", ""},
      {"no Dial file named", 1, kProtocol, {}, false, true, false, kUnread, "",
       "Cannot find path to Dialogic Dial dx params file in the registry (DialogicDialDXParamsFile value)"},
      {"no MakeCall file named", 3, kProtocol, {}, true, false, false, kUnread, "",
       "Cannot find path to Dialogic MakeCall dx params file in the registry (DialogicMakeCallDXParamsFile value)"},
      {"a Dial file that cannot be opened", 1, kProtocol, {{"quorvel.registry.DialogicDialDXParamsFile", missing}},
       true, true, false, kUnread, "",
       "Failed to open dx param file " + missing + " for Call Analysis params used with dx_dial"},
      {"GlobalCall refuses the MakeCall file", 3, kProtocol,
       {{"quorvel.registry.DialogicMakeCallDXParamsFile", badMakeCall}}, true, true, false, kUnread, "",
       "Failed loading file " + badMakeCall + " reason: " + badMakeCall + ":1: expected a name and a value. "},
  };
  // Each open ties a voice device of its board for good: one each.
  const char* const devices[] = {"dxxxB2C1", "dxxxB2C2", "dxxxB2C3", "dxxxB2C4",
                                 "dxxxB4C1", "dxxxB4C2", "dxxxB4C3", "dxxxB4C4"};
  // How many devices and slots each family has used so far: index 0 for DM3, 1 for Springware.
  int used[2] = {0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int family = c.board == 1 ? 0 : 1;
    // Read before the next statement raises the count. The first Springware row gets slot 10 and
    // dxxxB4C1, the second slot 11 and dxxxB4C2.
    const unsigned slot = 10 + used[family];
    // Each family has four devices and the table has four rows for each. A fifth DM3 row would
    // take a Springware device, and a fifth Springware row would read past the end of the array.
    const char* const device = devices[family * 4 + used[family]++];
    // A new store for each row, so that a value it does not name is really absent rather than left
    // from SetUp.
    auto store = std::make_shared<registry::RegistryStore>();
    store->setValue("SOFTWARE\\Dialogic\\Configuration", "DLCFGPATH", m_dir.path());
    if (c.dialNamed)
      store->setValue("SOFTWARE\\quorvel\\Gateway", "DialogicDialDXParamsFile", m_dir.file("dial.dxp"));
    if (c.makeCallNamed)
      store->setValue("SOFTWARE\\quorvel\\Gateway", "DialogicMakeCallDXParamsFile", m_dir.file("makecall.prm"));
    registry::RegistryStore::setInstance(store);
    // The open also needs the ringback of the protocol's own file, and SetUp wrote one for
    // kProtocol only. Without it a row could fail for another reason than the one it names.
    writeFile(std::string(c.protocol) + ".cdp",
              "[tones]\nall tone_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,1,0\n");
    ASSERT_TRUE(makeStatic(c.board, slot, device, c.protocol, c.keys));
    // getDxCap() gives read access only, so the const is cast away to plant the marker. It has to
    // be done between configuring and opening.
    const_cast<DX_CAP&>(m_cas->getDxCap()).ca_cnosig = kUnread;
    m_log->clear();
    mark();
    EXPECT_EQ(openCas(), c.opens) << ::testing::PrintToString(m_log->messages(ERROR));
    // After a failed open the field is not checked, as the Dial file may have been read before the
    // failure.
    if (c.opens) EXPECT_EQ(m_cas->getDxCap().ca_cnosig, c.dxCapNoSignal);
    const auto loads = calledSinceMark("gc_LoadDxParm");
    // Rows that open must show exactly the load they name, or none. A row that fails is left out,
    // since a refused file may still have been passed to GlobalCall.
    if (!c.makeCallLoaded.empty()) {
      ASSERT_EQ(loads.size(), 1u);
      EXPECT_EQ(loads[0].field("file"), c.makeCallLoaded);
    } else if (c.opens) {
      EXPECT_TRUE(loads.empty());
    }
    if (!c.error.empty()) EXPECT_EQ(logged(ERROR, c.error), 1u) << ::testing::PrintToString(m_log->messages(ERROR));
  }
}

// Three ways for the ringback to be missing: the file lacks the tone, there is no file, or there
// is no device to put the tone on. Each one must fail the open.
TEST_F(DialogicCASChannelTest, TheRingbackComesFromTheProtocolsCdpFile) {
  const struct {
    const char* what;
    int board;
    unsigned channel;
    const char* staticDevice;
    const char* cdp;  // null: no file
    const char* error;
  } cases[] = {
      {"a file without the ringback", 1, 5, "dxxxB1C3",
       "[tones]\nall tone_t TONE_BUSY = 480,30,620,30,-10,-10,50,5,50,5,1,0\n",
       "Unable to build ringback tone from .cdp file on voice device dxxxB1C3"},
      {"no file", 2, 5, "dxxxB1C4", nullptr, "in order to build tones on device dxxxB1C4"},
      {"no voice device", 1, 6, nullptr, "[tones]\n", "! hVoiceDevice.isNull()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name carries board and slot, so each row has a .cdp file of its own (pdk_1_5, pdk_2_5,
    // pdk_1_6) and cannot pick up that of another row.
    const std::string protocol = std::string("pdk_") + std::to_string(c.board) + "_" + std::to_string(c.channel);
    if (c.cdp != nullptr) writeFile(protocol + ".cdp", c.cdp);
    // The channel is not a pooled one, so the row with no static device reaches the ringback step
    // with nothing to build on.
    ASSERT_TRUE(makeCas(c.board, c.channel, protocol, {}, false, c.staticDevice));
    m_log->clear();
    takeReports();
    EXPECT_FALSE(openCas());
    // Taken once and kept, because taking the reports empties them. Only the last one has to be
    // the failed initialisation.
    const std::vector<int> reports = takeReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), PSTNEvent::eBOARD_CHANNEL_INIT_FAILED);
    EXPECT_EQ(logged(ERROR, c.error), 1u) << ::testing::PrintToString(m_log->messages(ERROR));
  }
}

TEST_F(DialogicCASChannelTest, ALineThatIsNoDigitalTrunkFailsTheOpen) {
  ASSERT_TRUE(makeCas(1, 5));
  // Opened as an analog line, which the board reports as such.
  m_cas->setName(":V_dxxxB5C1");
  EXPECT_FALSE(openCas());
  // The two counts are added: the open may fail with either message, but with one of them and only
  // once.
  EXPECT_EQ(logged(ERROR, "Unsupported network device type: ") + logged(ERROR, "Configuration error: signaling type "
                                                                              "for PSTN  device :V_dxxxB5C1"),
            1u)
      << ::testing::PrintToString(m_log->messages(ERROR));
}

// The voice devices a line without a static one borrows from the pool.
TEST_F(DialogicCASChannelTest, WaitingTakesAnyDeviceAndCallingACasOne) {
  ASSERT_TRUE(openPooled(1, 6));
  // The wait is served by dxxxB1C1, although that device is not marked for CAS. Placing the call
  // then replaces it with dxxxB1C2, the one that is.
  ASSERT_TRUE(m_cas->waitForCall());
  ASSERT_TRUE(m_cas->holdsSignalingDevice());
  EXPECT_STREQ(m_cas->getVoiceDevice()->getName(), "dxxxB1C1");
  EXPECT_EQ(place(), "CALLING");
  ASSERT_TRUE(m_cas->holdsSignalingDevice());
  EXPECT_STREQ(m_cas->getVoiceDevice()->getName(), "dxxxB1C2");
  // Connected, the call needs no device: it goes back to the pool.
  EXPECT_EQ(answerPlaced(), "CONNECTED");
  EXPECT_FALSE(m_cas->holdsSignalingDevice());
}

// Uses up the pool in two steps. First another line's call holds the CAS device and this line's
// call finds none; then this line's wait takes the remaining device and a third line's wait finds
// none.
TEST_F(DialogicCASChannelTest, WithoutAFreeDeviceNeitherWaitNorCallReachesGlobalCall) {
  ASSERT_TRUE(openPooled(1, 6));
  // Another line holds the only CAS device for its call.
  PooledCASChannel other(*m_netIf, DynLibObjPtr<MediaEngine>(), m_manager);
  other.setDirection(PSTNChannel::BIDIR);
  ASSERT_TRUE(other.configure(1, 7, kProtocol, channelKeys()));
  ASSERT_TRUE(open(other));
  ASSERT_TRUE(other.makeCall(leg()));
  EXPECT_STREQ(other.getVoiceDevice()->getName(), "dxxxB1C2");
  mark();
  takeReports();
  // The request is accepted even though no device is free; the refusal comes as a command failure
  // report, and gc_MakeCall is not reached.
  EXPECT_TRUE(m_cas->makeCall(leg()));
  EXPECT_TRUE(calledSinceMark("gc_MakeCall").empty());
  EXPECT_FALSE(m_cas->holdsSignalingDevice());
  EXPECT_EQ(takeReports(), std::vector<int>{PSTNEvent::eBOARD_CMD_FAILURE});
  // The failed call still has to be dropped and its events run before the line is idle and can
  // wait.
  ASSERT_TRUE(m_cas->dropCall());
  runQueued();
  ASSERT_EQ(state(), "IDLE");
  // The last device goes to this line's wait; a third line finds none.
  ASSERT_TRUE(m_cas->waitForCall());
  EXPECT_STREQ(m_cas->getVoiceDevice()->getName(), "dxxxB1C1");
  PooledCASChannel third(*m_netIf, DynLibObjPtr<MediaEngine>(), m_manager);
  third.setDirection(PSTNChannel::BIDIR);
  ASSERT_TRUE(third.configure(1, 8, kProtocol, channelKeys()));
  ASSERT_TRUE(open(third));
  m_log->clear();
  mark();
  // The return value is left unchecked; the logged error and the absence of gc_WaitCall are what
  // count.
  third.waitForCall();
  EXPECT_EQ(logged(ERROR, "Dialogic PSTN CAS channel failed to acquire a voice device to wait for call"), 1u);
  EXPECT_TRUE(calledSinceMark("gc_WaitCall").empty());
  // These channels belong to the test, and TearDown closes only m_cas.
  EXPECT_TRUE(third.close());
  EXPECT_TRUE(other.close());
}

// The wait requested before the call is still outstanding, so dropping must leave the line with a
// voice device. A connected call has given its device back and has to take one again; a call still
// being placed has one already.
TEST_F(DialogicCASChannelTest, ClearingACallTakesADeviceBackForTheWaitOutstanding) {
  for (const bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "DROPPING_CALL" : "CANCELLING_OUTBOUND_CALL");
    ASSERT_TRUE(openPooled(1, 6));
    ASSERT_TRUE(m_cas->waitForCall());
    ASSERT_EQ(place(), "CALLING");
    if (connected) {
      ASSERT_EQ(answerPlaced(), "CONNECTED");
      ASSERT_FALSE(m_cas->holdsSignalingDevice());
    }
    // Counted just before the drop, so that one more afterwards is the drop's own timer.
    const std::size_t timersBefore = m_netIf->timers.m_timers.size();
    ASSERT_TRUE(m_cas->dropCall(ConnectionFailureType(BUSY_CONN_FAILURE)));
    EXPECT_EQ(state(), connected ? "DROPPING_CALL" : "CANCELLING_OUTBOUND_CALL");
    EXPECT_TRUE(m_cas->holdsSignalingDevice());
    // Still timed, as the generic drop.
    ASSERT_EQ(m_netIf->timers.m_timers.size(), timersBefore + 1);
    // The entry with the highest key is taken as the new timer; its delay is 120 seconds.
    EXPECT_EQ(m_netIf->timers.m_delays[m_netIf->timers.m_timers.rbegin()->first], ACE_Time_Value(120));
    const auto drops = calledSinceMark("gc_DropCall");
    ASSERT_EQ(drops.size(), 1u);
    // The busy failure given to dropCall() reaches GlobalCall as cause 17, as in the table of the
    // next test.
    EXPECT_EQ(drops[0].field("cause"), "17");
    // The line is run down to IDLE before the next pass closes it and opens it again.
    while (state() != "IDLE" && runOne()) {
    }
  }
}

// Three failures have a cause of their own: busy 17, no resource 42, invalid number 1. Glare,
// unknown and no answer share 21. The mapping is a static function, so no line is opened.
TEST_F(DialogicCASChannelTest, DropsCarryTheCauseOfTheFailure) {
  const struct {
    ConnectionFailureEnum failure;
    int cause;
  } cases[] = {{BUSY_CONN_FAILURE, 17},   {NO_RESOURCE_CONN_FAILURE, 42}, {INVALID_NUMBER_CONN_FAILURE, 1},
               {GLARE_CONN_FAILURE, 21},  {UNKNOWN_CONN_FAILURE, 21},     {NO_ANSWER_CONN_FAILURE, 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    EXPECT_EQ(Dialogic::CASChannel::dropCauseOf(ConnectionFailureType(c.failure)), c.cause);
  }
}

TEST_F(DialogicCASChannelTest, CallProgressAnalysisOnDm3IsSwitchedOnlyWhenACallWantsTheOtherSetting) {
  ASSERT_TRUE(openPooled(1, 6));
  mark();
  const ParameterTrie withCpa = leg({{kCasCpaKey, "true"}});
  // The same setup twice: the first switches detection on, the second finds it on already. So
  // there is one gc_SetParm for two setups, while the INFO line appears for each.
  for (int call = 0; call < 2; ++call) {
    const Fallible<GC_MAKECALL_BLK*> block = m_cas->gcMakeCallSetup(withCpa);
    ASSERT_TRUE(block.valid());
    EXPECT_EQ(block.getValue(), nullptr);  // no make-call parameters: the protocol's defaults
  }
  auto settings = calledSinceMark("gc_SetParm");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0].field("mediadetect"), "1");
  EXPECT_TRUE(m_cas->isMediaDetectionEnabled());
  EXPECT_EQ(logged(INFO, "Initiating call with CPA activated"), 2u);
  // Refused, the old setting stays.
  qsim::dlg::fail("gc_SetParm", qsim::dlg::Fault{.error = EGC_UNSUPPORTED});
  m_log->clear();
  mark();
  // This leg wants detection off, so a second gc_SetParm is tried and meets the fault. The setup
  // still succeeds, so the call could go ahead.
  ASSERT_TRUE(m_cas->gcMakeCallSetup(leg()).valid());
  EXPECT_EQ(logged(ERROR, "Failed to set GCPR_MEDIADETECT to 0 on linedev " + std::to_string(m_cas->getLineDev()) +
                              ".  Call Progress Analysis only supported on DM/V boards"),
            1u);
  // The flag follows what the board accepted, not what the leg asked for. If it changed here, the
  // next setup would wrongly take the switch as done.
  EXPECT_TRUE(m_cas->isMediaDetectionEnabled());
}

TEST_F(DialogicCASChannelTest, SpringwareBlocksAskThePdkProtocolForMediaDetection) {
  // Not a PDK protocol: the block as it was, whatever the leg wants.
  writeFile("us_mf_io.cdp", "[tones]\nall tone_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,1,0\n");
  // A protocol of its own name needs its own ringback file, written just above, or the open would
  // fail.
  ASSERT_TRUE(makeStatic(3, 5, "dxxxB3C1", "us_mf_io"));
  ASSERT_TRUE(openCas());
  GC_MAKECALL_BLK* const before = m_cas->gcMakeCallSetup(leg()).getValue();
  ASSERT_NE(before, nullptr);
  // The same block comes back, untouched by the analysis key: its cclib stays null and detection
  // stays off.
  EXPECT_EQ(m_cas->gcMakeCallSetup(leg({{kCasCpaKey, "true"}})).getValue(), before);
  EXPECT_FALSE(m_cas->isMediaDetectionEnabled());
  EXPECT_EQ(before->cclib, nullptr);

  // This destroys the first channel, so the earlier block pointer must not be used from here on.
  ASSERT_TRUE(makeStatic(3, 6, "dxxxB3C2"));
  ASSERT_TRUE(openCas());
  GC_MAKECALL_BLK* block = m_cas->gcMakeCallSetup(leg({{kCasCpaKey, "true"}})).getValue();
  ASSERT_NE(block, nullptr);
  ASSERT_NE(block->cclib, nullptr);
  std::uint32_t flags = 0;
  // The flags are read as the first four bytes of the protocol's block, copied out so that no type
  // has to be assumed for cclib.
  std::memcpy(&flags, block->cclib, sizeof flags);
  EXPECT_EQ(flags, static_cast<std::uint32_t>(MEDIA_TYPE_DETECT));
  EXPECT_TRUE(m_cas->isMediaDetectionEnabled());
  block = m_cas->gcMakeCallSetup(leg()).getValue();
  ASSERT_NE(block, nullptr);
  // The setting does not carry over: a leg without analysis takes the protocol's block off again,
  // so each call gets what its own leg asks for.
  EXPECT_EQ(block->cclib, nullptr);
  EXPECT_FALSE(m_cas->isMediaDetectionEnabled());
  // The board receives the protocol's block with the call.
  mark();
  EXPECT_EQ(place({{kCasCpaKey, "true"}}), "CALLING");
  const auto calls = calledSinceMark("gc_MakeCall");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].field("cclib.flags"), std::to_string(MEDIA_TYPE_DETECT));
}

// The calling number of each call: the leg's, or none rather than the
// previous caller's, whether the board keeps a number on the line or not.
TEST_F(DialogicCASChannelTest, EachCallPresentsItsOwnCallingNumberOrNone) {
  // Each pass has a slot of its own, and the simulator's behaviour is set before that line opens.
  for (const bool persists : {true, false}) {
    SCOPED_TRACE(persists ? "the line keeps its number" : "a number serves one call");
    qsim::dlg::setCallingNumPersists(persists);
    ASSERT_TRUE(openPooled(1, persists ? 6 : 7));
    const qsim::dlg::Line far = qsim::dlg::Line::at(m_cas->getDisplayName());
    std::vector<std::string> presented;
    // The order of the legs is the point: the call without a number comes second, when the line
    // could still hold 5550001 from the first.
    for (const Keys& keys : {Keys{{"pstn.out.ani", "5550001"}}, Keys{}}) {
      ASSERT_EQ(place(keys), "CALLING");
      const auto numbers = calledSinceMark("gc_SetCallingNum");
      // One call of gc_SetCallingNum for each placed call, also for the leg with no number: an
      // empty one has to be set, or a line that keeps its number would present the previous
      // caller's.
      ASSERT_EQ(numbers.size(), 1u);
      // Read straight after placing the call and before the drop, which could add messages of its
      // own at the far end.
      presented.push_back(far.messages().back().calling);
      ASSERT_TRUE(m_cas->dropCall());
      while (state() != "IDLE" && runOne()) {
      }
    }
    EXPECT_EQ(presented, (std::vector<std::string>{"5550001", ""}));
  }
}
TEST_F(DialogicCASChannelTest, AHangUpBeforeTheAnswerCompletesEndsTheCall) {
  ASSERT_TRUE(openPooled(1, 6));
  ASSERT_TRUE(m_cas->waitForCall());
  std::string why;
  // A result of 0 means the offer was not made; the reason is then in why. The address must name
  // the slot opened above, channel 6 of board 1.
  ASSERT_NE(qsim::dlg::Line::at("B1-T6").offer(qsim::dlg::Offer{.ani = "5550100", .dnis = "100"}, &why), 0) << why;
  ASSERT_TRUE(runUntil([&] { return state() == "CALL_OFFERED"; })) << state();
  // The base's helper takes over once the call is offered and not yet answered. It gets the line
  // under both its names, the display name and the device name.
  hangUpBeforeTheAnswerCompletes("B1-T6", "dtiB1T6");
}

}  // namespace
}  // namespace Quorvel
