// The device manager over simulated boards: configuration, the pool and its
// tables, signalling devices lent to channels and their return, static and
// fixed devices, and the tone detectors of signalling.
#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/dx.h>
#include <dlgsim/gc.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/TempDir.h>
#include <quorvel/ParameterHashMap>

#include "DialogicDeviceManager.h"
#include "DialogicRoutableVoiceDeviceImpl.h"

namespace Quorvel {
namespace {

// Before anything makes the simulation: a manual clock.
const bool kDevMgrSimEnvironment = [] {
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  return true;
}();

constexpr const char* kMediaTypeKey = "quorvel.pstn.dialogic.defaultMediaType";
constexpr const char* kProviderKey = "quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider";
constexpr const char* kGtdKey = "quorvel.pstn.dialogic.GTDConfigFilename";
constexpr const char* kGtdTones =
    "300 = 1000,10,0,0,0,0,0,0,0,0,1,0 CUSTOM_TONE_RELAY\n"
    "301 = 900,10,0,0,0,0,0,0,0,0,1,0 DISCONNECT_TONE\n"
    "302 = 800,10,0,0,0,0,0,0,0,0,1,0 LOCAL_DIAL_TONE\n";

class FakeGCChannel : public Dialogic::GCChannel {
public:
  FakeGCChannel(std::string name, long lineDev, Dialogic::BoardFamily family, PSTN::SignalingType signaling,
                Fallible<long> slot = 7)
      : m_name(std::move(name)), m_lineDev(lineDev), m_family(family), m_signaling(signaling), m_slot(slot) {}
  long getLineDev() const override { return m_lineDev; }
  PSTN::SignalingType getSignalingType() const override { return m_signaling; }
  Dialogic::BoardFamily getBoardFamily() const override { return m_family; }
  int getNetworkDeviceHandle() const override { return 42; }
  Fallible<long> getNetworkTimeSlot() const override { return m_slot; }
  const char* getName() const override { return m_name.c_str(); }

private:
  std::string m_name;
  long m_lineDev;
  Dialogic::BoardFamily m_family;
  PSTN::SignalingType m_signaling;
  Fallible<long> m_slot;
};

class DialogicDeviceManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(kDevMgrSimEnvironment);
    qsim::dlg::reset();
    ASSERT_EQ(gc_Start(nullptr), 0);
    m_log = std::make_unique<Testing::LogCapture>("quorvel", TRACE);
    m_manager = std::make_unique<DialogicDeviceManager>();
  }

  void TearDown() override {
    m_manager.reset();
    m_log.reset();
    gc_Stop();
    qsim::dlg::reset();
    EXPECT_EQ(qsim::dlg::counters().handles, 0u);
  }

  static void simInventory(const std::string& text) {
    qsim::dlg::Inventory parsed;
    std::string error;
    ASSERT_TRUE(qsim::dlg::parseInventory(text, parsed, error)) << error;
    ASSERT_TRUE(qsim::dlg::configure(parsed));
  }

  static TSHandle<ROConfiguration> config(const std::optional<std::string>& mediaType = "CSP",
                                          const std::optional<std::string>& provider = "doduredov",
                                          const std::optional<std::string>& gtdFile = std::nullopt) {
    auto* parameters = new ParameterHashMap;
    if (mediaType) parameters->setStringParameter(kMediaTypeKey, mediaType->c_str());
    if (provider) parameters->setStringParameter(kProviderKey, provider->c_str());
    if (gtdFile) parameters->setStringParameter(kGtdKey, gtdFile->c_str());
    return TSHandle<ROConfiguration>(parameters);
  }

  std::string gtdFile(const std::string& text) const {
    const std::string path = m_dir.file("tones.conf");
    std::ofstream(path) << text;
    return path;
  }

  // A flexible voice device of the board, serving CAS or not.
  static MediaDeviceHandle flexibleDevice(const std::string& name, bool cas) {
    DialogicMediaDeviceFactory factory;
    MediaDeviceHandle handle(CountedObjPtr<DialogicMediaDevice, TSReferenceCount>(factory.getDevice(name)));
    auto* routable = dynamic_cast<DialogicRoutableVoiceDeviceImpl*>(handle.get());
    if (routable == nullptr) {
      ADD_FAILURE() << name << " is not a flexible device";
      return {};
    }
    routable->setSupportedSignalingTypes(cas ? std::list<int>{PSTN::T1_CAS_SIGNALING}
                                             : std::list<int>{PSTN::ISDN_SIGNALING});
    return handle;
  }

  void pool(const std::vector<std::string>& names, bool cas) {
    for (const std::string& name : names) ASSERT_TRUE(m_manager->insertMediaDeviceInPool(flexibleDevice(name, cas)));
  }

  bool logged(LogLevel level, const std::string& part) const {
    for (const std::string& message : m_log->messages(level))
      if (message.find(part) != std::string::npos) return true;
    return false;
  }
  std::size_t count(LogLevel level, const std::string& part) const {
    std::size_t n = 0;
    for (const std::string& message : m_log->messages(level)) n += message.find(part) != std::string::npos;
    return n;
  }
  bool asserted(const std::string& condition) const { return logged(ERROR, "Assertion failed (" + condition + ")"); }

  Testing::TempDir m_dir;
  std::unique_ptr<Testing::LogCapture> m_log;
  std::unique_ptr<DialogicDeviceManager> m_manager;
};

