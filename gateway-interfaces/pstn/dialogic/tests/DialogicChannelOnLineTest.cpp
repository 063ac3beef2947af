// The channel on a simulated line: board events through the test board
// loop, the close that always closes the line, and the signalling voice
// device attached and routed against the simulation's listen matrix.
#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/dt.h>
#include <dlgsim/dx.h>
#include <dlgsim/farend.h>
#include <dlgsim/gc.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/TempDir.h>

#include "DialogicEvent.h"
#include "DialogicLineTest.h"
#include "DialogicMediaDeviceFactory.h"
#include "DialogicRoutableVoiceDeviceImpl.h"
#include "DialogicTestBoardLoop.h"
#include "DialogicTestChannel.h"

namespace Quorvel {
namespace {

using Dialogic::SignalingDevChannelImpl;
using Testing::LogCapture;

// One ISDN line "B1-T1" (network slot 0) and the voice device "dxxxB1C1"
// (slot 100) in the manager's pool.
class DialogicChannelOnLineTest : public ::testing::Test {
protected:
  void SetUp() override {
    Testing::openIsdnLineWithVoiceBoard(m_line);
    // A fatal assertion inside the helper returns from the helper alone, so without this test
    // SetUp would go on with a line that may not be open.
    if (HasFatalFailure()) return;
    int network = 0;
    ASSERT_EQ(gc_GetNetworkH(m_line, &network), 0);
    m_log = std::make_unique<LogCapture>("quorvel", TRACE);
    auto* managerConfig = new ParameterHashMap;
    managerConfig->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
    managerConfig->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "none");
    managerConfig->setIntParameter("quorvel.media.inmemory.readFrameSize", 160);
    managerConfig->setIntParameter("quorvel.media.inmemory.writeFrameSize", 160);
    ASSERT_TRUE(m_manager->configure(TSHandle<ROConfiguration>(managerConfig)));
    m_channel = std::make_unique<Testing::TestDialogicChannel>(m_netIf, m_manager);
    m_channel->setName("B1-T1");
    m_channel->setDisplayName("B1-T1");
    // The line was opened by the helper, so the channel is handed the line and network handles
    // instead of opening them itself.
    m_channel->adoptLine(m_line, network, 0L);
    ASSERT_TRUE(m_channel->configure(Testing::channelConfig()));
    // The manager has to be told of the line before it gives out signalling devices for it;
    // without this an acquire ends in an error.
    ASSERT_TRUE(m_manager->notifyChannelOpen(*m_channel));
  }

  void TearDown() override {
    if (m_channel->isLineOpen()) EXPECT_TRUE(closeChannel());
    // The channel goes before the manager it was built with, and the log capture outlasts both, so
    // it still receives what they write while being destroyed.
    m_channel.reset();
    m_manager = {};
    m_log.reset();
    gc_Stop();
    EXPECT_EQ(qsim::dlg::counters().linesLeftOpen, 0u);
    qsim::dlg::reset();
    EXPECT_EQ(qsim::dlg::counters().handles, 0u);
  }

  bool closeChannel() { return m_channel->close(); }

  // Puts a voice device that serves ISDN signalling into the manager's pool. A failed assertion
  // here returns from this helper alone; the calling test carries on and fails at its own acquire.
  void pool(const char* name) {
    DialogicMediaDeviceFactory factory;
    MediaDeviceHandle handle(CountedObjPtr<DialogicMediaDevice, TSReferenceCount>(factory.getDevice(name)));
    auto* routable = dynamic_cast<DialogicRoutableVoiceDeviceImpl*>(handle.get());
    ASSERT_NE(routable, nullptr);
    routable->setSupportedSignalingTypes(std::list<int>{PSTN::ISDN_SIGNALING});
    ASSERT_TRUE(m_manager->insertMediaDeviceInPool(handle));
  }

  // The time slot the device hears, or nullopt when it hears none. With the network on slot 0 and
  // the voice device on slot 100, "dxxxB1C1" hearing 0 and "dtiB1T1" hearing 100 together mean
  // full duplex.
  static std::optional<long> listening(const char* device) { return qsim::dlg::device(device).listening(); }
  // Counts since the log was last cleared, so a test that wants the calls of one step clears the
  // log just before it.
  std::size_t apiLines(const char* call) const { return Testing::countLinesWith(m_log->messages(DEBUG), call); }

