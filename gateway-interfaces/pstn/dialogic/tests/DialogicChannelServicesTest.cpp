// What the channel does for its call beyond the machine: the time-slot
// recording of the line, the tone detector of the connected call and the
// media endpoint that knows its line.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/TempDir.h>
#include <quorvel/MediaEndpointConfig>

#include "DialogicChannelImplBaseEndpoint.h"
#include "DialogicTestChannel.h"
#include "DialogicToneDetector.h"
#include "OAMServiceSupport.h"

namespace Quorvel {
namespace {

using Testing::LogCapture;
using Testing::RecordingChannelNetIf;
using Testing::TestDialogicChannel;

// Each row drives one whole call and compares what reached the recorder with what was logged. A
// configured line with slot 5 gives a start and a stop that both name slot 5; a configured line
// without a slot gives no request and one warning; a line not configured for recording gives
// neither, although it has a slot.
TEST(DialogicChannelRecording, TheLineIsRecordedForTheCallWhenItHasASlot) {
  Testing::StandInRecorder recorder;
  ParameterHashMap netIfConfig;
  netIfConfig.setStringParameter("quorvel.tsrecorder.client.webServiceURL", recorder.url().c_str());
  netIfConfig.setStringParameter("quorvel.tsrecorder.client.outputDirectory", "/rec");
  // With the date and time part off, the path depends only on the directory, the call id and a
  // fixed suffix, so the exact string /rec/call-1-pstn-in.vox can be expected.
  netIfConfig.setBoolParameter("quorvel.tsrecorder.client.outputDirectory.dateTime", false);
  const struct {
    const char* what;
    bool record;
    // An empty value means the line has no time slot, which differs from slot 0.
    Fallible<long> slot;
    std::vector<std::string> received;
    std::size_t warnings;
  } cases[] = {
      {"recorded", true, 5L, {"start-record 5 /rec/call-1-pstn-in.vox", "stop-record 5"}, 0},
      {"no slot", true, {}, {}, 1},
      {"not configured", false, 5L, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingChannelNetIf netIf(netIfConfig);
    TestDialogicChannel channel(
        netIf, Dialogic::ChannelImplBase::DeviceManagerPtr(new DialogicDeviceManager(Testing::idleNetIf())));
    channel.adoptLine(12, 3, c.slot);
    ASSERT_TRUE(channel.configure(Testing::channelConfig(false, false, c.record)));
    // The capture starts after configure, so the count covers only warnings logged during the call
    // itself.
    LogCapture log("quorvel.pstn.dialogic", WARN);
    // One recorder serves all rows and its list keeps growing. The first row leaves two requests,
    // so the second starts at 2 and compares only what follows.
    const std::size_t before = recorder.received().size();
    channel.callStart("call-1");
    channel.callEnd();
    const std::vector<std::string> all = recorder.received();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.received);
    EXPECT_EQ(Testing::countLinesWith(log.messages(WARN), "Cannot record pstn out audio of that Dialogic board model "
                                                "(quorvel.tsrecorder.client.record.pstn.in parameter)."),
              c.warnings);
  }
}

// Answers the tone detector requests as the test says.
class ToneDetectorManager : public DialogicDeviceManager {
public:
  ToneDetectorManager() : DialogicDeviceManager(Testing::idleNetIf()) {}
  // Notes which line the channel asked for, then hands out the preset detector and result. The
  // detector is assigned whatever the result is, so the caller has to go by both.
  int acquireToneDetectorForSignaling(const ROConfiguration& config, const ToneTypeSet& toneTypes,
                                      DialogicToneDetectorHandle& out) override {
    config.getIntParameter("Line Dev", askedLine);
    out = detector;
    return result;
  }
  int result = ACQUIRE_SUCCESS;
  DialogicToneDetectorHandle detector;
  // Stays -1 until a request carries a line, which lets a test tell that the manager was never
  // asked.
  int askedLine = -1;
};

// The first two rows must end before the manager is asked; the others get as far as its answer,
// and the last even gets a detector that then fails to start. Whatever the cause, the call returns
// false, the handle is null and exactly one line is logged at the row's level.
TEST(DialogicChannelToneDetector, EachFailureIsLoggedAndLeavesNoDetector) {
  Testing::TempDir dir;
  const std::string tones = dir.file("tones.conf");
  std::ofstream(tones) << "301 = 900,10,0,0,0,0,0,0,0,0,1,0 DISCONNECT_TONE\n";
  const auto managerConfig = [&](bool withTones) {
    auto* config = new ParameterHashMap;
    config->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
    config->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "none");
    // Leaving this key out is what makes the row without tone definitions.
    if (withTones) config->setStringParameter("quorvel.pstn.dialogic.GTDConfigFilename", tones.c_str());
    return TSHandle<ROConfiguration>(config);
  };
  const struct {
    const char* what;
    bool tones;
    bool staticDevice;  // the line has a voice device of its own
    // What the manager returns: 1 is logged as an error, 2 as no resource left, and 0 lets the
    // channel go on to start the detector.
    int result;
    bool detector;   // a detector with no voice device: it will not start
    LogLevel level;
    const char* line;
  } cases[] = {
      {"no tone definitions", false, true, 0, false, DEBUG, "file-defined GTD is not in use."},
      // A line served from the pool is not asked for: the manager would
      // raise an assertion on every connected call.
      {"no voice device of its own", true, false, 0, false, DEBUG,
       "no static or fixed voice device to detect tones on."},
      {"manager error", true, true, 1, false, ERROR, "error acquiring a tone detector"},
      {"none left", true, true, 2, false, ERROR, "failed to acquire a tone detector : no resource left"},
      {"will not start", true, true, 0, true, ERROR, "failed to start tone detection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The raw pointer is kept beside the channel's DeviceManagerPtr so that the row can preset the
    // answer and read askedLine afterwards; use it only while the channel is in scope.
    auto* manager = new ToneDetectorManager;
    ASSERT_TRUE(manager->configure(managerConfig(c.tones)));
    manager->result = c.result;
    if (c.detector) {
      manager->detector =
          DialogicToneDetectorHandle(CountedObjPtr<DialogicToneDetector, TSReferenceCount>(new DialogicToneDetector));
    }
    RecordingChannelNetIf netIf;
    TestDialogicChannel channel(netIf, Dialogic::ChannelImplBase::DeviceManagerPtr(manager));
    channel.adoptLine(12, 3, 0L);
    if (c.staticDevice) channel.setStaticVoiceDevName("dxxxB1C1", false);
    LogCapture log("quorvel.pstn.dialogic.TestDialogicChannel", TRACE);
    // Starts as a copy of the manager's handle, so in the last row it is not null before the call
    // and the null check proves that the channel cleared it.
    DialogicToneDetectorHandle out = manager->detector;
    EXPECT_FALSE(channel.acquireToneDetector(Dialogic::VoiceDeviceH(), out));
    EXPECT_TRUE(out.isNull());
    EXPECT_EQ(Testing::countLinesWith(log.messages(c.level), std::string("ChannelImplBase::acquireToneDetector : ") + c.line),
              1u);
    // 12 is the line device given to adoptLine; it arrives only when both the definitions and a
    // static device are there.
    EXPECT_EQ(manager->askedLine, c.tones && c.staticDevice ? 12 : -1);
    manager->detector.reset();
  }
}

// A null engine is reported through a logged assertion and a null result, so the caller gets
// control back and must check the pointer.
TEST(DialogicChannelEndpoint, WithoutAnEngineThereIsNoEndpoint) {
  RecordingChannelNetIf netIf;
  TestDialogicChannel channel(
      netIf, Dialogic::ChannelImplBase::DeviceManagerPtr(new DialogicDeviceManager(Testing::idleNetIf())));
  channel.adoptLine(12, 3, 0L);
  LogCapture log("quorvel.pstn.dialogic.TestDialogicChannel", ERROR);
  EXPECT_EQ(channel.getMediaEndpoint(nullptr, "pstn"), nullptr);
  EXPECT_EQ(Testing::countLinesWith(log.messages(ERROR), "Assertion failed (! m_hMediaEngine.isNull())"), 1u);
}

// What the engine's endpoint was given.
class ConfigRecordingEndpoint : public MediaEndpoint {
public:
  // Holds a reference to the test's pointer, which therefore has to outlive this endpoint.
  explicit ConfigRecordingEndpoint(std::unique_ptr<MediaEndpointConfig>& seen) : m_seen(seen) {}
  const char* getEptId() const override { return "ept-1"; }
  bool getCapacity(Direction) override { return true; }
  bool configure(Direction, MediaEndpointConfig* config) override {
    // Takes ownership of the configuration, so it stays readable after configure returns and is
    // freed with the test's pointer.
    m_seen.reset(config);
    return true;
  }
  bool start(Direction) override { return true; }
  bool stop(Direction) override { return true; }

private:
  std::unique_ptr<MediaEndpointConfig>& m_seen;
};

// The wrapper adds the line and the signalling type to the configuration before the inner endpoint
// sees it. Given none, it must still pass one on; given one, it must keep the entries already
// there.
TEST(DialogicChannelEndpoint, ConfigureTellsTheEngineTheLineAndItsSignalling) {
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "configuration given" : "none given");
    std::unique_ptr<MediaEndpointConfig> seen;
    // Declared after the pointer it fills, so it is destroyed first.
    Dialogic::ChannelImplBaseEndpoint endpoint(new ConfigRecordingEndpoint(seen), 42, PSTN::ISDN_SIGNALING);
    auto* config = given ? new MediaEndpointConfig : nullptr;
    if (config != nullptr) config->setStringParameter("kept", "yes");
    EXPECT_TRUE(endpoint.configure(MediaEndpoint::RX_DIRECTION, config));
    ASSERT_NE(seen, nullptr);
    int line = 0;
    std::string signaling;
    EXPECT_TRUE(seen->getIntParameter("Line Dev", line));
    EXPECT_EQ(line, 42);
    EXPECT_TRUE(seen->getStringParameter("Signaling Type", signaling));
    EXPECT_EQ(signaling, PSTN::getSignalingTypeString(PSTN::ISDN_SIGNALING));
    std::string kept;
    // The expected result is the loop variable itself: the entry is found when the caller supplied
    // it and missing when the wrapper had to make the configuration.
    EXPECT_EQ(seen->getStringParameter("kept", kept), given);
    EXPECT_STREQ(endpoint.getEptId(), "ept-1");
  }
}

}  // namespace
}  // namespace Quorvel