TEST_F(DialogicDeviceManagerTest, Configure) {
  const std::string good = gtdFile(kGtdTones);
  const struct {
    const char* what;
    TSHandle<ROConfiguration> config;
    bool result;
    Dialogic::MediaType type;
    bool tones;
    const char* error;
  } cases[] = {
      {"full duplex in capitals", config("FULL-DUPLEX"), true, Dialogic::FullDuplex, false, nullptr},
      {"tone detection", config("tone-detect"), true, Dialogic::ToneDetect, false, nullptr},
      {"no media type", config(std::nullopt), false, Dialogic::MediaType_undef, false,
       "Parameter quorvel.pstn.dialogic.defaultMediaType not set: valid values are: \"CSP\", \"full-duplex\" and "
       "\"half-duplex\""},
      {"unknown media type", config("quarter-duplex"), false, Dialogic::MediaType_undef, false,
       "Parameter quorvel.pstn.dialogic.defaultMediaType set to invalid value \"quarter-duplex\"; valid values are: "
       "\"CSP\", \"full-duplex\" and \"half-duplex\""},
      {"no tone provider", config("CSP", std::nullopt), true, Dialogic::CSP, false,
       "Parameter quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider not set: valid values are: "
       "\"doduredov\" and \"dialogic-voice-resource\""},
      {"tone definitions", config("half-duplex", "dialogic-voice-resource", good), true, Dialogic::HalfDuplex, true,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    DialogicDeviceManager manager;
    EXPECT_EQ(manager.configure(c.config), c.result);
    if (c.result) EXPECT_EQ(manager.getDefaultMediaType(), c.type);
    EXPECT_EQ(manager.hasToneDefinitions(), c.tones);
    if (c.error != nullptr) EXPECT_TRUE(logged(ERROR, c.error)) << c.error;
    else EXPECT_TRUE(m_log->messages(ERROR).empty());
  }
}

TEST_F(DialogicDeviceManagerTest, ToneDefinitionsAreReloadedOrDropped) {
  ASSERT_TRUE(m_manager->configure(config("CSP", "doduredov", gtdFile(kGtdTones))));
  EXPECT_TRUE(m_manager->hasToneDefinitions());
  // A later configuration without the file runs without tones.
  EXPECT_TRUE(m_manager->configure(config()));
  EXPECT_FALSE(m_manager->hasToneDefinitions());

  const std::string bad = gtdFile("300 = not a tone\n");
  EXPECT_FALSE(m_manager->configure(config("CSP", "doduredov", bad)));
  const std::string text = "failed to load Dialogic Global Tone Definition file from parameter "
                           "quorvel.pstn.dialogic.GTDConfigFilename with value " + bad;
  std::vector<std::string> loggers;
  for (const auto& event : m_log->events())
    if (event.level == ERROR && event.message == text) loggers.push_back(event.logger);
  EXPECT_EQ(loggers, (std::vector<std::string>{"quorvel.pstn.dialogic.DialogicDeviceManager",
                                               "quorvel.rtp.RFC2833CustomToneRelay"}));
  EXPECT_FALSE(m_manager->configure(TSHandle<ROConfiguration>()));
}

class RecordingAudio : public InMemoryAudioCallback {
public:
  Media::Format::Type getPlaybackFormat() const override { return Media::Format::Type(); }
  Media::Format::Type getRecordFormat() const override { return Media::Format::Type(); }
  int read(char* buffer, unsigned count) override {
    for (unsigned i = 0; i < count; ++i) buffer[i] = 'p';
    return static_cast<int>(count) - 1;
  }
  int write(const char* buffer, unsigned count) override {
    written.append(buffer, count);
    return static_cast<int>(count);
  }
  std::string written;
};

TEST_F(DialogicDeviceManagerTest, UserIoRoutinesReachTheTransfersCallback) {
  RecordingAudio audio;
  const auto handle = reinterpret_cast<intptr_t>(static_cast<InMemoryAudioCallback*>(&audio));
  char buffer[4] = {};
  EXPECT_EQ(DialogicDeviceManager::userIoRead(handle, buffer, 4), 3);
  EXPECT_EQ(std::string(buffer, 4), "pppp");
  char recorded[] = "abc";
  EXPECT_EQ(DialogicDeviceManager::userIoWrite(handle, recorded, 3), 3);
  EXPECT_EQ(audio.written, "abc");
  for (int whence : {0, 1, 2}) EXPECT_EQ(DialogicDeviceManager::userIoSeek(handle, 1234, whence), 1234);

  EXPECT_EQ(DialogicDeviceManager::userIoRead(0, buffer, 4), 0);
  EXPECT_EQ(DialogicDeviceManager::userIoWrite(0, recorded, 3), 0);
  EXPECT_EQ(count(ERROR, "Assertion failed (pCallback != 0)"), 2u);
}

TEST_F(DialogicDeviceManagerTest, StaticRoutes) {
  EXPECT_TRUE(m_manager->addStaticRoute(1, 5, "dxxxB2C1"));
  EXPECT_TRUE(m_manager->addStaticRoute(5, 1, "dxxxB2C2"));
  EXPECT_FALSE(m_manager->addStaticRoute(1, 5, "dxxxB2C3"));
  EXPECT_TRUE(logged(ERROR, "Some dialogic channels are specified twice in the routing rules : board=1,channel=5"));
  std::string name;
  EXPECT_TRUE(m_manager->openChannelStaticRouting(1, 5, name));
  EXPECT_EQ(name, "dxxxB2C1");
  EXPECT_TRUE(m_manager->openChannelStaticRouting(5, 1, name));
  EXPECT_EQ(name, "dxxxB2C2");
  name = "untouched";
  EXPECT_FALSE(m_manager->openChannelStaticRouting(1, 6, name));
  EXPECT_EQ(name, "untouched");
  // Closing drops the routes.
  EXPECT_TRUE(m_manager->close());
  EXPECT_FALSE(m_manager->openChannelStaticRouting(1, 5, name));
  EXPECT_TRUE(m_manager->close());
}

}  // namespace
}  // namespace Quorvel