  LINEDEV m_line = 0;
  Testing::RecordingChannelNetIf m_netIf;
  Dialogic::ChannelImplBase::DeviceManagerPtr m_manager{new DialogicDeviceManager(Testing::idleNetIf())};
  std::unique_ptr<LogCapture> m_log;
  std::unique_ptr<Testing::TestDialogicChannel> m_channel;
};

TEST_F(DialogicChannelOnLineTest, AlarmsReachNoStateAndOnlyB8zsIsWarned) {
  // Alarm notification is switched on so that a span alarm also arrives as an event of its own,
  // ahead of the blocked or unblocked event.
  ASSERT_EQ(gc_SetAlarmNotifyAll(m_line, 0, ALARM_NOTIFY), 0);
  const struct {
    const char* what;
    int result;
    std::size_t warnings;
  } cases[] = {{"B8ZS coding", 0x518, 1}, {"another result", -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases run on the same channel, so it is restarted and then the recorded events and the
    // log are emptied; otherwise the second case would count the first one's warning.
    ASSERT_TRUE(m_channel->restart());
    auto& initial = m_channel->initial();
    initial.seen.clear();
    initial.blockPendingSeen.clear();
    m_log->clear();
    ASSERT_TRUE(qsim::dlg::spanAlarm("dtiB1", true, c.result));
    Testing::DialogicTestBoardLoop loop;
    const auto handOn = [&](const DialogicBoardSpecificEvent& e) { EXPECT_TRUE(m_channel->processEvent(e)); };
    ASSERT_TRUE(loop.runOne(handOn));   // GCEV_ALARM
    ASSERT_TRUE(loop.runOne(handOn));   // GCEV_BLOCKED
    // Two events were handed on but the state saw one: the channel deals with the alarm itself and
    // passes on the block.
    EXPECT_EQ(initial.seen, std::vector<std::string>{"board:" + std::to_string(GCEV_BLOCKED)});
    // The flag was already set when the state was given the event, so a state may rely on it while
    // handling the block.
    EXPECT_EQ(initial.blockPendingSeen, std::vector<bool>{true});
    EXPECT_EQ(Testing::countLinesWith(m_log->messages(WARN),
                        "B8ZS T1 encoding detected but not expected: default encoding is AMI on Springware boards"),
              c.warnings);
    // Clearing the alarm unblocks the line again, which both checks the pending flag's way back
    // and leaves the line usable for the next case.
    ASSERT_TRUE(qsim::dlg::spanAlarm("dtiB1", false));
    ASSERT_TRUE(loop.runOne(handOn));   // GCEV_ALARM
    ASSERT_TRUE(loop.runOne(handOn));   // GCEV_UNBLOCKED
    EXPECT_FALSE(m_channel->isBlockPending());
  }
}

TEST_F(DialogicChannelOnLineTest, CloseClosesTheLineAndGivesTheDeviceBackWhenNoStateDid) {
  pool("dxxxB1C1");
  // Moves the channel out of INITIAL, so that finding it in INITIAL after the close shows that
  // close itself put it back.
  m_channel->initial().next = "IDLE";
  ASSERT_TRUE(m_channel->initialize());
  ASSERT_TRUE(m_channel->acquireSignalingVoiceDevice(false));
  EXPECT_TRUE(m_channel->close());
  EXPECT_FALSE(m_channel->isLineOpen());
  EXPECT_STREQ(m_channel->getCurrentStateName(), "INITIAL");
  EXPECT_EQ(m_channel->getEventQueueSize(), 0u);
  EXPECT_FALSE(m_channel->holdsSignalingDevice());
  EXPECT_EQ(listening("dxxxB1C1"), std::nullopt);
  EXPECT_EQ(listening("dtiB1T1"), std::nullopt);
  MediaDeviceHandle device;
  bool cas = false;
  // Asks the manager directly, past the channel: the failure is about the unknown line, since the
  // device was given back to the pool by the close.
  EXPECT_EQ(m_manager->acquireSignalingDevice(m_line, false, device, cas), DialogicDeviceManager::ACQUIRE_FAILURE)
      << "the manager no longer knows the line";
  // One gc_Close in the whole test. TearDown sees the line closed and does not call close again.
  EXPECT_EQ(Testing::countLinesWith(m_log->messages(DEBUG), "gc_Close("), 1u);
}

TEST_F(DialogicChannelOnLineTest, TheFirstPooledDeviceIsAttachedAndRouted) {
  pool("dxxxB1C1");
  // With no static name set and no voice resource on the line there is nothing to take, yet the
  // answer is true and no route is made.
  ASSERT_TRUE(m_channel->acquireStaticOrFixedMediaDeviceIfNeeded(false));
  EXPECT_EQ(m_channel->getTopology(), SignalingDevChannelImpl::NOT_ROUTED);
  ASSERT_TRUE(m_channel->acquireSignalingVoiceDevice(false));
  EXPECT_EQ(apiLines("gc_AttachResource("), 1u);
  EXPECT_EQ(listening("dxxxB1C1"), 0);
  EXPECT_EQ(listening("dtiB1T1"), 100);
  EXPECT_TRUE(m_channel->releaseSignalingDevice());
  EXPECT_EQ(listening("dxxxB1C1"), std::nullopt);
  EXPECT_EQ(listening("dtiB1T1"), std::nullopt);
  EXPECT_EQ(m_channel->getTopology(), SignalingDevChannelImpl::NOT_ROUTED);
  ASSERT_TRUE(m_channel->acquireSignalingVoiceDevice(false));
  // The log is not cleared between the two acquires, so 2 means one attach for each: a released
  // device is attached afresh, not remembered.
  EXPECT_EQ(apiLines("gc_AttachResource("), 2u);
  EXPECT_EQ(listening("dxxxB1C1"), 0);
  EXPECT_EQ(listening("dtiB1T1"), 100);
}

TEST_F(DialogicChannelOnLineTest, TopologyChanges) {
  using T = SignalingDevChannelImpl::Topology;
  // Each row gives the routing calls needed to get from one topology to another. Full duplex
  // already contains voice to network, so that request costs nothing and the topology stays full
  // duplex; going from voice to network to the opposite direction takes one route and one unroute.
  const struct {
    const char* what;
    T from;
    T to;
    std::size_t routes;
    std::size_t unroutes;
    T result;
    std::optional<long> voiceHears;
    std::optional<long> networkHears;
  } cases[] = {
      {"full duplex, voice to network", T::FULL_DUPLEX, T::VOICE_TO_NETWORK, 0, 0, T::FULL_DUPLEX, 0, 100},
      {"full duplex, network to voice", T::FULL_DUPLEX, T::NETWORK_TO_VOICE, 0, 1, T::NETWORK_TO_VOICE, 0,
       std::nullopt},
      {"voice to network, network to voice", T::VOICE_TO_NETWORK, T::NETWORK_TO_VOICE, 1, 1, T::NETWORK_TO_VOICE, 0,
       std::nullopt},
      {"network to voice, full duplex", T::NETWORK_TO_VOICE, T::FULL_DUPLEX, 1, 0, T::FULL_DUPLEX, 0, 100},
      {"not routed, voice to network", T::NOT_ROUTED, T::VOICE_TO_NETWORK, 1, 0, T::VOICE_TO_NETWORK, std::nullopt,
       100},
  };
  pool("dxxxB1C1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // NOT_ROUTED is reached by taking the device in full duplex and then detaching it, which
    // leaves the channel without routes before the step under test.
    if (c.from == T::NOT_ROUTED) {
      ASSERT_TRUE(m_channel->acquireSignalingDevice(false, T::FULL_DUPLEX));
      ASSERT_TRUE(m_channel->detachSignalingDeviceFromNetwork());
    } else {
      ASSERT_TRUE(m_channel->acquireSignalingDevice(false, c.from));
    }
    ASSERT_EQ(m_channel->getTopology(), c.from);
    // Drops the routing calls made while preparing the starting topology, so the counts below
    // belong to the change alone.
    m_log->clear();
    EXPECT_TRUE(m_channel->acquireSignalingDevice(false, c.to));
    EXPECT_EQ(apiLines("nr_scroute("), c.routes);
    EXPECT_EQ(apiLines("nr_scunroute("), c.unroutes);
    EXPECT_EQ(m_channel->getTopology(), c.result);
    EXPECT_EQ(listening("dxxxB1C1"), c.voiceHears);
    EXPECT_EQ(listening("dtiB1T1"), c.networkHears);
    // The pool has a single device, so it must come back with no routes left before the next row
    // can start from its own topology.
    EXPECT_TRUE(m_channel->releaseSignalingDevice());
    EXPECT_EQ(listening("dxxxB1C1"), std::nullopt);
    EXPECT_EQ(listening("dtiB1T1"), std::nullopt);
  }
}

TEST_F(DialogicChannelOnLineTest, DetachingWhenNotRoutedRoutesNothing) {
  pool("dxxxB1C1");
  ASSERT_TRUE(m_channel->acquireSignalingVoiceDevice(false));
  ASSERT_TRUE(m_channel->detachSignalingDeviceFromNetwork());
  m_log->clear();
  // The second detach succeeds without touching the board: the channel goes by its NOT_ROUTED
  // topology, logs that nothing was done and makes neither a detach nor an unroute call.
  EXPECT_TRUE(m_channel->detachSignalingDeviceFromNetwork());
  EXPECT_EQ(apiLines("nr_scunroute("), 0u);
  EXPECT_EQ(apiLines("gc_Detach("), 0u);
  EXPECT_EQ(apiLines("Already detached : no dettachement was done"), 1u);
  EXPECT_TRUE(m_channel->releaseSignalingDevice());
}

TEST_F(DialogicChannelOnLineTest, AnEmptyPoolIsWarnedOnThePoolingLogger) {
  EXPECT_FALSE(m_channel->acquireSignalingVoiceDevice(false));
  const auto events = m_log->events();
  std::size_t warned = 0;
  for (const auto& e : events) {
    // The assignment binds last, so the whole conjunction is added as 0 or 1. Logger, level and
    // the start of the text must all match, as the same text on another logger would not count.
    warned += e.logger == "quorvel.pstn.dialogic.voice_devices_pooling" && e.level == WARN &&
              e.message.rfind("No more compatible voice devices available for signaling on channel B1-T1.", 0) == 0;
  }
  EXPECT_EQ(warned, 1u);
  EXPECT_EQ(Testing::countLinesWith(m_log->messages(DEBUG), "acquireVoiceDevice returned a null handle"), 1u);
}

}  // namespace
}  // namespace Quorvel

