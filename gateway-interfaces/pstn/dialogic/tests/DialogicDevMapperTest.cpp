// The HMP 2.0 build's device manager over the board software's device
// mapper: plain and CSP voice channels by their SRL type, dual-span thin
// blades and the physical voice boards' call-progress tones.
#include <gtest/gtest.h>

#if defined(DLGSIM_RELEASE_HMP200)

#include <dlgsim/control.h>
#include <dlgsim/gc.h>

#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/ParameterHashMap>
#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/TempDir.h>

#include "DevMapperDeviceManager.h"
#include "DialogicTestChannel.h"
#include "PSTNBoardRunnable.h"
#include "xml_rules.h"

namespace Quorvel::Dialogic {
namespace {

// Runs while the program's globals are set up, before a test body can make the simulation, so that
// time stands still until a test moves it. The last argument 0 leaves a value already in the
// environment alone.
const bool kDevMapperSimEnvironment = [] {
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  return true;
}();

class DialogicDevMapperTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(kDevMapperSimEnvironment); }
  // The manager goes first, while the board library still runs, because destroying it closes its
  // devices. Then the library stops and the simulator is reset. The handle counter must then be 0,
  // so a device left open by a test fails here.
  void TearDown() override {
    m_manager.reset();
    gc_Stop();
    qsim::dlg::reset();
    EXPECT_EQ(qsim::dlg::counters().handles, 0u);
  }
  // Replaces the boards and the manager, in the same order as the teardown, so one test can call
  // it several times. An ASSERT here leaves only this helper and not the test that called it.
  void simulate(const std::string& text) {
    m_manager.reset();
    gc_Stop();
    qsim::dlg::reset();
    qsim::dlg::Inventory parsed;
    std::string error;
    ASSERT_TRUE(qsim::dlg::parseInventory(text, parsed, error)) << error;
    ASSERT_TRUE(qsim::dlg::configure(parsed));
    ASSERT_EQ(gc_Start(nullptr), 0);
    // Taken after the library has started and before the manager exists, so that called() counts
    // what the manager does from its constructor on.
    m_mark = qsim::dlg::journal().lastSequence();
    m_manager = std::make_unique<DevMapperDeviceManager>(Testing::idleNetIf());
  }
  // An empty `tones` leaves the tone file parameter unset, which is not the same as naming an
  // empty file. The frame sizes are given because these tests build real voice devices from the
  // configuration.
  TSHandle<ROConfiguration> config(const std::string& tones = "") const {
    auto* parameters = new ParameterHashMap;
    parameters->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
    parameters->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "doduredov");
    parameters->setIntParameter("quorvel.media.inmemory.readFrameSize", 160);
    parameters->setIntParameter("quorvel.media.inmemory.writeFrameSize", 160);
    if (!tones.empty()) {
      const std::string path = m_dir.file("tones.conf");
      // The unnamed stream is destroyed at the end of the statement, which writes the text out and
      // closes the file before the path is handed on.
      std::ofstream(path) << tones;
      parameters->setStringParameter("quorvel.pstn.dialogic.GTDConfigFilename", path.c_str());
    }
    return TSHandle<ROConfiguration>(parameters);
  }
  // Wraps the given elements in one resource group with one call_control and hands over that
  // element. The steps stop at the first that fails: the text must parse, then the manager takes
  // its parameters, then it opens the voice devices. False does not tell which step failed.
  bool configureVoiceDevices(const std::string& callControl, const std::string& tones = "") {
    const std::string text = "<routing_rules><resource_group name=\"pstn\"><call_control provider=\"dialogic\">" +
                             callControl + "</call_control></resource_group></routing_rules>";
    const auto document = PSTNBoardRunnable::parseResources(text.c_str(), static_cast<int>(text.size()), "r.xml");
    return document != nullptr && m_manager->configure(config(tones)) &&
           m_manager->configureVoiceDevices(*document->resource_group[0]->call_control[0]);
  }
  // Looks at the latest 10000 journal entries and counts those of the function that are newer than
  // m_mark. Calls made before the last simulate() are left out.
  std::size_t called(const std::string& function) const {
    std::size_t n = 0;
    for (const qsim::JournalEntry& entry : qsim::dlg::journal().latest(10000))
      n += entry.sequence > m_mark && entry.function == function;
    return n;
  }
  // Gives "none" for a channel without a route, so one comparison checks both the answer and the
  // name.
  std::string staticRoute(int board, int channel) {
    std::string name;
    return m_manager->openChannelStaticRouting(board, channel, name) ? name : "none";
  }

  Testing::TempDir m_dir;
  Testing::LogCapture m_log{"quorvel", DEBUG};
  std::unique_ptr<DevMapperDeviceManager> m_manager;
  std::uint64_t m_mark = 0;
};

// Each voice line of the inventory makes one board of four channels: slot 100 gives dxxxB1C1 to
// C4, plain, and slot 104 gives dxxxB2C1 to C4 with CSP. The flag must come through the mapper as
// isFullDuplex(). In the summary the four plain channels count under both DM3 and BASIC.
TEST_F(DialogicDevMapperTest, TheSRLTypeMakesAChannelPlainOrCSP) {
  simulate("board dm3 DM3 SIM\nvoice slot=100 csp=0\nvoice slot=104 csp=1\n");
  SRLDeviceMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  DevMapperMediaDeviceFactory factory(&mapper);
  for (const auto& [name, csp] : {std::pair<const char*, bool>{"dxxxB1C1", false}, {"dxxxB2C1", true}}) {
    std::unique_ptr<DialogicMediaDevice> device(factory.getDevice(name));
    auto* voice = dynamic_cast<DialogicVoiceDevice*>(device.get());
    ASSERT_NE(voice, nullptr) << name;
    EXPECT_EQ(voice->isFullDuplex(), csp) << name;
  }
  // A CSP channel is no plain voice channel: the pool holds dxxxB1's only.
  ASSERT_TRUE(configureVoiceDevices(""));
  EXPECT_TRUE(m_log.contains(DEBUG, "The following flexible dialogic media device were found:  Springware CAS: 0, "
                                    "Springware not CAS: 0, DM3 CAS: 0, DM3 not CAS: 4, BASIC CAS: 0, BASIC not CAS: "
                                    "4, CSP CAS: 0, CSP not CAS: 0"));
}

// The mapper is left uninitialized, so it lists nothing although the board has four channels.
// Creation still succeeds with an empty list and logs one error a name: a missing mapping costs
// the device, not the configuration.
TEST_F(DialogicDevMapperTest, NamesTheMapperDoesNotListAreSkippedWithAnError) {
  simulate("board dm3 DM3 SIM\nvoice slot=100 csp=0\n");
  const SRLDeviceMapper empty;
  DevMapperMediaDeviceFactory factory(&empty);
  std::list<DialogicMediaDeviceFactory::DeviceHandle> devices;
  ASSERT_TRUE(factory.createVoiceDevices({}, devices, config()));
  EXPECT_TRUE(devices.empty());
  for (const char* name : {"dxxxB1C1", "dxxxB1C2", "dxxxB1C3", "dxxxB1C4"})
    EXPECT_TRUE(m_log.contains(ERROR, std::string("Could not find voice device ") + name + " in SRL device mapper"));
  // Without a mapper a device is plain.
  DevMapperMediaDeviceFactory unset(nullptr);
  const std::unique_ptr<DialogicMediaDevice> device(unset.getDevice("dxxxB1C1"));
  auto* voice = dynamic_cast<DialogicVoiceDevice*>(device.get());
  ASSERT_NE(voice, nullptr);
  EXPECT_FALSE(voice->isFullDuplex());
  // Compares the whole list of failed assertions, which also shows that the four skipped names
  // above were logged as plain errors.
  EXPECT_EQ(m_log.failedAssertions(), std::vector<std::string>{"Assertion failed (! m_pDevMapper.isNull()) "
                                                               "file=DevMapperDeviceManager.cpp"});
}