namespace Quorvel {
namespace {

TEST_F(DialogicChannelOnLineTest, EmulatedStaticRoutingHoldsTheDeviceFromOpenToClose) {
  m_channel->setStaticVoiceDevName("dxxxB1C1", true);
  // No pool() call comes before this: the device is found by the name set above, and it is both
  // taken and routed here.
  ASSERT_TRUE(m_channel->acquireStaticOrFixedMediaDeviceIfNeeded(false));
  EXPECT_TRUE(m_channel->holdsSignalingDevice());
  EXPECT_EQ(m_channel->getTopology(), SignalingDevChannelImpl::FULL_DUPLEX);
  EXPECT_EQ(listening("dxxxB1C1"), 0);
  EXPECT_EQ(listening("dtiB1T1"), 100);
  // Its tasks borrow it without attaching it, and give nothing back.
  ASSERT_TRUE(m_channel->acquireSignalingVoiceDevice(true));
  EXPECT_TRUE(m_channel->releaseSignalingDevice());
  // A task's release takes back the direction towards the network but leaves the voice device
  // listening to the line, and the channel keeps the device.
  EXPECT_EQ(m_channel->getTopology(), SignalingDevChannelImpl::NETWORK_TO_VOICE);
  EXPECT_TRUE(m_channel->holdsSignalingDevice());
  EXPECT_EQ(apiLines("gc_AttachResource("), 0u);
  EXPECT_EQ(apiLines("gc_Detach("), 0u);
  // One route since SetUp: the task's acquire found full duplex already in place, even though it
  // asked with the CAS flag set.
  EXPECT_EQ(apiLines("nr_scroute("), 1u);
  m_channel->releaseStaticOrFixedMediaDevice();
  EXPECT_FALSE(m_channel->holdsSignalingDevice());
  EXPECT_EQ(listening("dxxxB1C1"), std::nullopt);
}

TEST_F(DialogicChannelOnLineTest, ACasRequestReplacesADeviceHeldWithoutIt) {
  pool("dxxxB1C1");
  ASSERT_TRUE(m_channel->acquireSignalingDevice(false, SignalingDevChannelImpl::FULL_DUPLEX));
  m_log->clear();
  // Held without the request: reused when it is not asked for.
  ASSERT_TRUE(m_channel->acquireSignalingDevice(false, SignalingDevChannelImpl::FULL_DUPLEX));
  EXPECT_EQ(apiLines("gc_Detach("), 0u);
  // The held device was taken without the CAS request, so it is detached, unrouted and acquired
  // anew. The pool has just this one device, so it has to be given back before the new one is
  // asked for.
  EXPECT_TRUE(m_channel->acquireSignalingDevice(true, SignalingDevChannelImpl::FULL_DUPLEX));
  EXPECT_EQ(apiLines("gc_Detach("), 1u);
  EXPECT_EQ(apiLines("nr_scunroute("), 1u);
  EXPECT_EQ(apiLines("gc_AttachResource("), 1u);
  EXPECT_EQ(listening("dxxxB1C1"), 0);
  EXPECT_EQ(listening("dtiB1T1"), 100);
  EXPECT_TRUE(m_channel->releaseSignalingDevice());
}

TEST_F(DialogicChannelOnLineTest, ADetachInAnInvalidStateCountsAsDone) {
  pool("dxxxB1C1");
  ASSERT_TRUE(m_channel->acquireSignalingVoiceDevice(false));
  // Someone else detached it behind the channel's back.
  ASSERT_EQ(gc_Detach(m_line, static_cast<int>(m_channel->getVoiceDevice()->getHandle()), EV_SYNC), 0);
  m_log->clear();
  // gc_Detach fails because the device is no longer attached. The channel logs this and answers
  // true, but leaves its topology and routes as they were.
  EXPECT_TRUE(m_channel->detachSignalingDeviceFromNetwork());
  EXPECT_EQ(Testing::countLinesWith(m_log->messages(DEBUG), "SignalingDevChannelImpl::detachVoiceDeviceFromNetwork - Invalid state "
                                              "while calling gc_Detach on line device "),
            1u);
  EXPECT_EQ(apiLines("nr_scunroute("), 0u);
  EXPECT_EQ(m_channel->getTopology(), SignalingDevChannelImpl::FULL_DUPLEX);
  EXPECT_EQ(listening("dxxxB1C1"), 0);
  // The routes are undone by the release, with no second gc_Detach.
  EXPECT_TRUE(m_channel->releaseSignalingDevice());
  EXPECT_EQ(listening("dxxxB1C1"), std::nullopt);
  // The single line is the refused call made by the channel after the log was cleared; the release
  // added none.
  EXPECT_EQ(apiLines("gc_Detach("), 1u);
}

TEST_F(DialogicChannelOnLineTest, AFailedDetachStillGivesTheDeviceBackAndAnswersFalse) {
  pool("dxxxB1C1");
  ASSERT_TRUE(m_channel->acquireSignalingVoiceDevice(false));
  // Makes the board refuse the detach with an error other than the invalid state, which the
  // channel does not treat as done.
  qsim::dlg::fail("gc_Detach", qsim::dlg::Fault{.error = EGC_UNSUPPORTED});
  EXPECT_FALSE(m_channel->releaseSignalingDevice());
  // The false answer reports the failed detach and nothing more: the channel has let go of its
  // handle all the same, so a caller must not try to use the device afterwards.
  EXPECT_TRUE(m_channel->getVoiceDevice().isNull());
  // The pool's only device is free again.
  MediaDeviceHandle again;
  // Starts as true so that the false checked below must have been written by the manager.
  bool cas = true;
  EXPECT_EQ(m_manager->acquireSignalingDevice(m_line, false, again, cas), 0);
  ASSERT_FALSE(again.isNull());
  EXPECT_FALSE(cas);
}

TEST_F(DialogicChannelOnLineTest, ADeviceManagerErrorIsLogged) {
  // Makes the manager forget the line while the channel still has it open, which turns the acquire
  // into an error rather than an empty pool.
  m_manager->notifyChannelClose(m_line, "B1-T1");
  m_log->clear();
  EXPECT_FALSE(m_channel->acquireSignalingVoiceDevice(false));
  EXPECT_EQ(Testing::countLinesWith(m_log->messages(ERROR), "DialogicBoardChannel::associateWithVoiceDeviceIfNeededForState():Error "
                                              "acquiring media device for line device" +
                                                  std::to_string(m_line) + " ( 1 )"),
            1u);
  // Restores the registration that SetUp made, before TearDown closes the channel.
  EXPECT_TRUE(m_manager->notifyChannelOpen(*m_channel));
}

}  // namespace
}  // namespace Quorvel