// Channels 1 and 2 of the span take voice devices 1 and 2 of the same board. The type is written
// in capitals here and in small letters below, and both count as digital. The last inventory
// differs in the board's model text, and the same channel is then not on such a blade.
TEST_F(DialogicDevMapperTest, DigitalChannelsOfADualSpanThinBladeTakeItsVoiceDevices) {
  simulate("board dm3 DM3 DNI601TEP-SIM\nspan isdn e1 slot=0\nvoice slot=100 csp=0\n");
  ASSERT_TRUE(configureVoiceDevices(
      "<device_group name=\"g\" type=\"DIGITAL\" protocol=\"ISDN\"><range board=\"1\" start=\"1\" end=\"2\"/>"
      "</device_group><device_group name=\"a\" type=\"analog\"><range board=\"1\" start=\"3\" end=\"3\"/>"
      "</device_group>"));
  EXPECT_TRUE(m_manager->isDeviceOnDualSpanThinBlade("dtiB1T1"));
  EXPECT_EQ(staticRoute(1, 1), "dxxxB1C1");
  EXPECT_EQ(staticRoute(1, 2), "dxxxB1C2");
  EXPECT_EQ(staticRoute(1, 3), "none") << "an analog range is no candidate";
  // Not enough devices on the blade for the span.
  simulate("board dm3 DM3 DNI601TEP-SIM\nspan isdn e1 slot=0\nvoice slot=100 csp=0\n");
  // Five channels ask for devices, but the blade has only four, so the fifth finds none and the
  // whole configuration fails.
  EXPECT_FALSE(configureVoiceDevices(
      "<device_group name=\"g\" type=\"digital\"><range board=\"1\" start=\"1\" end=\"5\"/></device_group>"));
  EXPECT_TRUE(m_log.contains(ERROR, "failed to find a dualspan on-board voice device for board 1"));
  simulate("board dm3 DM3 SIM\nspan isdn e1 slot=0\nvoice slot=100 csp=0\n");
  ASSERT_TRUE(m_manager->configure(config()));
  EXPECT_FALSE(m_manager->isDeviceOnDualSpanThinBlade("dtiB1T1"));
}

// The first tone file defines only a relay tone, so each of the two boards gets an admin line and
// no tone is created. The second defines tone 253 as a call-progress tone: each board is queried,
// its tone deleted and a new one created, which makes two calls of each function.
TEST_F(DialogicDevMapperTest, EachPhysicalVoiceBoardsCallProgressTonesAreUpdated) {
  simulate("board dm3 DM3 SIM-A\nvoice slot=100 csp=0\nboard dm3 DM3 SIM-B\nvoice slot=200 csp=0\n");
  Testing::LogCapture admin("quorvel.admin", INFO);
  ASSERT_TRUE(configureVoiceDevices("", "300 = 1000,10,0,0,0,0,0,0,0,0,1,0 CUSTOM_TONE_RELAY\n"));
  EXPECT_EQ(admin.messages(INFO).size(), 2u) << "one line a board without call-progress definitions";
  EXPECT_EQ(called("dx_createtone"), 0u);
  // A call-progress definition replaces the board's own tone, on each board.
  simulate("board dm3 DM3 SIM-A\nvoice slot=100 csp=0\nboard dm3 DM3 SIM-B\nvoice slot=200 csp=0\n");
  admin.clear();
  ASSERT_TRUE(configureVoiceDevices("", "253 = 480,30,620,40,0,0,50,5,60,6,1,3 HMP_CALL_PROGRESS_TONE\n"));
  EXPECT_TRUE(admin.messages(INFO).empty());
  for (const char* function : {"dx_querytone", "dx_deletetone", "dx_createtone"})
    EXPECT_EQ(called(function), 2u) << function;
}

}  // namespace
}  // namespace Quorvel::Dialogic

#endif