namespace Quorvel {
namespace {

TEST_F(DialogicChannelOnLineTest, AToneDetectorOnTheStaticDeviceStarts) {
  Testing::TempDir dir;
  const std::string tones = dir.file("tones.conf");
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before the manager is configured with its name.
  std::ofstream(tones) << "301 = 900,10,0,0,0,0,0,0,0,0,1,0 DISCONNECT_TONE\n";
  auto* config = new ParameterHashMap;
  config->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
  config->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "none");
  config->setStringParameter("quorvel.pstn.dialogic.GTDConfigFilename", tones.c_str());
  config->setIntParameter("quorvel.media.inmemory.readFrameSize", 160);
  config->setIntParameter("quorvel.media.inmemory.writeFrameSize", 160);
  // The manager was configured in SetUp already; the same keys are given again together with the
  // tone file, as this configuration is a new map.
  ASSERT_TRUE(m_manager->configure(TSHandle<ROConfiguration>(config)));
  m_channel->setStaticVoiceDevName("dxxxB1C1", true);
  ASSERT_TRUE(m_channel->acquireStaticOrFixedMediaDeviceIfNeeded(false));
  DialogicToneDetectorHandle detector;
  // The detector is bound to the handle of a voice device, so the static device has to be held
  // first.
  EXPECT_TRUE(m_channel->acquireToneDetector(m_channel->getVoiceDevice()->getHandle(), detector));
  ASSERT_FALSE(detector.isNull());
  EXPECT_EQ(Testing::countLinesWith(m_log->messages(DEBUG),
                                    "ChannelImplBase::acquireToneDetector : successfully acquired a tone detector"),
            1u);
  // Detection is stopped while the channel still holds the device, ahead of the close in TearDown.
  EXPECT_TRUE(detector->stopToneDetection());
}

// A line with a voice resource of its own: the device is the line's, wired
// to it, and never attached or routed.
TEST_F(DialogicChannelOnLineTest, AFixedDeviceIsNeitherAttachedNorRouted) {
  LINEDEV line = 0;
  ASSERT_EQ(gc_OpenEx(&line, ":N_dtiB1T2:V_dxxxB1C2:P_ISDN", EV_ASYNC, const_cast<char*>("B1-T2")), 0);
  Testing::DialogicTestBoardLoop loop;
  // The open is asynchronous, so two events are taken off the queue before the line is used. They
  // are not handed to a channel, since none exists for this line yet.
  ASSERT_NE(loop.next(), nullptr);
  ASSERT_NE(loop.next(), nullptr);
  int network = 0;
  ASSERT_EQ(gc_GetNetworkH(line, &network), 0);
  // A second channel beside the fixture's own, sharing its network interface and manager. TearDown
  // does not know of it, so the test has to close it itself.
  Testing::TestDialogicChannel channel(m_netIf, m_manager);
  channel.setName("B1-T2");
  channel.adoptLine(line, network, 1L);
  ASSERT_TRUE(channel.configure(Testing::channelConfig()));
  ASSERT_TRUE(m_manager->notifyChannelOpen(channel));
  // Cleared after the opening, so the four zero counts below cover the acquire and release of the
  // fixed device.
  m_log->clear();
  ASSERT_TRUE(channel.acquireStaticOrFixedMediaDeviceIfNeeded(false));
  EXPECT_TRUE(channel.holdsSignalingDevice());
  EXPECT_TRUE(channel.acquireSignalingVoiceDevice(false));
  EXPECT_TRUE(channel.releaseSignalingDevice());
  // As with a static device, the release ends in network to voice; here the topology is
  // bookkeeping alone, since no routing call was made.
  EXPECT_EQ(channel.getTopology(), SignalingDevChannelImpl::NETWORK_TO_VOICE);
  EXPECT_EQ(apiLines("gc_AttachResource("), 0u);
  EXPECT_EQ(apiLines("gc_Detach("), 0u);
  EXPECT_EQ(apiLines("nr_scroute("), 0u);
  EXPECT_EQ(apiLines("nr_scunroute("), 0u);
  // Closes the second line before TearDown, which expects no line left open.
  EXPECT_TRUE(channel.close());
  EXPECT_FALSE(channel.isLineOpen());
}

}  // namespace
}  // namespace Quorvel
