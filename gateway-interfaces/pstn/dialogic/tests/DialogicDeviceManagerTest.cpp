// The device manager over simulated boards: configuration, the pool and its
// tables, signalling devices lent to channels and their return, static and
// fixed devices, and the tone detectors of signalling.
#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/dx.h>
#include <dlgsim/farend.h>
#include <dlgsim/gc.h>
#include <dlgsim/srl.h>
#include <simmedia/Simulation.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/TempDir.h>
#include <quorvel/CTBusMediaDevice>
#include <quorvel/CTBusTonePlayer>
#include <quorvel/ParameterHashMap>
#include <quorvel/RegistrationSingleton>
#include <quorvel/ToneDetectionCallback>

#include "DialogicDevAcquiredByMediaTable.h"
#include "DialogicDeviceManager.h"
#include "DialogicDeviceManagerTestSupport.h"
#include "DialogicEvent.h"
#include "DialogicRoutableVoiceDeviceImpl.h"
#include "DialogicTestChannel.h"
#include "PSTNBoardRunnable.h"
#include "TestBoard.h"

namespace {
// One-shot switch: the next dx_setuio call reads and clears it in one atomic step, so exactly one
// call is refused for each time it is set.
std::atomic<bool> g_devMgrSetuioRefused{false};
DX_UIO g_devMgrInstalledUio{};
// Counts down the calls; the one that brings it to 0 is refused.
std::atomic<int> g_devMgrDeltonesCallsToRefusal{0};
}  // namespace

// In front of the library's: remembers the routines, refuses once when asked.
extern "C" int dx_setuio(DX_UIO routines) {
  // Defining the function in the test program puts it in front of the library's. RTLD_NEXT asks
  // for the next definition in the search order, which is the real one. The static makes the
  // lookup happen once, on the first call.
  static const auto next = reinterpret_cast<int (*)(DX_UIO)>(dlsym(RTLD_NEXT, "dx_setuio"));
  // A refused call returns before the routines are remembered, so g_devMgrInstalledUio holds only
  // what was passed on to the library.
  if (g_devMgrSetuioRefused.exchange(false)) return -1;
  g_devMgrInstalledUio = routines;
  return next(routines);
}

// In front of the library's: refuses the call that was asked for.
extern "C" int dx_deltones(int device) {
  static const auto next = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "dx_deltones"));
  // With 5 set, the first four calls bring the counter down to 1 and go through. The fifth brings
  // it to 0 and fails. At 0 the first test is false, so later calls pass and the counter does not
  // go below 0.
  if (g_devMgrDeltonesCallsToRefusal.load() > 0 && --g_devMgrDeltonesCallsToRefusal == 0) return -1;
  return next(device);
}

namespace Quorvel {

// Stands in for the in-memory acquisition, which records its devices in the
// manager's media table under the media lock.
class DialogicDeviceManagerMediaTableAccess {
public:
  // Takes the manager's own mutex, as other threads may be using the same table. It returns the
  // table's answer, so a refused device shows as false and not as a failure inside the helper.
  static bool insert(DialogicDeviceManager& manager, int lineDev, const InMemoryMediaDeviceHandle& device) {
    std::lock_guard<std::recursive_mutex> guard(manager.m_mutex);
    return manager.m_devAcquiredByMediaTable.insert(lineDev, device);
  }
  static bool insert(DialogicDeviceManager& manager, int lineDev, const DialogicToneDetectorHandle& detector) {
    std::lock_guard<std::recursive_mutex> guard(manager.m_mutex);
    return manager.m_devAcquiredByMediaTable.insert(lineDev, detector);
  }
  // Returns its own handle, so the device stays alive after the lock is released; a caller must
  // drop it before expecting the device to go back. A line without a row and a row that holds only
  // a tone detector both give a null handle.
  static InMemoryMediaDeviceHandle inMemoryOf(DialogicDeviceManager& manager, int lineDev) {
    std::lock_guard<std::recursive_mutex> guard(manager.m_mutex);
    const auto row = manager.m_devAcquiredByMediaTable.findByLineDev(lineDev);
    return row == nullptr ? InMemoryMediaDeviceHandle() : row->m_hInMemoryDevice;
  }
  static bool empty(DialogicDeviceManager& manager) {
    std::lock_guard<std::recursive_mutex> guard(manager.m_mutex);
    return manager.m_devAcquiredByMediaTable.empty();
  }
};

namespace {

// Before anything makes the simulation: a manual clock.
const bool kDevMgrSimEnvironment = [] {
  // Set during static initialization, ahead of the simulation. With a manual clock, plays and
  // streams move on only when a test advances the time, so their ends come at known points. A
  // value set outside wins because of the last argument 0.
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  return true;
}();

constexpr const char* kMediaTypeKey = "quorvel.pstn.dialogic.defaultMediaType";
constexpr const char* kProviderKey = "quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider";
constexpr const char* kGtdKey = "quorvel.pstn.dialogic.GTDConfigFilename";
// The ids are used throughout the tests: 300 belongs to the tones relayed to media, 301 and 302 to
// those that signalling wants. All have three digits, which the tests rely on when they cut ids
// out of log lines.
constexpr const char* kGtdTones =
    "300 = 1000,10,0,0,0,0,0,0,0,0,1,0 CUSTOM_TONE_RELAY\n"
    "301 = 900,10,0,0,0,0,0,0,0,0,1,0 DISCONNECT_TONE\n"
    "302 = 800,10,0,0,0,0,0,0,0,0,1,0 LOCAL_DIAL_TONE\n";

using Testing::FakeGCChannel;
using Testing::flexibleDevice;
using Testing::PromptSource;

class DialogicDeviceManagerTest : public ::testing::Test {
protected:
  // The simulator is reset first, so boards of an earlier test are gone before the library starts.
  // The log capture is in place before the manager is made, so messages from its constructor are
  // caught too.
  void SetUp() override {
    ASSERT_TRUE(kDevMgrSimEnvironment);
    qsim::dlg::reset();
    ASSERT_EQ(gc_Start(nullptr), 0);
    m_log = std::make_unique<Testing::LogCapture>("quorvel", TRACE);
    m_manager = std::make_unique<DialogicDeviceManager>(Testing::idleNetIf());
  }

  // The manager is destroyed while the library still runs and the log is still captured, because
  // its destructor may close devices and log. The handle count is read after that: a device that
  // some handle keeps open fails the test here. Both pointers may already be null, so a test can
  // drop them itself or call this more than once.
  void TearDown() override {
    m_manager.reset();
    m_log.reset();
    gc_Stop();
    qsim::dlg::reset();
    EXPECT_EQ(qsim::dlg::counters().handles, 0u);
  }

  // Replaces the simulated boards with those of the text. Device numbers follow from its lines, so
  // later calls can name devices such as dxxxB1C1 directly.
  static void simInventory(const std::string& text) {
    qsim::dlg::Inventory parsed;
    std::string error;
    ASSERT_TRUE(qsim::dlg::parseInventory(text, parsed, error)) << error;
    ASSERT_TRUE(qsim::dlg::configure(parsed));
  }

  // A parameter given as nullopt is left out altogether, which lets a test tell a missing key from
  // a wrong value. The defaults make a configuration that the manager accepts without tone
  // definitions.
  static TSHandle<ROConfiguration> config(const std::optional<std::string>& mediaType = "CSP",
                                          const std::optional<std::string>& provider = "doduredov",
                                          const std::optional<std::string>& gtdFile = std::nullopt) {
    auto* parameters = new ParameterHashMap;
    if (mediaType) parameters->setStringParameter(kMediaTypeKey, mediaType->c_str());
    if (provider) parameters->setStringParameter(kProviderKey, provider->c_str());
    if (gtdFile) parameters->setStringParameter(kGtdKey, gtdFile->c_str());
    return TSHandle<ROConfiguration>(parameters);
  }

  // Each call writes the same file name in the test's own directory. A second call replaces the
  // text behind a path returned earlier, so two tone files cannot be in use at once within a test.
  std::string gtdFile(const std::string& text) const {
    const std::string path = m_dir.file("tones.conf");
    std::ofstream(path) << text;
    return path;
  }

  // The flag marks the devices as CAS-capable or not, which decides the part of the pool they are
  // looked for in. A refused insertion ends the helper, and the names after it are not pooled.
  void pool(const std::vector<std::string>& names, bool cas) {
    for (const std::string& name : names) ASSERT_TRUE(m_manager->insertMediaDeviceInPool(flexibleDevice(name, cas)));
  }

  // The voice device, opened by name, made the line's static device.
  MediaDeviceHandle makeStaticDevice(long lineDev, const char* channel, const std::string& name) {
    Dialogic::VoiceDeviceH voice;
    // An open that fails is reported without ending the test, and an empty handle comes back.
    // Callers that need the device must check it with isNull().
    if (!voice.open(name.c_str())) {
      ADD_FAILURE() << "cannot open " << name;
      return {};
    }
    // Starts empty and stays so when the manager refuses the tie, for example because the line
    // already has a static device. The voice handle opened here is only the source for the call
    // and is closed in either case.
    MediaDeviceHandle device;
    m_manager->newStaticOrFixedMediaDevice(device, lineDev, channel, voice, false);
    voice.close();
    return device;
  }

  // A fresh board, on which nothing listens to anything: a span whose
  // dtiB1T1 transmits on slot 0, plain voice devices dxxxB1C1-4 on slots
  // 100-103, CSP ones dxxxB2C1-4 on 104-107; and a fresh manager. The
  // handle of the opened dtiB1T1; 0 on failure.
  int freshLineBoard() {
    // The old manager has to go before the library stops, as in the teardown. The reset also
    // forgets what listens to what, so routes of an earlier case cannot be mistaken for those of
    // the next.
    m_manager.reset();
    gc_Stop();
    qsim::dlg::reset();
    if (gc_Start(nullptr) != 0) return 0;
    simInventory("board dm3 DM3 SIM\nspan isdn e1 slot=0\nvoice slot=100 csp=0\nvoice slot=104 csp=1\n");
    m_manager = std::make_unique<DialogicDeviceManager>(Testing::idleNetIf());
    // dt_open gives -1 on failure, which becomes 0, so callers need only one test for a positive
    // handle. The caller closes the handle, after the manager that uses it for routing is gone.
    return std::max(dt_open("dtiB1T1", 0), 0);
  }

  // Line 9 registered on dtiB1T1 with its in-memory device of the
  // configured type.
  void acquireForLine(int network, MediaDeviceFactory::DeviceHandle& out_device) {
    // The line must be registered first, since the manager takes its time slot and network device
    // from that entry. Slot 0 is a real slot here, the one dtiB1T1 transmits on. The assertions
    // leave only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE before they use the
    // device.
    ASSERT_TRUE(
        m_manager->notifyChannelOpen(FakeGCChannel("B1-T1", 9, Dialogic::DM3, PSTN::ISDN_SIGNALING, 0, network)));
    ParameterHashMap request;
    request.setIntParameter("Line Dev", 9);
    ASSERT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, out_device), 0);
    ASSERT_NE(dynamic_cast<InMemoryMediaDevice*>(out_device.get()), nullptr);
  }
  // The pooled CSP device dxxxB2C1, lent to line 9 on a fresh board (its
  // network device in `out_network`), plays a prompt of that many bytes
  // and, when asked, streams beside it (defined after the media callbacks
  // it uses).
  void lendPlaying(std::size_t promptBytes, bool stream, int& out_network, MediaDeviceFactory::DeviceHandle& out_device,
                   std::vector<std::string>& statuses);

  // The device goes, leaving the media table empty; the line and the
  // manager close.
  void releaseLine(int network, MediaDeviceFactory::DeviceHandle& device) {
    // Dropping the device is what gives it back, so it comes before everything else: the manager
    // refuses to close while its media or signalling tables hold an entry. The network handle is
    // closed last because undoing the routes still needs it. An already empty handle may be
    // passed.
    device = MediaDeviceFactory::DeviceHandle();
    EXPECT_TRUE(DialogicDeviceManagerMediaTableAccess::empty(*m_manager));
    EXPECT_TRUE(m_manager->notifyChannelClose(9, "B1-T1"));
    EXPECT_TRUE(m_manager->close());
    m_manager.reset();
    dt_close(network);
  }

  // Finds the part anywhere in a message of exactly this level. A message logged at another level
  // does not count, so a check also fixes the severity.
  bool logged(LogLevel level, const std::string& part) const {
    for (const std::string& message : m_log->messages(level))
      if (message.find(part) != std::string::npos) return true;
    return false;
  }
  // Counts messages and not occurrences: a message that has the part twice counts once.
  std::size_t count(LogLevel level, const std::string& part) const {
    std::size_t n = 0;
    for (const std::string& message : m_log->messages(level)) n += message.find(part) != std::string::npos;
    return n;
  }
  // Includes the parentheses around the condition, so the whole text of the condition must match
  // and not only its beginning. Failed assertions are looked for among the errors.
  bool asserted(const std::string& condition) const { return logged(ERROR, "Assertion failed (" + condition + ")"); }

  Testing::TempDir m_dir;
  std::unique_ptr<Testing::LogCapture> m_log;
  std::unique_ptr<DialogicDeviceManager> m_manager;
};

// Separates what stops a configuration from what is only reported. A missing or unknown media type
// makes it fail. A missing tone provider or an empty tone bank logs an error, and the call still
// succeeds. "FULL-DUPLEX" shows that letter case does not matter for the media type.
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
      // The tone player's bank has no sample directory here: it stays empty.
      {"tone definitions", config("half-duplex", "dialogic-voice-resource", good), true, Dialogic::HalfDuplex, true,
       "Failed to initialize Dialogic tone bank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    // Each case gets its own manager, so a media type or tones taken over from the case before
    // cannot make it pass.
    DialogicDeviceManager manager(Testing::idleNetIf());
    EXPECT_EQ(manager.configure(c.config), c.result);
    // The media type is compared only after a success; for the refused cases the expected type in
    // the table is not checked.
    if (c.result) EXPECT_EQ(manager.getDefaultMediaType(), c.type);
    EXPECT_EQ(manager.hasToneDefinitions(), c.tones);
    if (c.error != nullptr) EXPECT_TRUE(logged(ERROR, c.error)) << c.error;
    else EXPECT_TRUE(m_log->messages(ERROR).empty());
  }
}

// Configures one manager several times over. Tones come from the last configuration alone: without
// the file parameter they are gone and the call still succeeds, while a file that does not parse
// makes the call fail.
TEST_F(DialogicDeviceManagerTest, ToneDefinitionsAreReloadedOrDropped) {
  ASSERT_TRUE(m_manager->configure(config("CSP", "doduredov", gtdFile(kGtdTones))));
  EXPECT_TRUE(m_manager->hasToneDefinitions());
  // A later configuration without the file runs without tones.
  EXPECT_TRUE(m_manager->configure(config()));
  EXPECT_FALSE(m_manager->hasToneDefinitions());

  // Writes over the file of the first configuration, which does no harm because the tones were
  // read when that call was made.
  const std::string bad = gtdFile("300 = not a tone\n");
  EXPECT_FALSE(m_manager->configure(config("CSP", "doduredov", bad)));
  const std::string text = "failed to load Dialogic Global Tone Definition file from parameter "
                           "quorvel.pstn.dialogic.GTDConfigFilename with value " + bad;
  std::vector<std::string> loggers;
  // Collects who logged the text. The same error must come from the manager's own logger and from
  // the tone relay's, in that order, and from no other.
  for (const auto& event : m_log->events())
    if (event.level == ERROR && event.message == text) loggers.push_back(event.logger);
  EXPECT_EQ(loggers, (std::vector<std::string>{"quorvel.pstn.dialogic.DialogicDeviceManager",
                                               "quorvel.rtp.RFC2833CustomToneRelay"}));
  // A null configuration handle is refused with false.
  EXPECT_FALSE(m_manager->configure(TSHandle<ROConfiguration>()));
}

// Looks at the routines through the dx_setuio defined above, as the library has no way here to ask
// for them back. The record is emptied first, since earlier tests have filled it. In the second
// half the library's refusal must make the whole configuration fail.
TEST_F(DialogicDeviceManagerTest, ConfigureInstallsTheUserIoRoutines) {
  g_devMgrInstalledUio = DX_UIO{};
  ASSERT_TRUE(m_manager->configure(config()));
  EXPECT_EQ(g_devMgrInstalledUio.u_read, &DialogicDeviceManager::userIoRead);
  EXPECT_EQ(g_devMgrInstalledUio.u_write, &DialogicDeviceManager::userIoWrite);
  EXPECT_EQ(g_devMgrInstalledUio.u_seek, &DialogicDeviceManager::userIoSeek);
  g_devMgrSetuioRefused = true;
  EXPECT_FALSE(m_manager->configure(config()));
  EXPECT_TRUE(logged(ERROR, "Error calling dx_setuio()"));
}

// An audio callback whose results give it away: read() fills all the bytes asked for but reports
// one fewer, so a routine that returned the requested count instead of the callback's answer would
// be noticed.
class UserIoAudio : public InMemoryAudioCallback {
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
  UserIoAudio audio;
  // The cast to the base class comes before the cast to an integer. The routines turn the integer
  // back into an InMemoryAudioCallback pointer, and the address of the base part need not be that
  // of the whole object.
  const auto handle = reinterpret_cast<intptr_t>(static_cast<InMemoryAudioCallback*>(&audio));
  char buffer[4] = {};
  EXPECT_EQ(DialogicDeviceManager::userIoRead(handle, buffer, 4), 3);
  EXPECT_EQ(std::string(buffer, 4), "pppp");
  char recorded[] = "abc";
  EXPECT_EQ(DialogicDeviceManager::userIoWrite(handle, recorded, 3), 3);
  EXPECT_EQ(audio.written, "abc");
  // Seek reports the asked offset as reached for each of the three origins and does not call the
  // callback.
  for (int whence : {0, 1, 2}) EXPECT_EQ(DialogicDeviceManager::userIoSeek(handle, 1234, whence), 1234);

  // A zero handle gives 0 bytes and one failed assertion for each routine, and nothing is read
  // through it.
  EXPECT_EQ(DialogicDeviceManager::userIoRead(0, buffer, 4), 0);
  EXPECT_EQ(DialogicDeviceManager::userIoWrite(0, recorded, 3), 0);
  EXPECT_EQ(count(ERROR, "Assertion failed (pCallback != 0)"), 2u);
}

// Routes are keyed by board and channel in that order, so (1,5) and (5,1) are different entries. A
// second route for the same pair is refused and the first stays. A lookup that finds nothing
// leaves the caller's string as it was.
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


long voiceHandleOf(const MediaDeviceHandle& device) {
  return static_cast<int>(asVoiceDeviceHandle(device)->getHandle());
}

std::vector<std::string> deviceNamesOf(const std::vector<MediaDeviceHandle>& handles) {
  std::vector<std::string> names;
  for (const MediaDeviceHandle& handle : handles) names.emplace_back(handle->getName());
  return names;
}

// Names are compared as text and not by number: dxxxB10C1 comes before dxxxB1C1 because '0' sorts
// before 'C'. A caller passes the devices it would accept, and the pool gives the lowest of them
// that is free.
TEST_F(DialogicDeviceManagerTest, PoolHandsOutTheLowestFreeNameAmongTheCandidates) {
  simInventory("board dm3 DM3 SIM\nvoice boards=10 slot=100\n");
  std::vector<MediaDeviceHandle> candidates;
  for (const char* name : {"dxxxB10C1", "dxxxB1C1", "dxxxB1C2"}) candidates.push_back(flexibleDevice(name, false));
  ASSERT_EQ(deviceNamesOf(candidates), (std::vector<std::string>{"dxxxB10C1", "dxxxB1C1", "dxxxB1C2"}));
  DialogicAvailableDevicePool pool;
  // Inserted in another order; an extra device that no caller asks for.
  const MediaDeviceHandle other = flexibleDevice("dxxxB2C1", false);
  // Builds a new handle on the same counted object, so the pool's entry and the candidate name one
  // device. The candidates stay valid after the pool has handed the device out or taken it back.
  for (int i : {2, 0, 1}) ASSERT_TRUE(pool.insert(MediaDeviceHandle(candidates[i].getObject())));
  ASSERT_TRUE(pool.insert(other));
  // The device is already in the pool, so the second insertion is refused with an assertion and
  // the size stays 4.
  EXPECT_FALSE(pool.insert(MediaDeviceHandle(candidates[1].getObject())));
  EXPECT_TRUE(asserted("insertionResult1.second"));
  EXPECT_EQ(pool.size(), 4u);

  std::vector<std::string> order;
  MediaDeviceHandle out;
  while (pool.acquireEntryFrom(candidates, out)) order.emplace_back(out->getName());
  EXPECT_EQ(order, (std::vector<std::string>{"dxxxB10C1", "dxxxB1C1", "dxxxB1C2"}));
  // The loop above ends with one search that finds nothing, and that search is the one counted
  // here. dxxxB2C1 is still pooled, but it is no candidate, so it is not handed out instead.
  EXPECT_EQ(count(DEBUG, "Did not find any entry that matched the requested criteria"), 1u);
  EXPECT_FALSE(pool.acquireEntryFrom({}, out));
  EXPECT_EQ(pool.size(), 1u);

  // Given back in any order, the lowest name comes out first.
  for (int i : {1, 2, 0}) ASSERT_TRUE(pool.insert(MediaDeviceHandle(candidates[i].getObject())));
  // dxxxB10C1 is free and sorts lower, but it is not among the two candidates asked for, so
  // dxxxB1C1 comes out.
  ASSERT_TRUE(pool.acquireEntryFrom({candidates[1], candidates[2]}, out));
  EXPECT_STREQ(out->getName(), "dxxxB1C1");

  std::ostringstream text;
  text << pool;
  // Four devices less the one just taken leaves three, printed in the pool's own order.
  EXPECT_EQ(text.str(), "Size = 3\nEntry 0, devname = dxxxB10C1\nEntry 1, devname = dxxxB1C2\nEntry 2, devname = dxxxB2C1\n");
}

// A device that somebody outside the pool still holds makes clear() answer false and logs an
// error, yet the pool is emptied all the same. The device itself lives on with its holder. A
// second clear() has nothing left to report and succeeds.
TEST_F(DialogicDeviceManagerTest, ClearingThePoolReportsEachDeviceStillHeld) {
  simInventory("board dm3 DM3 SIM\nvoice boards=1 slot=100\n");
  DialogicAvailableDevicePool pool;
  MediaDeviceHandle held = flexibleDevice("dxxxB1C1", false);
  ASSERT_TRUE(pool.insert(held));
  ASSERT_TRUE(pool.insert(flexibleDevice("dxxxB1C2", false)));
  EXPECT_FALSE(pool.clear());
  EXPECT_EQ(count(ERROR, "Can't release dialogic media device. It is still being used."), 1u);
  EXPECT_EQ(pool.size(), 0u);
  // Its holder still has it; the other one is closed.
  EXPECT_STREQ(held->getName(), "dxxxB1C1");
  // Equal numbers of opens and closes mean that no open handle is left, however often the device
  // was opened while it was made.
  EXPECT_EQ(qsim::dlg::device("dxxxB1C2").closes(), qsim::dlg::device("dxxxB1C2").opens());
  EXPECT_TRUE(pool.clear());
}

// The line device number is the key: another channel name under 11 is refused. Closing a line that
// was never registered succeeds with only a debug line, since a shutdown during start can cause
// it. close() fails while a line is registered and works once the line is gone.
TEST_F(DialogicDeviceManagerTest, SignalingRegistry) {
  const FakeGCChannel channel("B1-T1", 11, Dialogic::DM3, PSTN::ISDN_SIGNALING, Fallible<long>());
  EXPECT_TRUE(m_manager->notifyChannelOpen(channel));
  EXPECT_FALSE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T2", 11, Dialogic::DM3, PSTN::ISDN_SIGNALING)));
  EXPECT_TRUE(asserted("insertionResult1.second"));
  EXPECT_TRUE(logged(DEBUG, "Inserting in signaling table: line dev = 11, board family = 1, channel name = B1-T1, "
                            "signaling type = 1"));
  EXPECT_FALSE(m_manager->close());
  EXPECT_TRUE(asserted("m_signalingTable.size() == 0"));
  EXPECT_TRUE(m_manager->notifyChannelClose(11, "B1-T1"));
  EXPECT_TRUE(logged(DEBUG, "Closing channel B1-T1"));
  EXPECT_TRUE(m_manager->notifyChannelClose(12, "B1-T3"));
  EXPECT_TRUE(logged(DEBUG, "linedev 12 not found in signaling table. This can happen if the gw is shutdown while "
                            "starting"));
  EXPECT_TRUE(m_manager->close());
}

// The result is 0 with a device, 2 when no suitable device is free and 1 when the line cannot be
// served at all. A CAS line that wants CAS accepts nothing else. A line that does not need it
// takes a plain device first and falls back on a CAS-capable one. The board family selects between
// the DM3 and the Springware devices, dxxxB1 and dxxxB2 here.
TEST_F(DialogicDeviceManagerTest, SignalingDeviceChoice) {
  simInventory("board dm3 DM3 SIM\nvoice boards=1 slot=100\nboard springware SW SIM\nvoice boards=1 slot=200\n");
  const struct {
    const char* what;
    Dialogic::BoardFamily family;
    PSTN::SignalingType signaling;
    bool casWanted;
    std::vector<std::string> casFree;
    std::vector<std::string> notCasFree;
    int result;
    const char* device;
    bool casDevice;
    const char* line;
  } cases[] = {
      {"CAS line wanting CAS with only plain devices free", Dialogic::DM3, PSTN::T1_CAS_SIGNALING, true, {},
       {"dxxxB1C1"}, 2, nullptr, false, "No DM3 CAS media device available"},
      {"CAS line wanting CAS", Dialogic::DM3, PSTN::E1_CAS_SIGNALING, true, {"dxxxB1C2"}, {"dxxxB1C1"}, 0,
       "dxxxB1C2", true, "Found signaling information for line dev 21: channel name = B1-T1, board family = 1, "
                         "signaling = 3"},
      {"CAS line without the wish", Dialogic::DM3, PSTN::T1_CAS_SIGNALING, false, {"dxxxB1C2"}, {"dxxxB1C1"}, 0,
       "dxxxB1C1", false, nullptr},
      {"ISDN line wanting CAS, plain devices first", Dialogic::DM3, PSTN::ISDN_SIGNALING, true, {"dxxxB1C2"},
       {"dxxxB1C1"}, 0, "dxxxB1C1", false, nullptr},
      {"ISDN line falls back on a CAS device", Dialogic::DM3, PSTN::ISDN_SIGNALING, true, {"dxxxB1C2"}, {}, 0,
       "dxxxB1C2", true, "Found a CAS media device for non CAS channel (DM3)"},
      {"analog line, nothing free", Dialogic::DM3, PSTN::ANALOG_SIGNALING, false, {}, {}, 2, nullptr, false,
       "No DM3 non CAS media device available"},
      {"Springware line falls back on a CAS device", Dialogic::SpringWare, PSTN::ANALOG_SIGNALING, false,
       {"dxxxB2C3"}, {}, 0, "dxxxB2C3", true, "Found a CAS media device for non CAS channel (Springware)"},
      {"Springware CAS line wanting CAS with only plain devices free", Dialogic::SpringWare, PSTN::T1_CAS_SIGNALING,
       true, {}, {"dxxxB2C1"}, 2, nullptr, false, "No Springware CAS media device available"},
      {"board of no known family", Dialogic::BoardFamily_undef, PSTN::ISDN_SIGNALING, false, {"dxxxB1C2"},
       {"dxxxB1C1"}, 1, nullptr, false,
       "Unsupported board for line dev 21: channel name = B1-T1, board family = 2, signaling = 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    m_manager = std::make_unique<DialogicDeviceManager>(Testing::idleNetIf());
    pool(c.casFree, true);
    pool(c.notCasFree, false);
    ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T1", 21, c.family, c.signaling)));
    MediaDeviceHandle device;
    // Starts as the opposite of the expected answer, so a call that forgot to set it would fail
    // the comparison.
    bool casDevice = !c.casDevice;
    EXPECT_EQ(m_manager->acquireSignalingDevice(21, c.casWanted, device, casDevice), c.result);
    if (c.device != nullptr) {
      ASSERT_FALSE(device.isNull());
      EXPECT_STREQ(device->getName(), c.device);
      EXPECT_EQ(casDevice, c.casDevice);
      std::string channel;
      // The lent device must lead back to the channel that holds it, which is how tone events
      // later find their channel.
      EXPECT_TRUE(m_manager->getChannelName(voiceHandleOf(device), channel));
      EXPECT_EQ(channel, "B1-T1");
    } else {
      EXPECT_TRUE(device.isNull());
    }
    // Only result 1 is an error of the setup and logged as one; running out of devices is normal
    // under load and logged at debug level.
    if (c.line != nullptr) EXPECT_TRUE(logged(c.result == 1 ? ERROR : DEBUG, c.line)) << c.line;
    // The device has to be given back before the line and the manager close, as close() fails
    // while signalling holds one.
    device.reset();
    EXPECT_TRUE(m_manager->notifyChannelClose(21, "B1-T1"));
    EXPECT_TRUE(m_manager->close());
  }
  MediaDeviceHandle none;
  bool casDevice = false;
  EXPECT_EQ(m_manager->acquireSignalingDevice(99, false, none, casDevice), 1);
  EXPECT_TRUE(logged(ERROR, "Can't find signaling information for line dev 99"));
}


// A board event of the voice device.
METAEVENT voiceEvent(long voiceHandle, long type, const DX_CST* cst = nullptr) {
  // The event only points to the caller's block, which must therefore outlive the event's use.
  // Without a block the length stays 0, which lets a test send a call status event that lacks its
  // data.
  METAEVENT event{};
  event.evtdev = voiceHandle;
  event.evttype = type;
  if (cst != nullptr) {
    event.evtdatap = const_cast<DX_CST*>(cst);
    event.evtlen = sizeof(DX_CST);
  }
  return event;
}

// Two lines take the two pooled devices, lowest name first, and a third request gives 2. The
// copies of a handle share the loan: dropping one changes nothing, dropping the last returns the
// device. Each device can then serve the other line, and getChannelName() follows the new holder.
TEST_F(DialogicDeviceManagerTest, SignalingDeviceComesBackWithItsLastHandle) {
  simInventory("board dm3 DM3 SIM\nvoice boards=1 slot=100\n");
  pool({"dxxxB1C1", "dxxxB1C2"}, false);
  ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T1", 31, Dialogic::DM3, PSTN::ISDN_SIGNALING)));
  ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T2", 32, Dialogic::DM3, PSTN::ISDN_SIGNALING)));
  MediaDeviceHandle first;
  MediaDeviceHandle second;
  bool cas = false;
  ASSERT_EQ(m_manager->acquireSignalingDevice(31, false, first, cas), 0);
  ASSERT_EQ(m_manager->acquireSignalingDevice(32, false, second, cas), 0);
  EXPECT_STREQ(first->getName(), "dxxxB1C1");
  EXPECT_STREQ(second->getName(), "dxxxB1C2");
  MediaDeviceHandle none;
  EXPECT_EQ(m_manager->acquireSignalingDevice(31, false, none, cas), 2);
  // The manager must not close while signalling holds devices. This is the one failed assertion
  // that the check at the end of the test allows for.
  EXPECT_FALSE(m_manager->close());
  EXPECT_TRUE(asserted("m_devAcquiredBySignTable.size() == 0"));

  // A copy keeps it; the last copy gives it back, a busy one once what it
  // runs has ended.
  const long firstHandle = voiceHandleOf(first);
  MediaDeviceHandle copy = first;
  first.reset();
  std::string channel;
  EXPECT_TRUE(m_manager->getChannelName(firstHandle, channel));
  // State 3 makes the device look busy at its release. It then leaves the signalling table at
  // once, so it no longer names a channel, but it is kept out of the pool and a request still gets
  // 2.
  qsim::dlg::device("dxxxB1C1").setState(3);
  copy.reset();
  EXPECT_TRUE(logged(INFO, "Voice handle used for signaling is not in CS_IDLE state: current state as reported by "
                           "ATDX_STATE(): 3 devname: dxxxB1C1"));
  EXPECT_TRUE(logged(DEBUG, "Releasing device used for signaling: dxxxB1C1"));
  EXPECT_FALSE(m_manager->getChannelName(firstHandle, channel));
  EXPECT_EQ(channel, "");
  EXPECT_EQ(m_manager->acquireSignalingDevice(32, false, first, cas), 2);
  qsim::dlg::device("dxxxB1C1").setState(1);
  // The end of the function is what finally pools the device. The state is set to idle first, as
  // it would be on a board by the time the event arrives.
  EXPECT_TRUE(m_manager->functionEnded(voiceEvent(firstHandle, TDX_DIAL)));

  // The other line now gets it.
  ASSERT_EQ(m_manager->acquireSignalingDevice(32, false, first, cas), 0);
  EXPECT_STREQ(first->getName(), "dxxxB1C1");
  EXPECT_TRUE(m_manager->getChannelName(voiceHandleOf(first), channel));
  EXPECT_EQ(channel, "B1-T2");
  first.reset();
  second.reset();
  EXPECT_TRUE(m_manager->notifyChannelClose(31, "B1-T1"));
  EXPECT_TRUE(m_manager->notifyChannelClose(32, "B1-T2"));
  EXPECT_TRUE(m_manager->close());
  EXPECT_TRUE(m_log->failedAssertions().size() == 1) << ::testing::PrintToString(m_log->failedAssertions());
}

// Two device objects of one name: the acquired-by-signalling table refuses
// the second while the first is held, and the refused one stays free.
TEST_F(DialogicDeviceManagerTest, ADeviceTheSignalingTableRefusesGoesBackToThePool) {
  simInventory("board dm3 DM3 SIM\nvoice boards=1 slot=100\n");
  pool({"dxxxB1C1"}, false);
  ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T1", 31, Dialogic::DM3, PSTN::ISDN_SIGNALING)));
  ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T2", 32, Dialogic::DM3, PSTN::ISDN_SIGNALING)));
  MediaDeviceHandle held;
  bool cas = false;
  ASSERT_EQ(m_manager->acquireSignalingDevice(31, false, held, cas), 0);
  // A second object for the same name can be pooled because the first has left the pool. The clash
  // shows only later, when signalling tries to record both.
  ASSERT_TRUE(m_manager->insertMediaDeviceInPool(flexibleDevice("dxxxB1C1", false)));
  // The second attempt proves that the refused device went back: had it been lost, the pool would
  // be empty and the result 2 instead of 1.
  for (int attempt = 0; attempt < 2; ++attempt) {
    MediaDeviceHandle refused;
    EXPECT_EQ(m_manager->acquireSignalingDevice(32, false, refused, cas), 1);
    EXPECT_TRUE(refused.isNull());
  }
  EXPECT_EQ(count(ERROR, "Assertion failed (false)"), 2u);
  EXPECT_FALSE(logged(DEBUG, "No DM3 non CAS media device available"));
  std::string channel;
  EXPECT_TRUE(m_manager->getChannelName(voiceHandleOf(held), channel));
  EXPECT_EQ(channel, "B1-T1");
  held.reset();
  EXPECT_TRUE(m_manager->notifyChannelClose(31, "B1-T1"));
  EXPECT_TRUE(m_manager->notifyChannelClose(32, "B1-T2"));
  EXPECT_TRUE(m_manager->close());
}

// A static device belongs to its line and does not come from the pool. Each request of the line
// gets that same object, whether CAS is wanted or not, and dropping the handles does not release
// it: the manager keeps it until it closes.
TEST_F(DialogicDeviceManagerTest, StaticAndFixedDevices) {
  simInventory("board dm3 DM3 SIM\nvoice boards=1 slot=100\n");
  ASSERT_TRUE(m_manager->configure(config()));
  pool({"dxxxB1C3"}, false);
  ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T1", 41, Dialogic::DM3, PSTN::ISDN_SIGNALING)));
  ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T2", 42, Dialogic::DM3, PSTN::ISDN_SIGNALING)));

  // By name: the device the name opens.
  Dialogic::VoiceDeviceH byName;
  ASSERT_TRUE(byName.open("dxxxB1C1"));
  MediaDeviceHandle staticDevice;
  m_manager->newStaticOrFixedMediaDevice(staticDevice, 41, "B1-T1", byName, true);
  ASSERT_FALSE(staticDevice.isNull());
  EXPECT_STREQ(staticDevice->getName(), "dxxxB1C1");
  for (bool casWanted : {false, true}) {
    MediaDeviceHandle again;
    bool cas = false;
    EXPECT_EQ(m_manager->acquireSignalingDevice(41, casWanted, again, cas), 0);
    // Compares the object's address and not the name, since a second object opened on the same
    // name would have the same name.
    EXPECT_EQ(again.get(), staticDevice.get());
  }
  std::string channel;
  EXPECT_TRUE(m_manager->getChannelName(voiceHandleOf(staticDevice), channel));
  EXPECT_EQ(channel, "B1-T1");
  EXPECT_TRUE(logged(DEBUG, "found in m_staticFixedRoutingData for voice handle"));

  // The same line twice, and the same device for another line.
  MediaDeviceHandle refused;
  m_manager->newStaticOrFixedMediaDevice(refused, 41, "B1-T1", byName, true);
  EXPECT_TRUE(refused.isNull());
  EXPECT_TRUE(asserted("insertionResult1.second"));
  m_manager->newStaticOrFixedMediaDevice(refused, 42, "B1-T2", byName, false);
  EXPECT_TRUE(refused.isNull());
  EXPECT_TRUE(logged(ERROR, "Dialogic voice device dxxxB1C1 can not be attached statically to B1-T2 and B1-T1"));
  byName.close();
  // The failure left the line without an entry: it is served from the pool
  // meanwhile, never with an empty handle, and may ask again.
  MediaDeviceHandle meanwhile;
  bool casDevice = false;
  EXPECT_EQ(m_manager->acquireSignalingDevice(42, false, meanwhile, casDevice), 0);
  ASSERT_FALSE(meanwhile.isNull());
  EXPECT_STREQ(meanwhile->getName(), "dxxxB1C3");
  meanwhile.reset();
  MediaDeviceHandle retried = makeStaticDevice(42, "B1-T2", "dxxxB1C2");
  ASSERT_FALSE(retried.isNull());
  EXPECT_STREQ(retried->getName(), "dxxxB1C2");
  EXPECT_EQ(count(ERROR, "Assertion failed (insertionResult1.second)"), 1u);
  retried.reset();

  // Nothing came from the pool: the pooled device is still free.
  MediaDeviceHandle pooled;
  bool cas = false;
  ASSERT_EQ(m_manager->notifyChannelOpen(FakeGCChannel("B1-T3", 43, Dialogic::DM3, PSTN::ISDN_SIGNALING)), true);
  ASSERT_EQ(m_manager->acquireSignalingDevice(43, false, pooled, cas), 0);
  EXPECT_STREQ(pooled->getName(), "dxxxB1C3");
  pooled.reset();

  // The static devices last until the manager closes.
  staticDevice.reset();
  // Fewer closes than opens means that the device is still open although the test has dropped its
  // handle; only the manager's close() evens the numbers.
  EXPECT_LT(qsim::dlg::device("dxxxB1C1").closes(), qsim::dlg::device("dxxxB1C1").opens());
  for (long line : {41, 42, 43}) EXPECT_TRUE(m_manager->notifyChannelClose(line, "any"));
  EXPECT_TRUE(m_manager->close());
  EXPECT_EQ(qsim::dlg::device("dxxxB1C1").closes(), qsim::dlg::device("dxxxB1C1").opens());
}

// The media engine finds the manager as its tone-detector factory, which
// refuses: this build lends no detector to media.
TEST_F(DialogicDeviceManagerTest, ToneDetectorForSignaling) {
  // Without a static device for the line the request fails, as detection for signalling works only
  // on a device tied to the line. With one, the detector uses that very device and does not open
  // another. A request without the line parameter is refused too.
  simInventory("board dm3 DM3 SIM\nvoice boards=1 slot=100\n");
  ASSERT_TRUE(m_manager->configure(config("CSP", "doduredov", gtdFile(kGtdTones))));
  ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T1", 51, Dialogic::DM3, PSTN::ISDN_SIGNALING)));
  ParameterHashMap line;
  line.setIntParameter("Line Dev", 51);
  const DialogicDeviceManager::ToneTypeSet wanted{ToneDetector::DISCONNECT_TONE, ToneDetector::LOCAL_DIAL_TONE};
  DialogicToneDetectorHandle detector;
  EXPECT_EQ(m_manager->acquireToneDetectorForSignaling(line, wanted, detector), 1);
  EXPECT_TRUE(asserted("Not implemented : Signaling tone detector in Flexible routing "));
  EXPECT_EQ(m_manager->acquireToneDetectorForSignaling(ParameterHashMap(), wanted, detector), 1);
  EXPECT_TRUE(asserted("in_config.getIntParameter(c_DIALOGIC_LINEDEV_STR, iLineDev)"));
  EXPECT_TRUE(detector.isNull());

  MediaDeviceHandle lineDevice = makeStaticDevice(51, "B1-T1", "dxxxB1C2");
  ASSERT_FALSE(lineDevice.isNull());
  // The device got every tone of the file.
  const auto settings = qsim::dlg::voiceSettings("dxxxB1C2");
  ASSERT_TRUE(settings.has_value());
  // Tones are loaded when the device is made, all three of the file. Which of them a detector
  // listens for is decided later, when detection starts.
  EXPECT_EQ(settings->tones.size(), 3u);

  ASSERT_EQ(m_manager->acquireToneDetectorForSignaling(line, wanted, detector), 0);
  ASSERT_FALSE(detector.isNull());
  // The detector shares the line's voice device. Comparing addresses shows that it was not given a
  // device of its own.
  EXPECT_EQ(detector->getVoiceDeviceHandle().get(), asVoiceDeviceHandle(lineDevice).get());
  // Detection enables the wanted types only.
  m_log->clear();
  EXPECT_TRUE(detector->startToneDetection(nullptr));
  std::vector<std::string> enabled;
  // The enabled tones are read from the trace of the board calls: the three characters after the
  // first comma and space are the tone id. 300 is defined on the device but not wanted, so it must
  // not appear. The sorting makes the order of the calls irrelevant.
  for (const std::string& message : m_log->messages(DEBUG))
    if (message.rfind("dx_enbtone(", 0) == 0) enabled.push_back(message.substr(message.find(", ") + 2, 3));
  std::sort(enabled.begin(), enabled.end());
  EXPECT_EQ(enabled, (std::vector<std::string>{"301", "302"}));
  EXPECT_TRUE(detector->stopToneDetection());
  detector.reset();
  lineDevice.reset();
  EXPECT_TRUE(m_manager->notifyChannelClose(51, "B1-T1"));
  EXPECT_TRUE(m_manager->close());
}


class NamedTonePlayer : public CTBusTonePlayer {
public:
  explicit NamedTonePlayer(std::string provider) : provider(std::move(provider)) {}
  bool getCTBusTimeslot(unsigned long& out_timeslot) override {
    out_timeslot = 300;
    return true;
  }
  bool startPlayingTone(int, const Media::Format&) override { return true; }
  bool stopPlayingTone(bool& out_bStopped) override {
    out_bStopped = true;
    return true;
  }
  std::string provider;
};

class NamedTonePlayerFactory : public CTBusTonePlayerFactory {
public:
  NamedTonePlayerFactory(std::string provider, bool hasPlayers) : m_provider(std::move(provider)), m_bHasPlayers(hasPlayers) {}
  // Reads the line number from the owner when that is a configuration. lastLine is -1 if the owner
  // carries no line, and still 0 if the factory was never asked, so a test can tell the two apart.
  CTBusTonePlayer* getCTBusTonePlayer(const char* name, const Object& owner) override {
    int line = 0;
    const auto* config = dynamic_cast<const ROConfiguration*>(&owner);
    lastLine = config != nullptr && config->getIntParameter("Line Dev", line) ? line : -1;
    lastName = name;
    // A null player stands for a factory that has run out, which the manager must report as 2 and
    // not as an error.
    return m_bHasPlayers ? new NamedTonePlayer(m_provider) : nullptr;
  }
  const char* getTonePlayerProviderName() override { return m_provider.c_str(); }
  int lastLine = 0;
  std::string lastName;

private:
  std::string m_provider;
  bool m_bHasPlayers;
};

// Cleans up after itself: the registry is shared by the whole program, so a factory left there
// would be found by later tests. The destructor also runs when an ASSERT leaves the test early.
class TonePlayerRegistration {
public:
  TonePlayerRegistration() = default;
  ~TonePlayerRegistration() { RegistrationSingleton::deregister(CTBusTonePlayerFactory::szREGISTRATION_NAME); }
  // The registry owns the factory; the returned pointer is only for looking at what it was asked,
  // and must not be used after the registration has gone.
  NamedTonePlayerFactory* add(const std::string& provider, bool hasPlayers) {
    auto* factory = new NamedTonePlayerFactory(provider, hasPlayers);
    RegistrationSingleton::registerInstance(CTBusTonePlayerFactory::szREGISTRATION_NAME, TSHandle<Object>(factory));
    return factory;
  }
};

TEST_F(DialogicDeviceManagerTest, TonePlayerForSignaling) {
  DialogicTonePlayerHandle player;
  TonePlayerRegistration registration;
  EXPECT_EQ(m_manager->acquireTonePlayerDeviceForSignaling(61, 42, "call-1", "dialogic-voice-resource", player), 1);
  EXPECT_TRUE(logged(DEBUG, "Tone player factory not available."));

  NamedTonePlayerFactory* other = registration.add("doduredov", true);
  NamedTonePlayerFactory* own = registration.add("dialogic-voice-resource", true);
  // Letter case counts.
  EXPECT_EQ(m_manager->acquireTonePlayerDeviceForSignaling(61, 42, "call-1", "Dialogic-Voice-Resource", player), 1);
  EXPECT_EQ(m_manager->acquireTonePlayerDeviceForSignaling(61, 42, "call-1", "dialogic-voice-resource", player), 0);
  ASSERT_FALSE(player.isNull());
  EXPECT_EQ(own->lastLine, 61);
  EXPECT_EQ(own->lastName, "call-1");
  EXPECT_TRUE(logged(DEBUG, "Successfully acquired a TonePlayerDevice"));
  // The factory chosen first stays, whatever provider is asked for later.
  EXPECT_EQ(m_manager->acquireTonePlayerDeviceForSignaling(62, 42, "call-2", "doduredov", player), 0);
  EXPECT_EQ(own->lastLine, 62);
  EXPECT_EQ(other->lastLine, 0);
  player.reset();

  // Closing forgets it; a factory without players gives 2.
  EXPECT_TRUE(m_manager->close());
  registration.add("exhausted", false);
  EXPECT_EQ(m_manager->acquireTonePlayerDeviceForSignaling(63, 42, "call-3", "exhausted", player), 2);
  EXPECT_TRUE(logged(WARN, "No tone player available for in band signaling."));
  EXPECT_TRUE(player.isNull());
}


// The kind of line decides the device. A digital or CAS line gets a DigitalCTBusDevice and an
// analog DM3 line a GlobalCallCTBusDevice. An analog Springware line needs a voice resource and
// fails without one. Lines without a time slot or without a registration are already refused by
// the support check.
TEST_F(DialogicDeviceManagerTest, CTBusDevicesOfTheLines) {
  simInventory("board dm3 DM3 SIM\nspan isdn e1 slot=0\nvoice boards=1 slot=100\n");
  // dtiB1T2 is the second channel of a span that starts at slot 0, so it transmits on slot 1, the
  // value the cases expect back.
  const int network = dt_open("dtiB1T2", 0);
  ASSERT_GT(network, 0);
  const struct {
    const char* what;
    Dialogic::BoardFamily family;
    PSTN::SignalingType signaling;
    Fallible<long> slot;
    bool registered;
    bool supported;
    const char* kind;  // of the device made; null: none
    const char* line;
  } cases[] = {
      {"digital line", Dialogic::DM3, PSTN::ISDN_SIGNALING, 1, true, true, "DigitalCTBusDevice", nullptr},
      {"CAS line of a Springware board", Dialogic::SpringWare, PSTN::T1_CAS_SIGNALING, 1, true, true,
       "DigitalCTBusDevice", nullptr},
      {"analog line of a DM3 board", Dialogic::DM3, PSTN::ANALOG_SIGNALING, 1, true, true, "GlobalCallCTBusDevice",
       nullptr},
      {"analog Springware line without a voice resource", Dialogic::SpringWare, PSTN::ANALOG_SIGNALING, 1, true,
       true, nullptr, "DialogicDeviceManager::acquireCTBusDevice: Error calling gc_GetVoiceH on line dev 71 : "},
      {"line without a time slot", Dialogic::DM3, PSTN::ISDN_SIGNALING, Fallible<long>(), true, false, nullptr,
       "Network device for lineDev 71 doesn't have a CTBus interface"},
      {"unregistered line", Dialogic::DM3, PSTN::ISDN_SIGNALING, 1, false, false, nullptr, nullptr},
  };
  ParameterHashMap line;
  line.setIntParameter("Line Dev", 71);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    if (c.registered) ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T2", 71, c.family, c.signaling, c.slot)));
    EXPECT_EQ(m_manager->isDeviceTypeSupported(MediaDeviceFactory::CTBUS_MEDIA_DEVICE, line), c.supported);
    for (std::int32_t other : {0, 2}) EXPECT_FALSE(m_manager->isDeviceTypeSupported(other, line));
    // Starts filled with an unrelated object, so that a failing request must actively clear it for
    // the null check to pass.
    MediaDeviceFactory::DeviceHandle device(new ParameterHashMap);
    const int result = m_manager->acquireDevice(MediaDeviceFactory::CTBUS_MEDIA_DEVICE, line, device);
    EXPECT_EQ(result, c.kind != nullptr ? 0 : 1);
    if (c.kind != nullptr) {
      ASSERT_FALSE(device.isNull());
      const Object& made = *device;
      // Looks for the class name inside the type's own name. That name may be decorated by the
      // compiler, so the test searches for a part and does not compare the whole.
      EXPECT_NE(std::string(typeid(made).name()).find(c.kind), std::string::npos) << typeid(made).name();
      auto* ctBus = dynamic_cast<CTBusMediaDevice*>(device.get());
      ASSERT_NE(ctBus, nullptr);
      unsigned long slot = 0;
      EXPECT_TRUE(ctBus->getRxTimeslot(slot));
      EXPECT_EQ(slot, 1u);
    } else {
      EXPECT_TRUE(device.isNull());
    }
    if (c.line != nullptr) EXPECT_TRUE(logged(c.kind == nullptr && c.supported ? ERROR : DEBUG, c.line)) << c.line;
    if (c.registered) EXPECT_TRUE(m_manager->notifyChannelClose(71, "B1-T2"));
    device = MediaDeviceFactory::DeviceHandle();
  }
  MediaDeviceFactory::DeviceHandle none;
  EXPECT_EQ(m_manager->acquireDevice(MediaDeviceFactory::CTBUS_MEDIA_DEVICE, ParameterHashMap(), none), 1);
  EXPECT_TRUE(logged(ERROR, "failed to retrieve linedev from configuration"));
  EXPECT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, line, none), 1);

  // The digital device makes the network time slot hear the other leg.
  ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T2", 72, Dialogic::DM3, PSTN::ISDN_SIGNALING, 1, network)));
  line.setIntParameter("Line Dev", 72);
  MediaDeviceFactory::DeviceHandle device;
  ASSERT_EQ(m_manager->acquireDevice(MediaDeviceFactory::CTBUS_MEDIA_DEVICE, line, device), 0);
  auto* ctBus = dynamic_cast<CTBusMediaDevice*>(device.get());
  ASSERT_NE(ctBus, nullptr);
  // The device routes the network channel that was passed with the line's registration: after
  // listen(100) it is dtiB1T2 that hears slot 100, and after unlisten() it hears nothing.
  EXPECT_TRUE(ctBus->listen(100));
  EXPECT_EQ(qsim::dlg::device("dtiB1T2").listening(), 100);
  EXPECT_TRUE(ctBus->unlisten());
  EXPECT_EQ(qsim::dlg::device("dtiB1T2").listening(), std::nullopt);
  device = MediaDeviceFactory::DeviceHandle();
  EXPECT_TRUE(m_manager->notifyChannelClose(72, "B1-T2"));
  dt_close(network);
}


// Four threads hold at most two devices each, 4 x 2 = 8, which is the size of the pool. So a
// result other than 0 means that a returned device was lost or came back late, not that demand was
// too high.
TEST_F(DialogicDeviceManagerTest, SignalingDevicesLentAndReturnedOnManyThreads) {
  simInventory("board dm3 DM3 SIM\nvoice boards=2 slot=100\n");
  pool({"dxxxB1C1", "dxxxB1C2", "dxxxB1C3", "dxxxB1C4", "dxxxB2C1", "dxxxB2C2", "dxxxB2C3", "dxxxB2C4"}, false);
  constexpr int kThreads = 4;
  for (int i = 0; i < kThreads; ++i)
    ASSERT_TRUE(m_manager->notifyChannelOpen(
        FakeGCChannel("B1-T" + std::to_string(i), 80 + i, Dialogic::DM3, PSTN::ISDN_SIGNALING)));
  // From here on the log helpers must not be called, as they read through this pointer.
  m_log.reset();  // the lines of a thousand loans are not the point here
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, i, &failures] {
      for (int round = 0; round < 100; ++round) {
        // Two at a time: at most eight held at once, so none is ever missing.
        MediaDeviceHandle first;
        MediaDeviceHandle second;
        bool cas = false;
        // Both requests must succeed and give different devices. The handles go at the end of each
        // round, which returns the devices before the next one asks.
        if (m_manager->acquireSignalingDevice(80 + i, false, first, cas) != 0 ||
            m_manager->acquireSignalingDevice(80 + i, false, second, cas) != 0 || first.get() == second.get())
          ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(m_manager->notifyChannelClose(80 + i, "any"));
  // Every device is back in the pool, held by nobody else.
  EXPECT_TRUE(m_manager->close());
}

// Counts the voice devices given back.
class VoiceDeviceReturns : public HandleManager<VoiceDeviceHandle> {
public:
  // Only counts. The device goes nowhere, so a test that uses this manager must not expect it in a
  // pool.
  bool releaseHandle(VoiceDeviceHandle& /*handle*/) override {
    ++m_returned;
    return true;
  }
  VoiceDeviceHandle lend(const MediaDeviceHandle& device);
  std::atomic<int> m_returned{0};
};

// The voice device, lent with a releaser that gives it back to `manager`, as
// the in-memory acquisition lends it.
VoiceDeviceHandle lendTo(HandleManager<VoiceDeviceHandle>& manager, const MediaDeviceHandle& device) {
  // The returned handle carries a releaser, and the releaser holds a second, plain handle on the
  // same device. The plain handle keeps the device alive while it is given back and cannot start
  // another release. Copies of the returned handle share the releaser, so the manager is called
  // once, after the last of them.
  VoiceDeviceHandle handle = asVoiceDeviceHandle(device);
  handle.setReleaser(new Releaser<VoiceDeviceHandle>(&manager, asVoiceDeviceHandle(device)));
  return handle;
}

VoiceDeviceHandle VoiceDeviceReturns::lend(const MediaDeviceHandle& device) { return lendTo(*this, device); }

// Records what the manager tells it and answers as the test has set, so the routing of events can
// be checked without real playback. Start and stop do nothing and succeed. The two voice handles
// are what the media table reads to map voice handles to the line.
class FakeInMemoryDevice : public DialogicInMemoryMediaDevice {
public:
  FakeInMemoryDevice(VoiceDeviceHandle playback, VoiceDeviceHandle record)
      : m_playback(std::move(playback)), m_record(std::move(record)) {}
  bool stopPlayback(OpStatusCallback* /*status*/) override { return true; }
  bool stopRecord(OpStatusCallback* /*status*/) override { return true; }
  bool startPlayback(const AudioCallbackPtr& /*audio*/, OpStatusCallback* /*status*/) override { return true; }
  bool startRecord(const AudioCallbackPtr& /*audio*/, OpStatusCallback* /*status*/) override { return true; }
  bool playbackStopped() override { return told("playback stopped"); }
  bool recordStopped() override { return told("record stopped"); }
  bool dtmfDetected(int digit) override { return told("digit " + std::to_string(digit)); }
  bool toneDetected(int toneId) override { return told("tone " + std::to_string(toneId)); }
  VoiceDeviceHandle getPlaybackVoiceDeviceHandle() override { return m_playback; }
  VoiceDeviceHandle getRecordVoiceDeviceHandle() override { return m_record; }
  void setPlaybackVoiceDeviceHandle(VoiceDeviceHandle& handle) override { m_playback = handle; }
  void setRecordVoiceDeviceHandle(VoiceDeviceHandle& handle) override { m_record = handle; }

  // What the board events told it, in order, and its answer to each.
  std::vector<std::string> calls;
  bool answer = true;

private:
  bool told(const std::string& what) {
    calls.push_back(what);
    return answer;
  }

  VoiceDeviceHandle m_playback;
  VoiceDeviceHandle m_record;
};

// Leaving out the record device gives a device that only has a playback side, and the media table
// then makes just one voice handle entry for it.
InMemoryMediaDeviceHandle inMemoryDevice(VoiceDeviceHandle playback, VoiceDeviceHandle record = {}) {
  return InMemoryMediaDeviceHandle(CountedObjPtr<DialogicInMemoryMediaDevice, TSReferenceCount>(
      new FakeInMemoryDevice(std::move(playback), std::move(record))));
}

// Takes the voice device handle as it is, releaser included. The media table refuses a detector
// whose voice device has no releaser, so callers pass a lent handle when the insertion has to
// succeed.
DialogicToneDetectorHandle toneDetectorOn(const VoiceDeviceHandle& voiceDevice) {
  auto* detector = new DialogicToneDetector;
  detector->setVoiceDeviceHandle(voiceDevice);
  return DialogicToneDetectorHandle(CountedObjPtr<DialogicToneDetector, TSReferenceCount>(detector));
}

// A row belongs to a line and holds at most one in-memory device and one detector. It can be found
// by line or by any of the voice handles of either. Releasing a holder and erasing a voice handle
// are separate steps, because the voice devices come back later than the object that used them.
TEST_F(DialogicDeviceManagerTest, MediaTableRowsByLineDeviceAndVoiceHandle) {
  simInventory("board dm3 DM3 SIM\nvoice boards=1 slot=100\n");
  VoiceDeviceReturns returns;
  const MediaDeviceHandle b1c1 = flexibleDevice("dxxxB1C1", false);
  const MediaDeviceHandle b1c2 = flexibleDevice("dxxxB1C2", false);
  const MediaDeviceHandle b1c3 = flexibleDevice("dxxxB1C3", false);
  const int voiceH1 = static_cast<int>(asVoiceDeviceHandle(b1c1)->getHandle());
  const int voiceH2 = static_cast<int>(asVoiceDeviceHandle(b1c2)->getHandle());
  const int voiceH3 = static_cast<int>(asVoiceDeviceHandle(b1c3)->getHandle());
  DialogicDevAcquiredByMediaTable table;
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.findByLineDev(5), nullptr);

  const InMemoryMediaDeviceHandle device = inMemoryDevice(returns.lend(b1c1), returns.lend(b1c2));
  ASSERT_TRUE(table.insert(5, device));
  EXPECT_TRUE(logged(DEBUG, "DevAcquiredbyMediaTable::insert(DialogicInMemoryMediaDevice), in_iLineDev = 5"));
  // A second in-memory device for the line is refused; a detector shares the row.
  EXPECT_FALSE(table.insert(5, inMemoryDevice(returns.lend(b1c3))));
  EXPECT_TRUE(asserted("lineDevIter->second->m_hInMemoryDevice.isNull()"));
  const DialogicToneDetectorHandle detector = toneDetectorOn(returns.lend(b1c3));
  ASSERT_TRUE(table.insert(5, detector));
  const auto row = table.findByLineDev(5);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->m_iLineDev, 5);
  // All three voice devices, playback, record and the detector's, must lead to the same row object
  // and not to equal copies.
  for (int voiceH : {voiceH1, voiceH2, voiceH3}) EXPECT_EQ(table.findByVoiceH(voiceH), row) << voiceH;
  EXPECT_TRUE(logged(DEBUG, "DevAcquiredbyMediaTable::findByVoiceH, in_iVoiceH = " + std::to_string(voiceH1)));

  // The in-memory device goes: the row stays for the detector.
  EXPECT_TRUE(table.releaseHandle(device));
  EXPECT_TRUE(logged(DEBUG, "DevAcquiredbyMediaTable::releaseHandle(DialogicInMemoryMediaDevice), Voice device = "
                            "dxxxB1C1:"));
  EXPECT_EQ(table.findByLineDev(5), row);
  EXPECT_TRUE(row->m_hInMemoryDevice.isNull());
  // The in-memory device has already left the row, so releasing it again is an error even though
  // the row still exists.
  EXPECT_FALSE(table.releaseHandle(device));
  // The detector goes too: the row leaves the line-device map but is found by
  // voice handle until each mapping is erased.
  EXPECT_TRUE(table.releaseHandle(detector));
  EXPECT_TRUE(logged(DEBUG, "DevAcquiredbyMediaTable::releaseHandle(DialogicToneDetector), Line device = 5"));
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.findByLineDev(5), nullptr);
  // The line is free for new media at this point, yet an event of the old voice device still finds
  // its row. That is what lets a late event be recognized while the device is on its way back.
  EXPECT_EQ(table.findByVoiceH(voiceH3), row);
  EXPECT_FALSE(table.releaseHandle(detector));
  for (int voiceH : {voiceH1, voiceH2, voiceH3}) EXPECT_TRUE(table.erase(voiceH));
  // Each mapping can be erased once; the second attempt reports false, which the manager uses to
  // notice a voice device that the table does not know.
  EXPECT_FALSE(table.erase(voiceH1));
  EXPECT_EQ(table.findByVoiceH(voiceH1), nullptr);
}

// Two opposite rules meet here. The table's own handle to an in-memory device or detector must
// have no releaser, while the voice devices inside must have one, so that they find their way
// home. Null handles and holders without a voice device are refused as well.
TEST_F(DialogicDeviceManagerTest, MediaTableRefusals) {
  simInventory("board dm3 DM3 SIM\nvoice boards=1 slot=100\n");
  VoiceDeviceReturns returns;
  const MediaDeviceHandle b1c1 = flexibleDevice("dxxxB1C1", false);
  DialogicDevAcquiredByMediaTable table;
  InMemoryMediaDeviceHandle withReleaser = inMemoryDevice(returns.lend(b1c1));
  withReleaser.setReleaser(new ReleaserBase);
  DialogicToneDetectorHandle detectorWithReleaser = toneDetectorOn(asVoiceDeviceHandle(b1c1));
  detectorWithReleaser.setReleaser(new ReleaserBase);
  const struct {
    const char* what;
    std::function<bool()> call;
    const char* assertion;
    bool rowLeft;
  } cases[] = {
      {"null in-memory", [&] { return table.insert(1, InMemoryMediaDeviceHandle()); }, "! in_hInMemoryDevice.isNull()",
       false},
      {"in-memory with a releaser", [&] { return table.insert(1, withReleaser); },
       "in_hInMemoryDevice.getReleaser().isNull()", false},
      {"playback without a releaser", [&] { return table.insert(2, inMemoryDevice(asVoiceDeviceHandle(b1c1))); },
       "! in_hInMemoryDevice-> getPlaybackVoiceDeviceHandle(). getReleaser().isNull()", true},
      {"record without a releaser",
       [&] { return table.insert(3, inMemoryDevice({}, asVoiceDeviceHandle(b1c1))); },
       "! in_hInMemoryDevice-> getRecordVoiceDeviceHandle(). getReleaser().isNull()", true},
      {"null detector", [&] { return table.insert(4, DialogicToneDetectorHandle()); }, "! in_hToneDetector.isNull()",
       false},
      {"detector with a releaser", [&] { return table.insert(4, detectorWithReleaser); },
       "in_hToneDetector.getReleaser().isNull()", false},
      {"detector's voice device without a releaser",
       [&] { return table.insert(5, toneDetectorOn(asVoiceDeviceHandle(b1c1))); },
       "! in_hToneDetector->getVoiceDeviceHandle(). getReleaser().isNull()", true},
      {"release of a null in-memory", [&] { return table.releaseHandle(InMemoryMediaDeviceHandle()); },
       "! in_hInMemoryDevice.isNull()", false},
      {"release of an in-memory without voice devices", [&] { return table.releaseHandle(inMemoryDevice({})); },
       "false", false},
      {"release of a detector without voice device",
       [&] { return table.releaseHandle(toneDetectorOn(VoiceDeviceHandle())); }, "false", false},
  };
  for (const auto& row : cases) {
    m_log = std::make_unique<Testing::LogCapture>("quorvel", TRACE);
    // The call is made only now, after the new log capture is in place, so the assertion found
    // belongs to this case and not to the one before.
    EXPECT_FALSE(row.call()) << row.what;
    EXPECT_TRUE(asserted(row.assertion)) << row.what;
  }
  // A refused voice device keeps the in-memory device in its row.
  ASSERT_NE(table.findByLineDev(2), nullptr);
  EXPECT_FALSE(table.findByLineDev(2)->m_hInMemoryDevice.isNull());
  ASSERT_NE(table.findByLineDev(5), nullptr);
  EXPECT_FALSE(table.findByLineDev(5)->m_hToneDetector.isNull());
  // The rows exist, but a voice device that was refused got no voice handle entry, so events for
  // it would find nothing.
  EXPECT_EQ(table.findByVoiceH(static_cast<int>(asVoiceDeviceHandle(b1c1)->getHandle())), nullptr);
  EXPECT_EQ(table.findByLineDev(1), nullptr);
  withReleaser.reset();
  detectorWithReleaser.reset();
}

// close() fails while media holds a device, but it still drops the static routes before it
// answers. After the device is released, close() succeeds, also when it is called again.
TEST_F(DialogicDeviceManagerTest, CloseRefusedWhileMediaHoldsAnInMemoryDevice) {
  simInventory("board dm3 DM3 SIM\nvoice boards=1 slot=100\n");
  ASSERT_TRUE(m_manager->configure(config()));
  ASSERT_TRUE(m_manager->addStaticRoute(1, 5, "dxxxB1C1"));
  VoiceDeviceReturns returns;
  const MediaDeviceHandle b1c2 = flexibleDevice("dxxxB1C2", false);
  InMemoryMediaDeviceHandle device = inMemoryDevice(returns.lend(b1c2));
  ASSERT_TRUE(DialogicDeviceManagerMediaTableAccess::insert(*m_manager, 9, device));
  EXPECT_FALSE(m_manager->close());
  EXPECT_TRUE(asserted("m_devAcquiredByMediaTable.empty()"));
  std::string name;
  EXPECT_FALSE(m_manager->openChannelStaticRouting(1, 5, name));

  // Released, a null handle and a second release are refused, then close succeeds twice.
  EXPECT_TRUE(m_manager->releaseHandle(device));
  InMemoryMediaDeviceHandle none;
  EXPECT_FALSE(m_manager->releaseHandle(none));
  EXPECT_TRUE(asserted("! in_handle.isNull()"));
  // The row is already empty, so a second release fails inside the table. The object itself is
  // still alive through this handle.
  EXPECT_FALSE(m_manager->releaseHandle(device));
  EXPECT_TRUE(asserted("m_devAcquiredByMediaTable.releaseHandle(in_handle)"));
  EXPECT_TRUE(m_manager->close());
  EXPECT_TRUE(m_manager->close());
  device.reset();
  // The voice device returns only when the in-memory device that holds it is destroyed, not when
  // the table lets go of it. It does so once.
  EXPECT_EQ(returns.m_returned, 1);
}

// Counts the releases and then passes them on, so the real bookkeeping still takes place. The
// using-declaration is needed because overriding one overload hides the others of the base class.
class CountingDeviceManager : public DialogicDeviceManager {
public:
  CountingDeviceManager() : DialogicDeviceManager(Testing::idleNetIf()) {}
  bool releaseHandle(InMemoryMediaDeviceHandle& handle) override {
    ++m_inMemoryReleases;
    return DialogicDeviceManager::releaseHandle(handle);
  }
  using DialogicDeviceManager::releaseHandle;
  std::atomic<int> m_inMemoryReleases{0};
};

TEST_F(DialogicDeviceManagerTest, LastCopyOfALentInMemoryDeviceDroppedOnAnotherThreadReturnsItOnce) {
  simInventory("board dm3 DM3 SIM\nvoice boards=1 slot=100\n");
  CountingDeviceManager manager;
  ASSERT_TRUE(manager.configure(config()));
  VoiceDeviceReturns returns;
  const MediaDeviceHandle b1c1 = flexibleDevice("dxxxB1C1", false);
  InMemoryMediaDeviceHandle lent = inMemoryDevice(returns.lend(b1c1));
  // Inserted before the releaser is set, because the table refuses a handle that already has one.
  ASSERT_TRUE(DialogicDeviceManagerMediaTableAccess::insert(manager, 3, lent));
  // The table keeps its own copy without a releaser; the holder's copies share one.
  lent.setReleaser(new Releaser<InMemoryMediaDeviceHandle>(&manager, InMemoryMediaDeviceHandle(lent.getObject())));
  std::vector<InMemoryMediaDeviceHandle> copies(4, lent);
  lent.reset();
  // The vector is moved into the thread's function, so no copy is left on this thread and the last
  // one dies over there. The function must be mutable to clear its captured vector.
  std::thread holder([taken = std::move(copies)]() mutable { taken.clear(); });
  holder.join();
  // Four copies and the original make one loan, so there is exactly one release, whichever thread
  // drops the last copy.
  EXPECT_EQ(manager.m_inMemoryReleases, 1);
  EXPECT_TRUE(DialogicDeviceManagerMediaTableAccess::empty(manager));
  EXPECT_TRUE(manager.close());
}

// Plain voice devices dxxxB1C1-4 and CSP ones dxxxB2C1-4 of one DM3 board.
constexpr const char* kMediaInventory = "board dm3 DM3 SIM\nvoice slot=100 csp=0\nvoice slot=104 csp=1\n";

// The pool keeps basic and CSP devices apart, each with and without CAS. Half-duplex tries basic
// plain, basic CAS, then CSP. Full-duplex prefers one CSP device and otherwise needs two basic
// ones; with a single basic device it takes nothing. CSP has no way out. In each kind the plain
// devices are used before the CAS-capable ones, which CAS lines need.
TEST_F(DialogicDeviceManagerTest, MediaAcquisitionByMediaType) {
  simInventory(kMediaInventory);
  const struct {
    const char* what;
    std::vector<std::string> basicNotCas, basicCas, cspNotCas, cspCas;
    Dialogic::MediaType type;
    bool result;
    const char* first;
    const char* second;
    std::vector<std::string> lines;
  } cases[] = {
      {"half-duplex: the lowest free plain name", {"dxxxB1C2", "dxxxB1C1"}, {"dxxxB1C3"}, {"dxxxB2C1"}, {},
       Dialogic::HalfDuplex, true, "dxxxB1C1", nullptr, {"Basic not CAS media device acquired."}},
      {"half-duplex: only CAS-capable basic devices", {}, {"dxxxB1C4", "dxxxB1C3"}, {"dxxxB2C1"}, {},
       Dialogic::HalfDuplex, true, "dxxxB1C3", nullptr,
       {"No basic not CAS media device available. Trying CAS.", "basic CAS media device acquired."}},
      {"half-duplex falls back on CSP", {}, {}, {"dxxxB2C1"}, {}, Dialogic::HalfDuplex, true, "dxxxB2C1", nullptr,
       {"No basic media device available.", "CSP not CAS media device acquired."}},
      {"full-duplex: one CSP device", {"dxxxB1C1"}, {}, {"dxxxB2C3"}, {"dxxxB2C1"}, Dialogic::FullDuplex, true,
       "dxxxB2C3", nullptr, {"Acquired a CSP voice device to fulfill full-duplex requirement"}},
      {"full-duplex: a CAS-capable CSP device", {"dxxxB1C1"}, {}, {}, {"dxxxB2C2"}, Dialogic::FullDuplex, true,
       "dxxxB2C2", nullptr,
       {"No CSP w/o CAS device available. Trying CSP w/CAS.", "CSP w/CAS media device available."}},
      {"full-duplex: two basic devices", {"dxxxB1C2"}, {"dxxxB1C1"}, {}, {}, Dialogic::FullDuplex, true, "dxxxB1C2",
       "dxxxB1C1", {"Acquired two basic voice devices to fulfill full-duplex requirement"}},
      {"full-duplex: one basic device is not enough", {"dxxxB1C1"}, {}, {}, {}, Dialogic::FullDuplex, false, nullptr,
       nullptr, {"No CSP media device available.", "Not enough available voice devices to fulfill full-duplex "
                                                   "requirement"}},
      {"CSP has no fallback", {"dxxxB1C1"}, {"dxxxB1C2"}, {}, {}, Dialogic::CSP, false, nullptr, nullptr,
       {"No CSP media device available."}},
      {"CSP: plain before CAS-capable", {}, {}, {"dxxxB2C3"}, {"dxxxB2C1"}, Dialogic::CSP, true, "dxxxB2C3", nullptr,
       {}},
      {"a media type that is not asked here", {"dxxxB1C1"}, {}, {"dxxxB2C1"}, {}, Dialogic::ToneDetect, false,
       nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    m_manager = std::make_unique<DialogicDeviceManager>(Testing::idleNetIf());
    pool(c.basicNotCas, false);
    pool(c.basicCas, true);
    pool(c.cspNotCas, false);
    pool(c.cspCas, true);
    MediaDeviceHandle first;
    MediaDeviceHandle second;
    EXPECT_EQ(m_manager->acquireFlexibleDeviceForMedia(7, c.type, first, second), c.result);
    EXPECT_EQ(first.isNull() ? "" : first->getName(), std::string(c.first != nullptr ? c.first : ""));
    EXPECT_EQ(second.isNull() ? "" : second->getName(), std::string(c.second != nullptr ? c.second : ""));
    for (const std::string& line : c.lines) EXPECT_TRUE(logged(DEBUG, line)) << line;
    if (c.type == Dialogic::ToneDetect) EXPECT_TRUE(asserted("false"));
    // The pool lost exactly what was handed out: the rest is still free.
    const std::size_t pooled = c.basicNotCas.size() + c.basicCas.size() + c.cspNotCas.size() + c.cspCas.size();
    std::size_t free = 0;
    // Drains the pool to count it. Devices taken this way have no releaser, so dropping them does
    // not pool them again; otherwise the loop would not end.
    for (MediaDeviceHandle other; m_manager->acquireBasicMediaDevice(other) || m_manager->acquireCSPMediaDevice(other);
         other.reset())
      ++free;
    // Each handle that was filled takes one off the number pooled. Two basic devices for
    // full-duplex give 2 - 1 - 1 = 0 left, and a refused request must leave the full number.
    EXPECT_EQ(free, pooled - !first.isNull() - !second.isNull());
    EXPECT_TRUE(m_manager->close());
  }
  // Handles to fill must come empty.
  pool({"dxxxB1C1"}, false);
  MediaDeviceHandle taken = flexibleDevice("dxxxB1C2", false);
  MediaDeviceHandle second;
  // Overwriting a filled handle would silently drop the device it holds, so the call refuses and
  // leaves it as it was.
  EXPECT_FALSE(m_manager->acquireFlexibleDeviceForMedia(7, Dialogic::HalfDuplex, taken, second));
  EXPECT_TRUE(asserted("out_hDevice1.isNull() && out_hDevice2.isNull()"));
  EXPECT_STREQ(taken->getName(), "dxxxB1C2");
  // The media engine's factory knows no device type 2.
  ParameterHashMap line;
  line.setIntParameter("Line Dev", 7);
  MediaDeviceFactory::DeviceHandle device(new ParameterHashMap);
  EXPECT_EQ(m_manager->acquireDevice(2, line, device), 1);
  EXPECT_TRUE(device.isNull());
}

// Lends the device to an in-memory device of the line, recorded in the media
// table as the in-memory acquisition records it.
InMemoryMediaDeviceHandle lendToMedia(DialogicDeviceManager& manager, int lineDev, const MediaDeviceHandle& device) {
  // Each voice device goes home to the manager itself here. The table entry is part of the loan:
  // without it the manager refuses to take the voice device back.
  InMemoryMediaDeviceHandle inMemory = inMemoryDevice(lendTo(manager, device));
  EXPECT_TRUE(DialogicDeviceManagerMediaTableAccess::insert(manager, lineDev, inMemory));
  return inMemory;
}

// A device that is idle at its release is pooled at once. A busy one is asked to stop and held
// back until its play, record or stream has ended or failed. If the stop is refused, no end can be
// counted on, so it is pooled right away. A line's own device is never stopped or pooled, since
// signalling may be using it.
TEST_F(DialogicDeviceManagerTest, VoiceDeviceLentToMediaComesBackWithItsLastHandle) {
  simInventory(kMediaInventory);
  ASSERT_TRUE(m_manager->configure(config()));
  const struct {
    const char* what;
    long state;  // as ATDX_STATE reports it at release
    bool stopFails;
    bool lineDevice;  // the line's static device, not a pooled one
    bool pooledAtOnce;
    long end;  // the event that ends its stopped function; 0: not stopped
  } cases[] = {
      {"idle", 1, false, false, true, 0},
      {"still playing: stopped, pooled when the play ends", 3, false, false, false, TDX_PLAY},
      {"still recording: stopped, pooled when the record ends", 3, false, false, false, TDX_RECORD},
      {"still streaming: stopped, pooled when the stream ends", 3, false, false, false, TEC_STREAM},
      {"still playing: stopped, pooled when its function fails", 3, false, false, false, TDX_ERROR},
      {"the stop refused: pooled at once", 3, true, false, true, 0},
      {"a line's own device, busy with the line's signalling", 3, false, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    m_manager = std::make_unique<DialogicDeviceManager>(Testing::idleNetIf());
    ASSERT_TRUE(m_manager->configure(config()));
    pool({"dxxxB1C1", "dxxxB1C2"}, false);
    MediaDeviceHandle device;
    if (c.lineDevice) {
      device = makeStaticDevice(9, "B1-T9", "dxxxB1C3");
    } else {
      MediaDeviceHandle none;
      ASSERT_TRUE(m_manager->acquireFlexibleDeviceForMedia(9, Dialogic::HalfDuplex, device, none));
    }
    ASSERT_FALSE(device.isNull());
    const std::string name = device->getName();
    const long voiceH = voiceHandleOf(device);
    InMemoryMediaDeviceHandle inMemory = lendToMedia(*m_manager, 9, device);
    // Drops the test's own handle to a pooled device, so that the in-memory device is its last
    // holder. A line's device is kept by the manager anyway.
    if (!c.lineDevice) device.reset();
    // The simulator's journal runs on through the cases, so only the difference from this number
    // tells how many stops the release caused.
    const std::size_t stopsBefore = qsim::dlg::journal().latest(1000, "dx_stopch").size();
    qsim::dlg::device(name).setState(c.state);
    // Makes the board refuse the stop for this device alone, and must be set before the last
    // handle goes, as the stop is sent from that release.
    if (c.stopFails) qsim::dlg::fail("dx_stopch", {.error = 1, .device = name});
    // The in-memory device's releaser, then its last copy.
    EXPECT_TRUE(m_manager->releaseHandle(inMemory));
    inMemory.reset();
    EXPECT_TRUE(logged(DEBUG, "The media device is being released by the media."));
    EXPECT_EQ(logged(INFO, "Voice handle used by media is not in CS_IDLE state: current state as reported by "
                           "ATDX_STATE(): 3 devname: " + name),
              c.state != 1);
    // A busy pooled device is asked to stop.
    EXPECT_EQ(qsim::dlg::journal().latest(1000, "dx_stopch").size(),
              stopsBefore + (c.state != 1 && !c.lineDevice ? 1 : 0));
    EXPECT_EQ(logged(ERROR, "dx_stopch failed on voice device"), c.stopFails);
    if (c.stopFails) EXPECT_TRUE(logged(ERROR, ": it goes back to the available pool now"));
    EXPECT_TRUE(DialogicDeviceManagerMediaTableAccess::empty(*m_manager));
    // The lowest free name is the returned device when it came back.
    const auto nextIsIt = [&] {
      // Takes a device out for good and tells whether it was the returned one. For a busy device
      // the first call takes dxxxB1C2 from the pool; after the end event dxxxB1C1 is the only one
      // left to come.
      MediaDeviceHandle next;
      MediaDeviceHandle none;
      EXPECT_TRUE(m_manager->acquireFlexibleDeviceForMedia(9, Dialogic::HalfDuplex, next, none));
      return !next.isNull() && next->getName() == name;
    };
    EXPECT_EQ(nextIsIt(), c.pooledAtOnce);
    if (c.end != 0) {
      // A digit does not end it; the end of its function does.
      const DX_CST digit{DE_DIGITS, '1'};
      // A digit may arrive while the device is stopping. It is accepted, but it does not count as
      // the end of a function, so the device stays out of the pool.
      EXPECT_TRUE(m_manager->processMediaEvent(voiceEvent(voiceH, TDX_CST, &digit)));
      qsim::dlg::device(name).setState(1);
      EXPECT_TRUE(m_manager->functionEnded(voiceEvent(voiceH, c.end)));
      EXPECT_TRUE(logged(DEBUG, "The functions of voice device " + name + " ended after its release"));
      EXPECT_TRUE(nextIsIt());
    }
    device.reset();
    EXPECT_TRUE(m_manager->close());
  }

  // Closed while a device is being stopped: its end event finds nothing.
  pool({"dxxxB1C1"}, false);
  MediaDeviceHandle stopping;
  ASSERT_TRUE(m_manager->acquireBasicMediaDevice(stopping));
  const long stoppingH = voiceHandleOf(stopping);
  InMemoryMediaDeviceHandle inMemory = lendToMedia(*m_manager, 9, stopping);
  stopping.reset();
  qsim::dlg::device("dxxxB1C1").setState(3);
  // Only takes the in-memory device out of its row. The voice device is asked to stop one line
  // later, when the last handle goes and its releaser runs.
  EXPECT_TRUE(m_manager->releaseHandle(inMemory));
  inMemory.reset();
  // A device that is still stopping is not held by anybody, so it does not keep the manager from
  // closing. Its end may then arrive late, and both event paths must take it as harmless and
  // answer true.
  EXPECT_TRUE(m_manager->close());
  EXPECT_TRUE(m_manager->functionEnded(voiceEvent(stoppingH, TDX_PLAY)));
  EXPECT_TRUE(m_manager->processMediaEvent(voiceEvent(stoppingH, TDX_PLAY)));
  EXPECT_TRUE(logged(DEBUG, "no media device associated with voice handle " + std::to_string(stoppingH)));

  // Refusals: a null handle, and a device that the media table does not map,
  // which stays out of the pool.
  VoiceDeviceHandle none;
  EXPECT_FALSE(m_manager->releaseHandle(none));
  EXPECT_TRUE(asserted("!in_hDevice.isNull()"));
  pool({"dxxxB1C1"}, false);
  MediaDeviceHandle device;
  ASSERT_TRUE(m_manager->acquireBasicMediaDevice(device));
  // Lent without an entry in the media table. The release cannot erase its voice handle there, so
  // an assertion fails and the device is not pooled: the manager does not take back what it has
  // not recorded as lent.
  VoiceDeviceHandle unmapped = lendTo(*m_manager, device);
  device.reset();
  unmapped.reset();
  EXPECT_TRUE(asserted("m_devAcquiredByMediaTable. erase(in_hDevice->getHandle())"));
  EXPECT_FALSE(m_manager->acquireBasicMediaDevice(device));
}

// Dropping the last handle of a detector sets off two releases. The first takes the detector out
// of its row; then the detector is destroyed, and its voice device goes back to the pool. Nothing
// but that one handle has to be dropped.
TEST_F(DialogicDeviceManagerTest, ToneDetectorReleaseGivesItsVoiceDeviceBack) {
  simInventory(kMediaInventory);
  pool({"dxxxB1C1"}, false);
  MediaDeviceHandle device;
  ASSERT_TRUE(m_manager->acquireBasicMediaDevice(device));
  DialogicToneDetectorHandle detector = toneDetectorOn(lendTo(*m_manager, device));
  device.reset();
  ASSERT_TRUE(DialogicDeviceManagerMediaTableAccess::insert(*m_manager, 4, detector));
  // The holder's copies share the detector's releaser; the table's does not.
  detector.setReleaser(new Releaser<DialogicToneDetectorHandle>(m_manager.get(),
                                                                DialogicToneDetectorHandle(detector.getObject())));
  // The voice device is in the detector's hands, so the pool has nothing to give although the test
  // holds no handle to it.
  EXPECT_FALSE(m_manager->acquireBasicMediaDevice(device));
  detector.reset();
  EXPECT_TRUE(DialogicDeviceManagerMediaTableAccess::empty(*m_manager));
  ASSERT_TRUE(m_manager->acquireBasicMediaDevice(device));
  EXPECT_STREQ(device->getName(), "dxxxB1C1");
  device.reset();

  DialogicToneDetectorHandle none;
  EXPECT_FALSE(m_manager->releaseHandle(none));
  EXPECT_TRUE(asserted("! in_handle.isNull()"));
  DialogicToneDetectorHandle withoutDevice = toneDetectorOn(VoiceDeviceHandle());
  // A detector without a voice device has no row it could be found by, so its release is refused
  // before the table is searched.
  EXPECT_FALSE(m_manager->releaseHandle(withoutDevice));
  EXPECT_TRUE(asserted("! hVoiceDevice.isNull()"));
  EXPECT_TRUE(m_manager->close());
}

// Covers what each event becomes for the device and what the manager answers. Digits turn into
// event numbers: '7' gives 7, '*' 10, '#' 11 and 'D' 15. Only the low byte of the data counts, so
// 0x1A33 is read as 0x33, which is '3'. A refusal by the device makes the call false; an event
// that is not for media is passed over with true.
TEST_F(DialogicDeviceManagerTest, MediaEventsReachTheInMemoryDeviceOfTheirVoiceDevice) {
  simInventory(kMediaInventory);
  VoiceDeviceReturns returns;
  const MediaDeviceHandle b1c1 = flexibleDevice("dxxxB1C1", false);
  const long voiceH = voiceHandleOf(b1c1);
  const std::string handleText = std::to_string(voiceH);
  // Whether the line has its in-memory device, has just let it go, or never had one. In the middle
  // case the voice handle is still mapped, so the event finds a row without a device.
  enum Held { kDevice, kReleased, kUnknown };
  const struct {
    const char* what;
    long type;
    std::optional<DX_CST> cst;
    Held held;
    bool answer;
    bool result;
    const char* call;  // what the device was told; null: nothing
    LogLevel level;
    std::string line;
    bool unprocessed = false;  // not even looked at
  } cases[] = {
      {"end of playback", TDX_PLAY, {}, kDevice, true, true, "playback stopped", DEBUG, "Processing TDX_PLAY"},
      {"end of record", TDX_RECORD, {}, kDevice, true, true, "record stopped", DEBUG, "Processing TDX_RECORD"},
      {"end of a CSP record", TEC_STREAM, {}, kDevice, true, true, "record stopped", DEBUG,
       "Processing TEC_STREAM: record stopped"},
      {"digit", TDX_CST, DX_CST{DE_DIGITS, '7'}, kDevice, true, true, "digit 7", DEBUG,
       "Processing DE_DIGITS: DTMF = 7"},
      {"star", TDX_CST, DX_CST{DE_DIGITS, '*'}, kDevice, true, true, "digit 10", DEBUG, ""},
      {"pound", TDX_CST, DX_CST{DE_DIGITS, '#'}, kDevice, true, true, "digit 11", DEBUG, ""},
      {"letter", TDX_CST, DX_CST{DE_DIGITS, 'D'}, kDevice, true, true, "digit 15", DEBUG, ""},
      {"high byte ignored", TDX_CST, DX_CST{DE_DIGITS, 0x1A33}, kDevice, true, true, "digit 3", DEBUG, ""},
      {"no DTMF character", TDX_CST, DX_CST{DE_DIGITS, 'x'}, kDevice, true, false, nullptr, ERROR,
       "unable to convert ASCII dtmf x to a RFC2833 telephony event"},
      {"playback end refused", TDX_PLAY, {}, kDevice, false, false, "playback stopped", ERROR,
       "Error processing playback stopped"},
      {"record end refused", TDX_RECORD, {}, kDevice, false, false, "record stopped", ERROR,
       "Error processing record stopped"},
      {"CSP record end refused", TEC_STREAM, {}, kDevice, false, false, "record stopped", ERROR,
       "Error processing record stopped(2)"},
      {"digit refused", TDX_CST, DX_CST{DE_DIGITS, '5'}, kDevice, false, false, "digit 5", ERROR,
       "Error processing DTMF digit 5"},
      {"silence is not for media", TDX_CST, DX_CST{DE_SILON, 0}, kDevice, true, true, nullptr, DEBUG, "", true},
      {"another event", TDX_DIAL, {}, kDevice, true, true, nullptr, WARN,
       "Unexpected event in DialogicDeviceManager: " + std::to_string(TDX_DIAL), true},
      {"voice handle of no media", TDX_PLAY, {}, kUnknown, true, true, nullptr, DEBUG,
       "DialogicDeviceManager::processMediaEvent : no media device associated with voice handle " + handleText +
           ". Ignoring event",
       true},
      {"digit after the device went", TDX_CST, DX_CST{DE_DIGITS, '1'}, kReleased, true, true, nullptr, DEBUG,
       "Race condition: inMemDevice already released (voice handle = " + handleText + ")"},
      {"end of playback after the device went", TDX_PLAY, {}, kReleased, true, false, nullptr, ERROR,
       "Assertion failed (pDialogicInMemDevice != 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    m_manager = std::make_unique<DialogicDeviceManager>(Testing::idleNetIf());
    InMemoryMediaDeviceHandle device = inMemoryDevice(returns.lend(b1c1));
    // The handle has the interface's type, and the cast gives access to the recorded calls and the
    // answer to be set.
    auto* fake = dynamic_cast<FakeInMemoryDevice*>(device.get());
    fake->answer = c.answer;
    if (c.held != kUnknown) ASSERT_TRUE(DialogicDeviceManagerMediaTableAccess::insert(*m_manager, 3, device));
    // Released by the media, its voice device not back yet.
    if (c.held == kReleased) ASSERT_TRUE(m_manager->releaseHandle(device));
    // After a release a late digit is an expected race and gives true, while a late end of
    // playback trips an assertion and gives false.
    EXPECT_EQ(m_manager->processMediaEvent(voiceEvent(voiceH, c.type, c.cst ? &*c.cst : nullptr)), c.result);
    EXPECT_EQ(fake->calls, c.call != nullptr ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    if (!c.line.empty()) EXPECT_TRUE(logged(c.level, c.line)) << c.line;
    if (c.unprocessed) EXPECT_EQ(count(DEBUG, "Processing"), 0u);
    // Takes the device out of the table before the next case replaces the manager. In the other
    // two situations it is not there any more or never was.
    if (c.held == kDevice) EXPECT_TRUE(m_manager->releaseHandle(device));
  }
  // A call status event without its block is refused.
  InMemoryMediaDeviceHandle device = inMemoryDevice(returns.lend(b1c1));
  ASSERT_TRUE(DialogicDeviceManagerMediaTableAccess::insert(*m_manager, 3, device));
  // The event has no data, so its length 0 is less than the size of the block, and it is refused
  // before the data pointer is used.
  EXPECT_FALSE(m_manager->processMediaEvent(voiceEvent(voiceH, TDX_CST)));
  EXPECT_TRUE(asserted("in_metaEvent.evtlen >= sizeof(DX_CST)"));
  EXPECT_TRUE(m_manager->releaseHandle(device));
}

// The voice devices of an in-memory device for each line situation and media
// type: who plays and records, how they are connected to the line (the line
// dtiB1T1 transmits on slot 0; dxxxB1Cn on 99+n, dxxxB2Cn on 103+n), and
// that everything comes back with the last handle.
TEST_F(DialogicDeviceManagerTest, InMemoryAcquisitionMatrix) {
  // Where the voice device comes from: tied to the line, from the pool, or in addition to a tone
  // detector that is already there. In the last situation the line has no time slot, so there is
  // nothing to route.
  enum Situation { kStaticCSP, kStaticBasic, kPool, kToneOnBasic, kToneOnCSP, kNoSlot };
  const struct {
    const char* what;
    Situation situation;
    std::optional<std::string> type;  // the request's media type; none: the manager's default, "CSP"
    std::vector<std::string> basic, csp;  // the pool
    int result;
    const char* device;  // the class built; null: none
    std::optional<long> lineHears;
    std::vector<std::string> hearLine;  // the voice devices that hear slot 0
    int full, half;  // nr_scroute calls by mode
    const char* line = nullptr;  // a log line of the case
    bool supported = true;       // what the pre-check answers
  } cases[] = {
      {"static CSP device, CSP", kStaticCSP, "CSP", {"dxxxB1C2"}, {"dxxxB2C2"}, 0, "DialogicCSPInMemoryDevice", 104,
       {"dxxxB2C1"}, 1, 0},
      {"static CSP device, half-duplex", kStaticCSP, "half-duplex", {"dxxxB1C2"}, {}, 0,
       "DialogicDXHalfDuplexInMemoryDevice", 104, {"dxxxB2C1"}, 1, 0},
      {"static CSP device, full-duplex", kStaticCSP, "full-duplex", {"dxxxB1C2"}, {}, 0, "DialogicCSPInMemoryDevice",
       104, {"dxxxB2C1"}, 1, 0},
      {"static basic device, CSP", kStaticBasic, "CSP", {"dxxxB1C2"}, {"dxxxB2C2"}, 1, nullptr, std::nullopt, {}, 0, 0,
       "Cannot use Dialogic voice device dxxxB1C1 because it is not full duplex (CSP). linedev=9"},
      {"static basic device, half-duplex", kStaticBasic, "half-duplex", {}, {}, 0,
       "DialogicDXHalfDuplexInMemoryDevice", 100, {"dxxxB1C1"}, 1, 0},
      {"static basic device, full-duplex", kStaticBasic, "full-duplex", {"dxxxB1C2", "dxxxB1C3"}, {}, 1, nullptr,
       std::nullopt, {}, 0, 0, "because it is not full duplex (CSP)"},
      // Refused before any device is taken or routed.
      {"static device, tone-detect", kStaticCSP, "tone-detect", {}, {}, 1, nullptr, std::nullopt, {}, 0, 0,
       "Assertion failed (false)"},
      {"pool, CSP", kPool, std::nullopt, {"dxxxB1C2"}, {"dxxxB2C3", "dxxxB2C2"}, 0, "DialogicCSPInMemoryDevice", 105,
       {"dxxxB2C2"}, 1, 0},
      {"pool, CSP without CSP devices", kPool, "csp", {"dxxxB1C2"}, {}, 1, nullptr, std::nullopt, {}, 0, 0,
       "No CSP media device available", false},
      {"pool, half-duplex", kPool, "half-duplex", {"dxxxB1C3", "dxxxB1C2"}, {"dxxxB2C2"}, 0,
       "DialogicDXHalfDuplexInMemoryDevice", 101, {"dxxxB1C2"}, 1, 0},
      {"pool, half-duplex on CSP", kPool, "Half-Duplex", {}, {"dxxxB2C2"}, 0, "DialogicDXHalfDuplexInMemoryDevice",
       105, {"dxxxB2C2"}, 1, 0},
      {"pool, full-duplex on CSP", kPool, "full-duplex", {"dxxxB1C2", "dxxxB1C3"}, {"dxxxB2C2"}, 0,
       "DialogicCSPInMemoryDevice", 105, {"dxxxB2C2"}, 1, 0},
      {"pool, full-duplex on two basic devices", kPool, "full-duplex", {"dxxxB1C2", "dxxxB1C3"}, {}, 0,
       "DialogicDXFullDuplexInMemoryDevice", 101, {"dxxxB1C3"}, 0, 2},
      {"pool, full-duplex with one basic device", kPool, "full-duplex", {"dxxxB1C2"}, {}, 2, nullptr, std::nullopt, {},
       0, 0, "No media device available for in memory (2)"},
      {"pool, tone-detect", kPool, "tone-detect", {"dxxxB1C2"}, {"dxxxB2C2"}, 1, nullptr, std::nullopt, {}, 0, 0,
       "Trying to acquire a dialogic inMemoryMediaDevice of unknown type: 3", false},
      {"pool, no device at all", kPool, "half-duplex", {}, {}, 1, nullptr, std::nullopt, {}, 0, 0,
       "No media device available", false},
      {"an unknown media type", kPool, "simplex", {"dxxxB1C2"}, {}, 1, nullptr, std::nullopt, {}, 0, 0,
       "Parameter quorvel.pstn.dialogic.defaultMediaType set to invalid value \"simplex\"; valid values are: \"CSP\", "
       "\"full-duplex\" and \"half-duplex\"", false},
      {"no network slot, no routing", kNoSlot, "full-duplex", {"dxxxB1C2", "dxxxB1C3"}, {}, 0,
       "DialogicDXFullDuplexInMemoryDevice", std::nullopt, {}, 0, 0,
       "D4 board ? This channel does not have a network timeslot. No need to invoke nr_scroute"},
      {"tone detector on a CSP device, CSP", kToneOnCSP, "CSP", {"dxxxB1C2"}, {"dxxxB2C2"}, 0,
       "DialogicCSPInMemoryDevice", 107, {"dxxxB2C4"}, 1, 0},
      {"tone detector on a basic device, CSP", kToneOnBasic, "CSP", {"dxxxB1C2"}, {"dxxxB2C2"}, 1, nullptr,
       std::nullopt, {}, 0, 0, "tone detection device is not CSP"},
      {"tone detector, half-duplex", kToneOnBasic, "half-duplex", {"dxxxB1C2"}, {"dxxxB2C2"}, 0,
       "DialogicDXHalfDuplexInMemoryDevice", 102, {"dxxxB1C3"}, 1, 0},
      // The detector's device already hears the line and records; the new
      // device only plays.
      {"tone detector, full-duplex on a basic device", kToneOnBasic, "full-duplex", {"dxxxB1C2"}, {}, 0,
       "DialogicDXFullDuplexInMemoryDevice", 101, {}, 0, 1},
      {"tone detector, full-duplex on a CSP device", kToneOnBasic, "full-duplex", {"dxxxB1C2"}, {"dxxxB2C2"}, 0,
       "DialogicDXFullDuplexInMemoryDevice", 105, {}, 0, 1},
      {"tone detector, full-duplex without a further device", kToneOnBasic, "full-duplex", {}, {}, 1, nullptr,
       std::nullopt, {}, 0, 0, "failed to acquire a voice device for full-duplex in-memory after tone detection"},
      // The pre-check refuses the type before the detector is looked at.
      {"tone detector, tone-detect", kToneOnBasic, "tone-detect", {"dxxxB1C2"}, {}, 1, nullptr, std::nullopt, {}, 0, 0,
       "Trying to acquire a dialogic inMemoryMediaDevice of unknown type: 3", false},
  };
  // Counts the routing calls whose last argument is the mode. For SC_FULLDUP, ten letters long,
  // the last eleven characters of the message must be "SC_FULLDUP)". The length is tested first,
  // so the subtraction cannot go below zero for a short message.
  const auto routes = [&](const std::string& mode) {
    std::size_t n = 0;
    for (const std::string& message : m_log->messages(DEBUG))
      n += message.rfind("nr_scroute(", 0) == 0 && message.size() > mode.size() &&
           message.compare(message.size() - mode.size() - 1, std::string::npos, mode + ")") == 0;
    return n;
  };
  // Lists the voice devices that listen to slot 0, where the line transmits. A device that listens
  // to nothing has no slot at all, which is not equal to 0.
  const auto hearers = [] {
    std::vector<std::string> names;
    for (const char* name : {"dxxxB1C1", "dxxxB1C2", "dxxxB1C3", "dxxxB1C4", "dxxxB2C1", "dxxxB2C2", "dxxxB2C3",
                             "dxxxB2C4"})
      if (qsim::dlg::device(name).listening() == 0) names.push_back(name);
    return names;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int network = freshLineBoard();
    ASSERT_GT(network, 0);
    ASSERT_TRUE(m_manager->configure(config("CSP")));
    const bool tone = c.situation == kToneOnBasic || c.situation == kToneOnCSP;
    // The detector's device leaves the pool first.
    pool(c.situation == kToneOnBasic ? std::vector<std::string>{"dxxxB1C3"} : std::vector<std::string>{}, false);
    pool(c.situation == kToneOnCSP ? std::vector<std::string>{"dxxxB2C4"} : std::vector<std::string>{}, false);
    DialogicToneDetectorHandle detector;
    if (tone) {
      MediaDeviceHandle device;
      // With only one device pooled so far, the detector's choice is certain. The devices of the
      // case are added afterwards.
      ASSERT_TRUE(c.situation == kToneOnBasic ? m_manager->acquireBasicMediaDevice(device)
                                              : m_manager->acquireCSPMediaDevice(device));
      detector = toneDetectorOn(lendTo(*m_manager, device));
      ASSERT_TRUE(DialogicDeviceManagerMediaTableAccess::insert(*m_manager, 9, detector));
      detector.setReleaser(new Releaser<DialogicToneDetectorHandle>(m_manager.get(),
                                                                    DialogicToneDetectorHandle(detector.getObject())));
    }
    pool(c.basic, false);
    pool(c.csp, false);
    MediaDeviceHandle staticDevice;
    // A line with a static device is served from it alone. That is why a basic static device
    // cannot do CSP or full-duplex even when the pool has devices that could.
    if (c.situation == kStaticCSP) staticDevice = makeStaticDevice(9, "B1-T1", "dxxxB2C1");
    if (c.situation == kStaticBasic) staticDevice = makeStaticDevice(9, "B1-T1", "dxxxB1C1");
    // An absent slot is not the same as slot 0, which is a valid slot and the one this line uses.
    const Fallible<long> slot = c.situation == kNoSlot ? Fallible<long>() : Fallible<long>(0);
    ASSERT_TRUE(m_manager->notifyChannelOpen(
        FakeGCChannel("B1-T1", 9, Dialogic::DM3, PSTN::ISDN_SIGNALING, slot, network)));
    // Clears what the preparation logged, so the routing calls and messages checked below are
    // those of the acquisition.
    m_log->clear();
    ParameterHashMap request;
    request.setIntParameter("Line Dev", 9);
    // The type in the request goes before the configured default. Without it the manager's "CSP"
    // applies.
    if (c.type) request.setStringParameter(kMediaTypeKey, c.type->c_str());
    // The pre-check refuses what the pools and the line cannot serve.
    EXPECT_EQ(m_manager->isDeviceTypeSupported(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request), c.supported);
    MediaDeviceFactory::DeviceHandle device(new ParameterHashMap);
    EXPECT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, device), c.result);
    // Takes the device from the media table, since the caller's handle shows only the general
    // interface. This is one more holder, and it must be dropped before the device can go back.
    InMemoryMediaDeviceHandle built = DialogicDeviceManagerMediaTableAccess::inMemoryOf(*m_manager, 9);
    if (c.device != nullptr) {
      ASSERT_FALSE(built.isNull());
      EXPECT_NE(std::string(typeid(*built.get()).name()).find(c.device), std::string::npos)
          << typeid(*built.get()).name();
      EXPECT_NE(dynamic_cast<InMemoryMediaDevice*>(device.get()), nullptr);
    } else {
      EXPECT_TRUE(built.isNull());
      EXPECT_TRUE(device.isNull());
    }
    // The line must hear the device that plays. For full-duplex on two basic devices, dxxxB1C2
    // plays, so the line hears slot 101, while dxxxB1C3 hears slot 0 and records. That takes two
    // one-way connections, where a single device needs one two-way connection.
    EXPECT_EQ(qsim::dlg::device("dtiB1T1").listening(), c.lineHears);
    EXPECT_EQ(hearers(), c.hearLine);
    EXPECT_EQ(routes("SC_FULLDUP"), static_cast<std::size_t>(c.full));
    EXPECT_EQ(routes("SC_HALFDUP"), static_cast<std::size_t>(c.half));
    if (c.line != nullptr) EXPECT_TRUE(logged(ERROR, c.line) || logged(DEBUG, c.line)) << c.line;

    // Everything comes back: the media table is empty, the pool full.
    built.reset();
    device = MediaDeviceFactory::DeviceHandle();
    detector.reset();
    EXPECT_TRUE(DialogicDeviceManagerMediaTableAccess::empty(*m_manager));
    std::size_t free = 0;
    for (MediaDeviceHandle other; m_manager->acquireBasicMediaDevice(other) || m_manager->acquireCSPMediaDevice(other);
         other.reset())
      ++free;
    // All devices of the case must be free again, and the detector's device too. A static device
    // is not counted, as it was never in the pool.
    EXPECT_EQ(free, c.basic.size() + c.csp.size() + (tone ? 1 : 0));
    staticDevice.reset();
    EXPECT_TRUE(m_manager->notifyChannelClose(9, "B1-T1"));
    EXPECT_TRUE(m_manager->close());
    m_manager.reset();
    dt_close(network);
  }
}

// A line can have one in-memory device at a time. The second request is refused although a further
// device is free, and it stays refused while a copy of the handle exists. Once the last copy is
// gone the same request works.
TEST_F(DialogicDeviceManagerTest, OneInMemoryDeviceForALineUntilItsHandleGoes) {
  simInventory("board dm3 DM3 SIM\nspan isdn e1 slot=0\nvoice slot=100 csp=0\n");
  ASSERT_TRUE(m_manager->configure(config("half-duplex")));
  pool({"dxxxB1C1", "dxxxB1C2"}, false);
  const int network = dt_open("dtiB1T1", 0);
  ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T1", 9, Dialogic::DM3, PSTN::ISDN_SIGNALING, 0, network)));
  ParameterHashMap request;
  request.setIntParameter("Line Dev", 9);
  MediaDeviceFactory::DeviceHandle first;
  ASSERT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, first), 0);
  MediaDeviceFactory::DeviceHandle copy = first;
  MediaDeviceFactory::DeviceHandle second;
  EXPECT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, second), 1);
  EXPECT_TRUE(asserted("pData.isNull() || pData->m_hInMemoryDevice.isNull()"));
  first = MediaDeviceFactory::DeviceHandle();
  EXPECT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, second), 1);
  copy = MediaDeviceFactory::DeviceHandle();
  EXPECT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, second), 0);
  second = MediaDeviceFactory::DeviceHandle();

  // A line the manager does not know: refused, the device back in the pool.
  request.setIntParameter("Line Dev", 10);
  // The line is not registered, so the acquisition cannot find its slot or network device.
  // Whatever it took on the way must be given back, which the count of 2 at the end confirms.
  EXPECT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, second), 1);
  EXPECT_TRUE(second.isNull());
  // Without "Line Dev": refused before anything is taken.
  m_log->clear();
  EXPECT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, ParameterHashMap(), second), 1);
  EXPECT_TRUE(logged(ERROR, "failed to retrieve linedev from configuration"));
  EXPECT_TRUE(DialogicDeviceManagerMediaTableAccess::empty(*m_manager));
  std::size_t free = 0;
  // Counting empties the pool, so it comes after the last request of the test.
  for (MediaDeviceHandle other; m_manager->acquireBasicMediaDevice(other); other.reset()) ++free;
  EXPECT_EQ(free, 2u);
  EXPECT_TRUE(m_manager->notifyChannelClose(9, "B1-T1"));
  EXPECT_TRUE(m_manager->close());
  dt_unlisten(network);
  dt_close(network);
}

// The tones that reach a detector, in order.
class ToneJournal : public ToneDetectionCallback {
public:
  // Keeps a reference to the caller's list, which must live until detection has stopped. Detector
  // entries get a prefix, so they can be told from those of an in-memory device in one combined
  // list.
  explicit ToneJournal(std::vector<std::string>& journal) : m_journal(journal) {}
  bool toneDetected(unsigned toneId, unsigned /*eventId*/) override {
    m_journal.push_back("detector " + std::to_string(toneId));
    return true;
  }

private:
  std::vector<std::string>& m_journal;
};

// The tone ids that the detector enables when it starts.
std::vector<std::string> enabledTones(Testing::LogCapture& log, ToneDetector& detector) {
  // Clears the log first, since a start of the same detector before this one would leave the same
  // kind of lines.
  log.clear();
  std::vector<std::string> journal;
  EXPECT_TRUE(detector.startToneDetection(new ToneJournal(journal)));
  std::vector<std::string> enabled;
  for (const std::string& message : log.messages(DEBUG))
    if (message.rfind("dx_enbtone(", 0) == 0) enabled.push_back(message.substr(message.find(", ") + 2, 3));
  std::sort(enabled.begin(), enabled.end());
  // The callback refers to the local journal, so detection has to stop before this function
  // returns.
  EXPECT_TRUE(detector.stopToneDetection());
  return enabled;
}

// Detectors for media per line situation: which device detects, that it
// hears the line (dtiB1T1 transmits on slot 0), the tones it enables, one per
// line, and the device back where it came from with the last handle.
TEST_F(DialogicDeviceManagerTest, ToneDetectorForMedia) {
  // These decide which device detects. A static device or the record side of an in-memory device
  // is shared; otherwise one is taken from the pool, basic before CSP, so that the CSP devices
  // stay free for the media that need them.
  enum Situation { kStatic, kPool, kInMemory, kNoSlot, kUnknownLine };
  const struct {
    const char* what;
    Situation situation;
    std::vector<std::string> basic, csp;  // the pool
    int result;
    const char* detects;   // the device of the detector
    bool hearsLine;
    const char* line = nullptr;
  } cases[] = {
      {"the line's static device", kStatic, {"dxxxB1C2"}, {}, 0, "dxxxB1C1", true},
      {"a pooled basic device first", kPool, {"dxxxB1C3", "dxxxB1C2"}, {"dxxxB2C2"}, 0, "dxxxB1C2", true},
      {"a pooled CSP device when no basic one is free", kPool, {}, {"dxxxB2C2"}, 0, "dxxxB2C2", true},
      {"no device left", kPool, {}, {}, 2, nullptr, false,
       "Failed to acquire a flexible voice device for tone detection"},
      {"no network slot: no routing", kNoSlot, {"dxxxB1C2"}, {}, 0, "dxxxB1C2", false},
      {"the record device of the line's in-memory device", kInMemory, {"dxxxB1C2", "dxxxB1C3", "dxxxB1C4"}, {}, 0,
       "dxxxB1C3", true},
      {"a line the manager does not know", kUnknownLine, {"dxxxB1C2"}, {}, 1, nullptr, false,
       "Assertion failed (m_signalingTable. getEntry(in_iLineDev"},
  };
  const std::string tones = gtdFile(kGtdTones);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int network = freshLineBoard();
    ASSERT_GT(network, 0);
    ASSERT_TRUE(m_manager->configure(config("full-duplex", "doduredov", tones)));
    // Pooled as the configuration pools them, with the tone definitions.
    for (const auto* names : {&c.basic, &c.csp}) {
      for (const std::string& name : *names) {
        const MediaDeviceHandle device = flexibleDevice(name, false);
        // Tones must be on the device before it is pooled, because a detector only enables tones
        // and does not load them.
        ASSERT_TRUE(m_manager->addGtdTones(asVoiceDeviceHandle(device)));
        ASSERT_TRUE(m_manager->insertMediaDeviceInPool(device));
      }
    }
    MediaDeviceHandle staticDevice;
    if (c.situation == kStatic) staticDevice = makeStaticDevice(9, "B1-T1", "dxxxB1C1");
    const Fallible<long> slot = c.situation == kNoSlot ? Fallible<long>() : Fallible<long>(0);
    ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B1-T1", 9, Dialogic::DM3, PSTN::ISDN_SIGNALING, slot,
                                                           network)));
    ParameterHashMap request;
    request.setIntParameter("Line Dev", c.situation == kUnknownLine ? 10 : 9);
    MediaDeviceFactory::DeviceHandle inMemory;
    // Full-duplex on basic devices takes dxxxB1C2 to play and dxxxB1C3 to record. The detector
    // then listens on dxxxB1C3, which hears the line already, and dxxxB1C4 stays free.
    if (c.situation == kInMemory)
      ASSERT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, inMemory), 0);
    m_log->clear();
    // Asks through the interface that the media engine uses, so the manager is tested in that
    // role.
    ToneDetectorFactory* factory = m_manager.get();
    ToneDetectorFactory::ToneDetectorHandle detector;
    const DialogicDeviceManager::ToneTypeSet wanted{ToneDetector::CUSTOM_TONE_RELAY, ToneDetector::LOCAL_DIAL_TONE};
    EXPECT_EQ(factory->acquireToneDetectorForMedia(request, wanted, detector), c.result);
    if (c.line != nullptr) EXPECT_TRUE(logged(DEBUG, c.line) || logged(ERROR, c.line)) << c.line;
    if (c.detects != nullptr) {
      ASSERT_FALSE(detector.isNull());
      EXPECT_EQ(qsim::dlg::device(c.detects).listening(), c.hearsLine ? std::optional<long>(0) : std::nullopt);
      // Wanted are the relay tone and the dial tone, so 300 and 302 are enabled and 301 is not,
      // although it is loaded.
      EXPECT_EQ(enabledTones(*m_log, *detector), (std::vector<std::string>{"300", "302"}));
      // One detector per line.
      ToneDetectorFactory::ToneDetectorHandle second;
      // The line's row already has a detector. The refusal must leave the first one working.
      EXPECT_EQ(factory->acquireToneDetectorForMedia(request, wanted, second), 1);
      EXPECT_TRUE(asserted("pData.isNull() || pData->m_hToneDetector.isNull()"));
    } else {
      EXPECT_TRUE(detector.isNull());
    }
    // The detector goes before the in-memory device whose record device it may share. The table is
    // empty only after both are gone.
    detector = ToneDetectorFactory::ToneDetectorHandle();
    inMemory = MediaDeviceFactory::DeviceHandle();
    EXPECT_TRUE(DialogicDeviceManagerMediaTableAccess::empty(*m_manager));
    std::size_t free = 0;
    for (MediaDeviceHandle other; m_manager->acquireBasicMediaDevice(other) || m_manager->acquireCSPMediaDevice(other);
         other.reset())
      ++free;
    // Shows that a shared device is pooled once and not once for each of its users.
    EXPECT_EQ(free, c.basic.size() + c.csp.size());
    staticDevice.reset();
    EXPECT_TRUE(m_manager->notifyChannelClose(9, "B1-T1"));
    EXPECT_TRUE(m_manager->close());
    m_manager.reset();
    dt_close(network);
  }
  // Without "Line Dev".
  m_manager = std::make_unique<DialogicDeviceManager>(Testing::idleNetIf());
  ToneDetectorFactory::ToneDetectorHandle none;
  EXPECT_EQ(m_manager->acquireToneDetectorForMedia(ParameterHashMap(), {ToneDetector::CUSTOM_TONE_RELAY}, none), 1);
  EXPECT_TRUE(asserted("in_config.getIntParameter(c_DIALOGIC_LINEDEV_STR, iLineDev)"));
  // Which types the tone file defines.
  ASSERT_TRUE(m_manager->configure(config("CSP", "doduredov", tones)));
  for (const auto type : {ToneDetector::CUSTOM_TONE_RELAY, ToneDetector::DISCONNECT_TONE, ToneDetector::LOCAL_DIAL_TONE})
    EXPECT_TRUE(m_manager->isToneOfTypeDefined(type)) << type;
  for (const auto type : {ToneDetector::POST_AMD_TONE, ToneDetector::UNDEF_TONE_TYPE})
    EXPECT_FALSE(m_manager->isToneOfTypeDefined(type)) << type;
}

// What the network interface is handed: "tone <channel> <type> <id> on|off"
// or "plain <channel>".
class ToneEventNetIf : public Testing::TestBoardNetIf {
public:
  ToneEventNetIf() : TestBoardNetIf(TestBoardNetIf::configuration()) {}
  // Turns each event into a short text. The tone type is tried first, so an event that is both is
  // listed as a tone with its type, id and direction. The answer is true in each case, as a
  // handled event.
  bool processBoardEvent(const PSTNEvent& event) override {
    if (const auto* tone = dynamic_cast<const DialogicBoardSpecificToneEvent*>(&event))
      events.push_back(std::string("tone ") + tone->getChannelName() + " " + std::to_string(tone->getToneType()) +
                       " " + std::to_string(tone->getToneId()) + (tone->isToneON() ? " on" : " off"));
    else if (const auto* plain = dynamic_cast<const DialogicBoardSpecificEvent*>(&event))
      events.push_back(std::string("plain ") + plain->getChannelName());
    return true;
  }
  std::vector<std::string> events;
};

// Each tone event goes to its owner: a custom relay tone to the detector,
// then the in-memory device of the voice device's media entry; the tones of
// signalling to the channel holding the device; the ringback as a plain
// event; the rest is dropped.
TEST_F(DialogicDeviceManagerTest, ToneEventsReachTheirOwners) {
  simInventory(kMediaInventory);
  ToneEventNetIf netIf;
  // The manager reports to this interface, which lives on the test's stack. It must therefore be
  // destroyed before the test returns and cannot be left to the teardown.
  m_manager = std::make_unique<DialogicDeviceManager>(netIf);
  const std::string tones = gtdFile(std::string(kGtdTones) + "303 = 700,10,0,0,0,0,0,0,0,0,1,0 "
                                                              "HMP_PRE_CONNECT_REORDER_TONE\n"
                                                              "304 = 600,10,0,0,0,0,0,0,0,0,1,0 "
                                                              "HMP_CALL_PROGRESS_TONE\n");
  ASSERT_TRUE(m_manager->configure(config("CSP", "doduredov", tones)));
  // The channel's own device, and a pooled pair that media holds.
  const MediaDeviceHandle channelDevice = makeStaticDevice(5, "B1-T5", "dxxxB1C4");
  const long channelH = voiceHandleOf(channelDevice);
  pool({"dxxxB1C1", "dxxxB1C2"}, false);
  MediaDeviceHandle first;
  MediaDeviceHandle second;
  ASSERT_TRUE(m_manager->acquireBasicMediaDevice(first));
  ASSERT_TRUE(m_manager->acquireBasicMediaDevice(second));
  const long mediaH = voiceHandleOf(first);
  const long inMemoryOnlyH = voiceHandleOf(second);
  std::vector<std::string> journal;
  // The detector hears the line on the in-memory device's voice device.
  VoiceDeviceHandle shared = lendTo(*m_manager, first);
  InMemoryMediaDeviceHandle withDetector = inMemoryDevice(shared);
  ASSERT_TRUE(DialogicDeviceManagerMediaTableAccess::insert(*m_manager, 3, withDetector));
  DialogicToneDetectorHandle detector = toneDetectorOn(shared);
  ASSERT_TRUE(DialogicDeviceManagerMediaTableAccess::insert(*m_manager, 3, detector));
  ASSERT_TRUE(detector->startToneDetection(new ToneJournal(journal)));
  InMemoryMediaDeviceHandle alone = inMemoryDevice(lendTo(*m_manager, second));
  ASSERT_TRUE(DialogicDeviceManagerMediaTableAccess::insert(*m_manager, 4, alone));
  first.reset();
  second.reset();
  // Returns a copy of the list, so the comparison is not disturbed by later calls.
  const auto calls = [](const InMemoryMediaDeviceHandle& device) {
    return dynamic_cast<FakeInMemoryDevice*>(device.get())->calls;
  };
  const std::string unknownH = "4711";
  const struct {
    const char* what;
    unsigned toneId;
    int cstEvent;
    long voiceH;
    bool result;
    std::vector<std::string> detected;  // the detector's, then the in-memory devices'
    std::vector<std::string> events;
    std::string line;
  } cases[] = {
      {"custom relay tone on", 300, DE_TONEON, mediaH, true, {"detector 300", "tone 300"}, {},
       "Relaying tone 300 to tone detector"},
      {"custom relay tone off, relayed alike", 300, DE_TONEOFF, mediaH, true, {"detector 300", "tone 300"}, {},
       "DialogicDeviceManager::processToneEvent : processing a DE_TONEOFF 300"},
      {"custom relay tone, in-memory device only", 300, DE_TONEON, inMemoryOnlyH, true, {"alone tone 300"}, {},
       "Relaying tone 300 to in-memory device"},
      {"custom relay tone of no media", 300, DE_TONEON, 4711, true, {}, {},
       "DialogicDeviceManager::processToneEvent : no media device associated with voice handle 4711. Ignoring "
       "event"},
      {"disconnect tone to the channel", 301, DE_TONEON, channelH, true, {}, {"tone B1-T5 3 301 on"},
       "on channel B1-T5"},
      {"dial tone off to the channel", 302, DE_TONEOFF, channelH, true, {}, {"tone B1-T5 4 302 off"}, ""},
      {"pre-connect reorder", 303, DE_TONEON, channelH, true, {}, {"tone B1-T5 8 303 on"},
       "Detected HMP Pre-Connect REORDER (ToneID=303) while processing DE_TONEON  event"},
      {"a channel tone on no channel's device", 301, DE_TONEON, mediaH, true, {}, {},
       "Event DE_TONEON  for device handle " + std::to_string(mediaH) + " discarded (2)"},
      {"call progress tone: nothing", 304, DE_TONEON, channelH, true, {}, {}, ""},
      {"ringback", 102, DE_TONEON, channelH, true, {}, {"plain B1-T5"}, "Received DE_TONEON "},
      {"ringback on no channel's device", 102, DE_TONEON, 4711, true, {}, {},
       "Event DE_TONEON  for device handle 4711 discarded"},
      {"unknown id", 999, DE_TONEON, channelH, true, {}, {}, "Ignoring a DE_TONEON  event with unknown tone : 999"},
      {"not a tone event", 300, DE_DIGITS, mediaH, false, {}, {}, "Assertion failed (false)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Everything that records is emptied between the cases, because the devices and the interface
    // are shared by all of them.
    m_log->clear();
    journal.clear();
    dynamic_cast<FakeInMemoryDevice*>(withDetector.get())->calls.clear();
    dynamic_cast<FakeInMemoryDevice*>(alone.get())->calls.clear();
    netIf.events.clear();
    const DX_CST cst{static_cast<unsigned short>(c.cstEvent), static_cast<unsigned short>(c.toneId)};
    // The tone's type, looked up by its id, decides the path: the handle is searched among the
    // media devices for a relay tone and among the channels for a signalling tone. So 301 on a
    // device held by media is dropped although the device is known. Dropping still answers true;
    // only an event that is no tone event gives false.
    EXPECT_EQ(m_manager->processToneEvent(c.toneId, voiceEvent(c.voiceH, TDX_CST, &cst)), c.result);
    std::vector<std::string> detected = journal;
    for (const std::string& call : calls(withDetector)) detected.push_back(call);
    // Marks the calls of the second in-memory device, so that a tone delivered to the wrong line
    // shows in the comparison.
    for (const std::string& call : calls(alone)) detected.push_back("alone " + call);
    EXPECT_EQ(detected, c.detected);
    EXPECT_EQ(netIf.events, c.events);
    if (!c.line.empty()) EXPECT_TRUE(logged(DEBUG, c.line) || logged(ERROR, c.line)) << c.line;
  }
  EXPECT_TRUE(detector->stopToneDetection());
  // These handles have no releasers, so the table entries are removed by hand. The resets after
  // that give the voice devices back, which needs the manager to be alive still.
  EXPECT_TRUE(m_manager->releaseHandle(detector));
  EXPECT_TRUE(m_manager->releaseHandle(withDetector));
  EXPECT_TRUE(m_manager->releaseHandle(alone));
  detector.reset();
  withDetector.reset();
  alone.reset();
  shared.reset();
  EXPECT_TRUE(DialogicDeviceManagerMediaTableAccess::empty(*m_manager));
  EXPECT_TRUE(m_manager->close());
  // Destroys the manager while netIf still exists.
  m_manager.reset();
}

// Hands the board's pending voice events to the manager as the board thread
// does; the events handed, in order, as type and device.
std::vector<std::pair<long, long>> pumpMediaEvents(DialogicDeviceManager& manager) {
  // A timeout of 0 takes only what is already queued, so the loop ends as soon as the queue is
  // empty and does not wait on the manual clock. An event that cannot be read ends the loop too.
  std::vector<std::pair<long, long>> handed;
  METAEVENT event{};
  while (sr_waitevt(0) != -1) {
    if (gc_GetMetaEvent(&event) != 0) break;
    handed.emplace_back(event.evttype, event.evtdev);
    Testing::handOnVoiceEvent(manager, event);
  }
  return handed;
}

// Writes each answer down, so a missing, doubled or wrong answer shows as a different list. The
// list belongs to the test and must outlive the operation.
class PlayStatus : public OpStatusCallback {
public:
  explicit PlayStatus(std::vector<std::string>& journal) : m_journal(journal) {}
  bool opSuccess() override {
    m_journal.push_back("success");
    return true;
  }
  bool opFailure() override {
    m_journal.push_back("failure");
    return true;
  }

private:
  std::vector<std::string>& m_journal;
};

// A prompt on the simulated board: the board reads the whole source through
// the user I/O routines, ends the play by itself at the end of the data, and
// that end, handed on as the board thread hands it, answers the start.
TEST_F(DialogicDeviceManagerTest, AnInMemoryPromptPlaysOnTheSimulatedBoard) {
  const int network = freshLineBoard();
  ASSERT_GT(network, 0);
  ASSERT_TRUE(m_manager->configure(config("half-duplex")));
  pool({"dxxxB1C2"}, false);
  MediaDeviceFactory::DeviceHandle device;
  ASSERT_NO_FATAL_FAILURE(acquireForLine(network, device));
  auto* inMemory = dynamic_cast<InMemoryMediaDevice*>(device.get());
  // dxxxB1C2 transmits on slot 101, one above the first device's 100. The line hears it as soon as
  // the device is acquired, before the playback starts.
  EXPECT_EQ(qsim::dlg::device("dtiB1T1").listening(), 101);
  auto* source = new PromptSource(16000);
  // The playback gets a handle to the source. The raw pointer beside it is only for reading the
  // byte count, and is valid as long as this handle exists.
  const InMemoryMediaDevice::AudioCallbackPtr audio(source);
  std::vector<std::string> statuses;
  ASSERT_TRUE(inMemory->startPlayback(audio, new PlayStatus(statuses)));
  // Two seconds of 8 kHz samples, and some.
  qsim::Simulation::instance().clock().advance(2500);
  // All bytes must have been read: 16000 bytes at 8000 a second last 2000 ms, and the clock was
  // moved by 2500.
  EXPECT_EQ(source->served.load(), 16000u);
  const auto handed = pumpMediaEvents(*m_manager);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].first, TDX_PLAY);
  // Tests the end-of-data bit in the reason for the termination, so a play that was stopped or
  // failed would not pass.
  EXPECT_EQ(ATDX_TERMMSK(static_cast<int>(handed[0].second)) & TM_EOD, TM_EOD);
  EXPECT_EQ(statuses, std::vector<std::string>{"success"});
  releaseLine(network, device);
}

// A record sink that keeps the chunk sizes and the digits it is handed.
class ChunkSink : public InMemoryAudioCallback {
public:
  Media::Format::Type getPlaybackFormat() const override { return Media::Format::pcmu; }
  Media::Format::Type getRecordFormat() const override { return Media::Format::pcmu; }
  // Nothing to play: this object is used for recording only.
  int read(char*, unsigned) override { return 0; }
  int write(const char*, unsigned count) override {
    chunks.push_back(count);
    return static_cast<int>(count);
  }
  // Takes the digit as a telephony event number and not as a character, so the key 5 arrives as 5.
  int takeDtmf(int telephonyEvent) override {
    digits.push_back(telephonyEvent);
    return 0;
  }
  std::vector<unsigned> chunks;
  std::vector<int> digits;
};

void DialogicDeviceManagerTest::lendPlaying(std::size_t promptBytes, bool stream, int& out_network,
                                          MediaDeviceFactory::DeviceHandle& out_device,
                                          std::vector<std::string>& statuses) {
  out_network = freshLineBoard();
  ASSERT_GT(out_network, 0);
  ASSERT_TRUE(m_manager->configure(config("CSP")));
  // The only device in the pool, so each later request shows at once whether it has come back.
  ASSERT_TRUE(m_manager->insertMediaDeviceInPool(flexibleDevice("dxxxB2C1", false)));
  ASSERT_NO_FATAL_FAILURE(acquireForLine(out_network, out_device));
  auto* inMemory = dynamic_cast<InMemoryMediaDevice*>(out_device.get());
  ASSERT_TRUE(inMemory->startPlayback(InMemoryMediaDevice::AudioCallbackPtr(new PromptSource(promptBytes)),
                                      new PlayStatus(statuses)));
  // The recording starts after the prompt, so the device runs two functions at the same time and
  // owes two end events.
  if (stream)
    ASSERT_TRUE(inMemory->startRecord(InMemoryMediaDevice::AudioCallbackPtr(new ChunkSink), new PlayStatus(statuses)));
}

// A recording on the simulated board's CSP device: what the far end sends on
// the line reaches the sink in chunks of the configured write frame size, a
// digit it sends reaches the sink, and the stop is answered by the end of the
// stream.
TEST_F(DialogicDeviceManagerTest, AnInMemoryRecordingOnTheSimulatedBoard) {
  const int network = freshLineBoard();
  ASSERT_GT(network, 0);
  ASSERT_TRUE(m_manager->configure(config("CSP")));
  MediaDeviceHandle csp = flexibleDevice("dxxxB2C2", false);
  auto* frames = new ParameterHashMap;
  frames->setIntParameter("quorvel.media.inmemory.readFrameSize", 160);
  frames->setIntParameter("quorvel.media.inmemory.writeFrameSize", 240);
  // Gives this device a write frame of 240, different from the read frame of 160, so the chunk
  // size shows which of the two the recording follows. It must be set before the device is pooled.
  ASSERT_TRUE(csp->configure(TSHandle<ROConfiguration>(frames)));
  ASSERT_TRUE(m_manager->insertMediaDeviceInPool(csp));
  csp.reset();
  MediaDeviceFactory::DeviceHandle device;
  ASSERT_NO_FATAL_FAILURE(acquireForLine(network, device));
  auto* inMemory = dynamic_cast<InMemoryMediaDevice*>(device.get());
  // Slot 0 is the line's, so the device hears the far end. Without this route the sink would get
  // no speech and no digit.
  EXPECT_EQ(qsim::dlg::device("dxxxB2C2").listening(), 0);
  auto* sink = new ChunkSink;
  const InMemoryMediaDevice::AudioCallbackPtr audio(sink);
  std::vector<std::string> statuses;
  ASSERT_TRUE(inMemory->startRecord(audio, new PlayStatus(statuses)));
  std::string error;
  // 500 ms of speech and a digit of 100 ms with a pause of 100 ms fit into the 1000 ms by which
  // the clock then moves.
  ASSERT_TRUE(qsim::dlg::Line::at("dtiB1T1").play(qsim::Timeline().speech(500).dtmf("5", 100, 100), &error)) << error;
  qsim::Simulation::instance().clock().advance(1000);
  pumpMediaEvents(*m_manager);
  ASSERT_FALSE(sink->chunks.empty());
  for (unsigned chunk : sink->chunks) EXPECT_EQ(chunk, 240u);
  EXPECT_EQ(sink->digits, std::vector<int>{5});
  // Forgets the answer to the start, so the single success found later is that of the stop.
  statuses.clear();
  ASSERT_TRUE(inMemory->stopRecord(new PlayStatus(statuses)));
  qsim::Simulation::instance().clock().advance(100);
  const auto handed = pumpMediaEvents(*m_manager);
  // The stream's end must be among the events, but others may be queued with it, so it is searched
  // for and not expected first.
  EXPECT_TRUE(std::any_of(handed.begin(), handed.end(), [](const auto& event) { return event.first == TEC_STREAM; }));
  EXPECT_EQ(statuses, std::vector<std::string>{"success"});
  EXPECT_TRUE(logged(DEBUG, "Processing TEC_STREAM: record stopped"));
  releaseLine(network, device);
}

// A pooled device given back goes to the line's next media only once every
// function it ran for the last has ended, and none of those ends reaches the
// next holder: a CSP device let go while its play and stream are stopping
// ends twice, and a prompt that ended just before the release has its end
// still queued.
TEST_F(DialogicDeviceManagerTest, APooledDeviceIsLentAgainOnlyOnceItsFunctionsHaveEnded) {
  const struct {
    const char* what;
    std::size_t promptBytes;
    bool stream;
    int msBeforeRelease;  // the play of 800 bytes ends after 100 ms
    std::size_t ends;
    bool stopRefused;  // lent again at once: its ends are dropped
  } cases[] = {
      {"playing and streaming, stopped at its release", 16000, true, 0, 2, false},
      {"its prompt ended just before the release", 800, false, 200, 1, false},
      {"its stop refused", 16000, true, 0, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int network = 0;
    MediaDeviceFactory::DeviceHandle first;
    std::vector<std::string> statuses;
    ASSERT_NO_FATAL_FAILURE(lendPlaying(c.promptBytes, c.stream, network, first, statuses));
    auto* inMemory = dynamic_cast<InMemoryMediaDevice*>(first.get());
    // A prompt of 800 bytes ends after 100 ms. Moving 200 ms puts its end in the queue without
    // handing it on, so the manager still waits for it although the device is already idle.
    qsim::Simulation::instance().clock().advance(c.msBeforeRelease);
    // The media's teardown: its stops are asked, and it lets go at once.
    ASSERT_TRUE(inMemory->stopPlayback(new PlayStatus(statuses)));
    if (c.stream) ASSERT_TRUE(inMemory->stopRecord(new PlayStatus(statuses)));
    // Set after the media has asked for its own stops, so the refusal hits the stop that the
    // manager sends at the release.
    if (c.stopRefused) qsim::dlg::fail("dx_stopch", {.error = 1, .device = "dxxxB2C1"});
    // Gives the device back with its end events still to come, which is the moment these cases are
    // about.
    first = MediaDeviceFactory::DeviceHandle();
    ParameterHashMap request;
    request.setIntParameter("Line Dev", 9);
    MediaDeviceFactory::DeviceHandle second;
    if (c.stopRefused)
      ASSERT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, second), 0);
    // Lets the stops take effect, so that the ends are in the queue before they are handed on one
    // by one.
    qsim::Simulation::instance().clock().advance(100);
    m_log->clear();
    // The board's ends, one at a time: the line's next media waits for the
    // last, or, lent at once, hears none of them.
    for (std::size_t end = 0; end < c.ends; ++end) {
      if (!c.stopRefused)
        EXPECT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, second), 2) << end;
      METAEVENT event{};
      // Takes exactly one event in each round. With two functions running, the first end must not
      // free the device: the request before the second end still gets 2.
      ASSERT_EQ(sr_waitevt(0), 0);
      ASSERT_EQ(gc_GetMetaEvent(&event), 0);
      // When the device was lent again at once, its old ends are turned away with false. Otherwise
      // each one is taken and counts towards the device's return.
      EXPECT_EQ(Testing::handOnVoiceEvent(*m_manager, event), !c.stopRefused);
    }
    EXPECT_EQ(sr_waitevt(0), -1) << "no end left";
    // In the refused case each old end must be recognized as belonging to the previous holder and
    // dropped, 2 of 2. In the other cases the device was not lent yet, so none is dropped.
    EXPECT_EQ(count(DEBUG, "dropped: it ends a function of the device's previous holder"), c.stopRefused ? c.ends : 0u);
    if (!c.stopRefused)
      ASSERT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, second), 0);
    statuses.clear();
    auto* next = dynamic_cast<InMemoryMediaDevice*>(second.get());
    ASSERT_TRUE(next->startPlayback(InMemoryMediaDevice::AudioCallbackPtr(new PromptSource(800)),
                                    new PlayStatus(statuses)));
    EXPECT_EQ(statuses, std::vector<std::string>{"success"});
    // Nothing of the last holder's reached the next one.
    EXPECT_EQ(count(DEBUG, "Processing "), 0u);
    EXPECT_EQ(m_log->failedAssertions(), std::vector<std::string>());
    qsim::Simulation::instance().clock().advance(200);
    // One event is left, the end of the new holder's own prompt. It must reach the new holder, so
    // dropping old ends must not swallow this one.
    EXPECT_EQ(pumpMediaEvents(*m_manager).size(), 1u);
    EXPECT_TRUE(logged(DEBUG, "Processing TDX_PLAY"));
    releaseLine(network, second);
  }
}

// A function of a pooled device that fails (TDX_ERROR, in place of its end)
// ends its own wait, whether the device is still held or already given back
// and held back, and a function that runs beside it still gets its end:
// the device's next holder gets every end of its own and, given back idle,
// the device goes to the pool at once.
TEST_F(DialogicDeviceManagerTest, AFailedFunctionOfAPooledDeviceLeavesNothingForItsNextHolder) {
  const struct {
    const char* what;
    bool stream;    // a stream runs beside the play
    bool released;  // given back before the failure, the device held back
    long failing;   // the end the board reports as TDX_ERROR instead
  } cases[] = {
      {"held back, its play fails", false, true, TDX_PLAY},
      {"held back, its stream fails, its play ends", true, true, TEC_STREAM},
      {"held back, its play fails, its stream ends", true, true, TDX_PLAY},
      {"still held, its stream fails while it plays on", true, false, TEC_STREAM},
      {"still held, its play fails while it streams on", true, false, TDX_PLAY},
  };
  // The board's pending events, handed on as the board thread does; an end
  // of the failing type comes as TDX_ERROR, which goes to the manager only.
  const auto pump = [&](long failing) {
    // Passing 0 as the failing type leaves the events as they are, which is how the function is
    // used for normal ends. A changed event goes only to functionEnded(), so the in-memory device
    // hears nothing of the failure.
    METAEVENT event{};
    while (sr_waitevt(0) != -1) {
      ASSERT_EQ(gc_GetMetaEvent(&event), 0);
      if (event.evttype != failing) {
        EXPECT_TRUE(Testing::handOnVoiceEvent(*m_manager, event)) << event.evttype;
        continue;
      }
      event.evttype = TDX_ERROR;
      EXPECT_TRUE(m_manager->functionEnded(event));
    }
  };
  ParameterHashMap request;
  request.setIntParameter("Line Dev", 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int network = 0;
    MediaDeviceFactory::DeviceHandle first;
    std::vector<std::string> statuses;
    ASSERT_NO_FATAL_FAILURE(lendPlaying(16000, c.stream, network, first, statuses));
    auto* inMemory = dynamic_cast<InMemoryMediaDevice*>(first.get());
    // Picks the stop that leads to the given end event, so a case needs to name only the event.
    const auto stop = [&](long end) {
      return end == TDX_PLAY ? inMemory->stopPlayback(new PlayStatus(statuses))
                             : inMemory->stopRecord(new PlayStatus(statuses));
    };
    // Still held, the failing function is stopped; given back, the media's
    // teardown stops everything and lets go at once.
    ASSERT_TRUE(stop(c.failing));
    if (c.released) {
      // Stops the other function as well, so both ends are on their way when the device is given
      // back: one will arrive as a failure and the other as usual.
      if (c.stream) ASSERT_TRUE(stop(c.failing == TDX_PLAY ? TEC_STREAM : TDX_PLAY));
      first = MediaDeviceFactory::DeviceHandle();
    }
    qsim::Simulation::instance().clock().advance(100);
    ASSERT_NO_FATAL_FAILURE(pump(c.failing));
    // The failure came while the device was still held. It must have ended only its own wait: the
    // other function still runs, and its end is handed on normally before the device is released.
    if (!c.released) {
      // What ran beside it ends as it would have, and the device goes back idle.
      if (c.stream) ASSERT_TRUE(stop(c.failing == TDX_PLAY ? TEC_STREAM : TDX_PLAY));
      qsim::Simulation::instance().clock().advance(100);
      ASSERT_NO_FATAL_FAILURE(pump(0));
      // By now both functions are accounted for, so the device must be pooled immediately. A wait
      // left over from the failed function would keep it back and fail the next request.
      first = MediaDeviceFactory::DeviceHandle();
    }
    // The next holder plays and streams, and gets both ends.
    m_log->clear();
    MediaDeviceFactory::DeviceHandle second;
    ASSERT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, second), 0);
    auto* next = dynamic_cast<InMemoryMediaDevice*>(second.get());
    statuses.clear();
    ASSERT_TRUE(next->startPlayback(InMemoryMediaDevice::AudioCallbackPtr(new PromptSource(800)),
                                    new PlayStatus(statuses)));
    // The next holder uses both functions, so a leftover expectation for either kind of end would
    // swallow one of its events and show in the log checks.
    ASSERT_TRUE(next->startRecord(InMemoryMediaDevice::AudioCallbackPtr(new ChunkSink), new PlayStatus(statuses)));
    qsim::Simulation::instance().clock().advance(200);
    ASSERT_TRUE(next->stopRecord(new PlayStatus(statuses)));
    qsim::Simulation::instance().clock().advance(100);
    ASSERT_NO_FATAL_FAILURE(pump(0));
    EXPECT_EQ(count(DEBUG, "dropped: it ends a function of the device's previous holder"), 0u);
    EXPECT_TRUE(logged(DEBUG, "Processing TDX_PLAY"));
    EXPECT_TRUE(logged(DEBUG, "Processing TEC_STREAM: record stopped"));
    // Given back idle, it is lent again at once.
    second = MediaDeviceFactory::DeviceHandle();
    ASSERT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, second), 0);
    EXPECT_EQ(m_log->failedAssertions(), std::vector<std::string>());
    releaseLine(network, second);
  }
}

// A pooled voice device lent to media or to tone detection comes back to
// the pool without the CT-bus routes the manager made for it: neither it nor
// the line listens to the other afterwards, so that its next holder plays to
// nobody it did not route.
TEST_F(DialogicDeviceManagerTest, PooledDevicesGoBackWithoutTheirRoutes) {
  using Slots = std::map<std::string, std::optional<long>>;
  const struct {
    const char* mediaType;  // null: a tone detector
    std::vector<std::string> basic;
    std::vector<std::string> csp;
    Slots held;  // what listens to which slot while the device is held
  } cases[] = {
      {"CSP", {}, {"dxxxB2C1"}, {{"dtiB1T1", 104}, {"dxxxB2C1", 0}}},
      {"half-duplex", {"dxxxB1C2"}, {}, {{"dtiB1T1", 101}, {"dxxxB1C2", 0}}},
      {"full-duplex", {"dxxxB1C1", "dxxxB1C2"}, {}, {{"dtiB1T1", 100}, {"dxxxB1C1", std::nullopt}, {"dxxxB1C2", 0}}},
      {nullptr, {"dxxxB1C3"}, {}, {{"dtiB1T1", std::nullopt}, {"dxxxB1C3", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mediaType != nullptr ? c.mediaType : "tone detection");
    const int network = freshLineBoard();
    ASSERT_GT(network, 0);
    ASSERT_TRUE(m_manager->configure(config(c.mediaType != nullptr ? c.mediaType : "CSP")));
    pool(c.basic, false);
    for (const std::string& name : c.csp) ASSERT_TRUE(m_manager->insertMediaDeviceInPool(flexibleDevice(name, false)));
    MediaDeviceFactory::DeviceHandle device;
    ToneDetectorFactory::ToneDetectorHandle detector;
    if (c.mediaType != nullptr) {
      ASSERT_NO_FATAL_FAILURE(acquireForLine(network, device));
    } else {
      ASSERT_TRUE(
          m_manager->notifyChannelOpen(FakeGCChannel("B1-T1", 9, Dialogic::DM3, PSTN::ISDN_SIGNALING, 0, network)));
      ParameterHashMap request;
      request.setIntParameter("Line Dev", 9);
      ASSERT_EQ(m_manager->acquireToneDetectorForMedia(request, {ToneDetector::DISCONNECT_TONE}, detector), 0);
    }
    // Checks both directions of the route. With full-duplex on two devices the playing one hears
    // nothing, and a detector makes the device hear the line but not the line hear the device.
    for (const auto& [name, slot] : c.held) EXPECT_EQ(qsim::dlg::device(name).listening(), slot) << name;
    detector = ToneDetectorFactory::ToneDetectorHandle();
    device = MediaDeviceFactory::DeviceHandle();
    // The line and the voice devices must all be silent now. A device pooled with a route left on
    // it would be heard on the old line when its next holder plays.
    for (const auto& held : c.held) EXPECT_EQ(qsim::dlg::device(held.first).listening(), std::nullopt) << held.first;
    releaseLine(network, device);
  }
}

// The line's own routing wins: once the media engine's CT-bus bridge has
// made the line hear another slot, the return of the pooled device leaves
// the line alone; a bridge that listened before the device was routed has
// been replaced, and the line's route to the device is undone.
TEST_F(DialogicDeviceManagerTest, ALineRoutedByItsChannelKeepsItsRouteWhenThePooledDeviceGoesBack) {
  const struct {
    const char* what;
    bool bridgeFirst;
    std::optional<long> afterRelease;
  } cases[] = {
      {"the bridge listens after the device was routed", false, 55},
      {"the bridge listened before the device was routed", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int network = freshLineBoard();
    ASSERT_GT(network, 0);
    ASSERT_TRUE(m_manager->configure(config("half-duplex")));
    pool({"dxxxB1C2"}, false);
    ASSERT_TRUE(
        m_manager->notifyChannelOpen(FakeGCChannel("B1-T1", 9, Dialogic::DM3, PSTN::ISDN_SIGNALING, 0, network)));
    ParameterHashMap request;
    request.setIntParameter("Line Dev", 9);
    MediaDeviceFactory::DeviceHandle bridge;
    ASSERT_EQ(m_manager->acquireDevice(MediaDeviceFactory::CTBUS_MEDIA_DEVICE, request, bridge), 0);
    auto* ctBus = dynamic_cast<CTBusMediaDevice*>(bridge.get());
    ASSERT_NE(ctBus, nullptr);
    MediaDeviceFactory::DeviceHandle device;
    // A bridge that listens before the device is routed is overtaken: the acquisition moves the
    // line from slot 55 to 101.
    if (c.bridgeFirst) ASSERT_TRUE(ctBus->listen(55));
    ASSERT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, device), 0);
    EXPECT_EQ(qsim::dlg::device("dtiB1T1").listening(), 101);
    if (!c.bridgeFirst) ASSERT_TRUE(ctBus->listen(55));
    device = MediaDeviceFactory::DeviceHandle();
    // The manager undoes the line's route only if the line still hears the pooled device. At 55
    // the route is somebody else's and stays; at 101 it is the manager's own and is removed.
    EXPECT_EQ(qsim::dlg::device("dtiB1T1").listening(), c.afterRelease);
    // The voice device's own side is cleared in both cases, whatever the line listens to.
    EXPECT_EQ(qsim::dlg::device("dxxxB1C2").listening(), std::nullopt);
    bridge = MediaDeviceFactory::DeviceHandle();
    releaseLine(network, device);
  }
}

// Each thread holds one signalling device and up to two for media, 4 x 3 = 12, which is the number
// of devices. So a request can fail only if a device was lost or returned too late.
TEST_F(DialogicDeviceManagerTest, MediaAndSignalingDevicesLentAndReturnedOnFourThreads) {
  // Eight plain devices and four CSP ones: three held per thread at most.
  simInventory("board dm3 DM3 SIM\nvoice boards=2 slot=100 csp=0\nvoice slot=108 csp=1\n");
  std::vector<long> voiceHandles;
  for (const char* board : {"dxxxB1C", "dxxxB2C", "dxxxB3C"}) {
    for (int channel = 1; channel <= 4; ++channel) {
      MediaDeviceHandle device = flexibleDevice(board + std::to_string(channel), false);
      // Noted before the device is handed over, since the events sent below address devices by
      // voice handle whether they are lent or free at that moment.
      voiceHandles.push_back(voiceHandleOf(device));
      // Leaves the local handle empty, so the pool is the only holder of the device.
      ASSERT_TRUE(m_manager->insertMediaDeviceInPool(std::exchange(device, {})));
    }
  }
  constexpr int kThreads = 4;
  for (int i = 0; i < kThreads; ++i)
    ASSERT_TRUE(m_manager->notifyChannelOpen(
        FakeGCChannel("B1-T" + std::to_string(i), 80 + i, Dialogic::DM3, PSTN::ISDN_SIGNALING)));
  m_log.reset();  // the lines of a thousand loans are not the point here
  const DX_CST digit{DE_DIGITS, '9'};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const int line = 80 + i;
      for (int round = 0; round < 50; ++round) {
        MediaDeviceHandle signaling;
        bool cas = false;
        MediaDeviceHandle first;
        MediaDeviceHandle second;
        if (m_manager->acquireSignalingDevice(line, false, signaling, cas) != 0 ||
            !m_manager->acquireFlexibleDeviceForMedia(line, round % 2 == 0 ? Dialogic::FullDuplex : Dialogic::HalfDuplex,
                                                      first, second)) {
          ++failures;
          continue;
        }
        InMemoryMediaDeviceHandle media =
            inMemoryDevice(lendTo(*m_manager, first), second.isNull() ? VoiceDeviceHandle() : lendTo(*m_manager, second));
        // Read while `first` still holds the device. The handles are dropped right after, so that
        // the media device is the last holder.
        const long playing = voiceHandleOf(first);
        first.reset();
        second.reset();
        if (!DialogicDeviceManagerMediaTableAccess::insert(*m_manager, line, media)) ++failures;
        // Set after the insertion, because the table takes only handles without a releaser.
        media.setReleaser(
            new Releaser<InMemoryMediaDeviceHandle>(m_manager.get(), InMemoryMediaDeviceHandle(media.getObject())));
        // Its own end of playback, and a digit on any device, lent or not.
        if (!m_manager->processMediaEvent(voiceEvent(playing, TDX_PLAY)) ||
            !m_manager->processMediaEvent(voiceEvent(voiceHandles[(round + i) % voiceHandles.size()], TDX_CST, &digit)))
          ++failures;
        // Ends the media loan while the signalling loan of the same line goes on, so both tables
        // are changed side by side by all threads.
        media.reset();
        signaling.reset();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(DialogicDeviceManagerMediaTableAccess::empty(*m_manager));
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(m_manager->notifyChannelClose(80 + i, "any"));
  // All twelve are free again, and no table holds anything.
  std::vector<MediaDeviceHandle> free;
  // Copies are kept in `free` while the pool is drained, and cleared before the manager closes.
  for (MediaDeviceHandle device; m_manager->acquireBasicMediaDevice(device) || m_manager->acquireCSPMediaDevice(device);
       device.reset())
    free.push_back(device);
  EXPECT_EQ(free.size(), voiceHandles.size());
  free.clear();
  EXPECT_TRUE(m_manager->close());
}

// The voice devices of the resources document, over a DM3 board's plain voice
// board (dxxxB1), its CSP one (dxxxB2) and a Springware voice board (dxxxB3).
class DialogicVoiceDeviceConfigTest : public DialogicDeviceManagerTest {
protected:
  // Builds on the base set-up and then replaces the boards. The journal mark is taken last, so
  // boards opened before it are not counted as opened by the configuration.
  void SetUp() override {
    DialogicDeviceManagerTest::SetUp();
    simInventory("board dm3 DM3 SIM\nvoice slot=100 csp=0\nvoice slot=104 csp=1\nboard springware Springware SW\n"
                 "voice slot=200\n");
    m_mark = qsim::dlg::journal().lastSequence();
  }

  // The first call_control of a document made of `callControl`'s children.
  static std::unique_ptr<xml_rules_routing_rules> resources(const std::string& callControl) {
    const std::string text = "<routing_rules><resource_group name=\"pstn\"><call_control provider=\"dialogic\">" +
                             callControl + "</call_control></resource_group></routing_rules>";
    return PSTNBoardRunnable::parseResources(text.c_str(), static_cast<int>(text.size()), "resources.xml");
  }
  // The manager's keys, with the in-memory frame sizes the voice devices need.
  TSHandle<ROConfiguration> voiceConfig(bool withTones = false) const {
    // Voice devices read the frame sizes when they are configured, which is why these keys are
    // here and not in config(). The tone file is added only when asked for, since loading tones
    // causes further board calls.
    auto* parameters = new ParameterHashMap;
    parameters->setStringParameter(kMediaTypeKey, "CSP");
    parameters->setStringParameter(kProviderKey, "doduredov");
    if (withTones) parameters->setStringParameter(kGtdKey, gtdFile(kGtdTones).c_str());
    parameters->setIntParameter("quorvel.media.inmemory.readFrameSize", 160);
    parameters->setIntParameter("quorvel.media.inmemory.writeFrameSize", 160);
    return TSHandle<ROConfiguration>(parameters);
  }
  bool configureVoiceDevices(const std::string& callControl, bool withTones = false) {
    // The configuration is built and the document parsed before the manager is touched. The
    // manager is configured first, because making the voice devices needs its media type and
    // tones.
    const TSHandle<ROConfiguration> managerConfig = voiceConfig(withTones);
    const auto document = resources(callControl);
    EXPECT_NE(document, nullptr);
    EXPECT_TRUE(m_manager->configure(managerConfig));
    return document != nullptr && m_manager->configureVoiceDevices(*document->resource_group[0]->call_control[0]);
  }
  // The voice boards opened since the set-up, as their names.
  std::vector<std::string> openedBoards() const {
    std::vector<std::string> boards;
    for (const qsim::JournalEntry& entry : qsim::dlg::journal().latest(10000)) {
      // Boards and channels are opened with the same function. A channel's name has a 'C', as in
      // dxxxB1C1, and a board's has none, as in dxxxB1, so the letter tells them apart.
      const std::string device = entry.field("device");
      if (entry.sequence > m_mark && entry.function == "dx_open" && device.find('C') == std::string::npos)
        boards.push_back(device);
    }
    return boards;
  }
  std::string staticRoute(int board, int channel) {
    std::string name;
    return m_manager->openChannelStaticRouting(board, channel, name) ? name : "none";
  }

private:
  std::uint64_t m_mark = 0;
};

// An `end` below `start` is written out as given, so tests can check how the manager treats a
// backwards range.
std::string range(int board, int start, int end, const std::string& statics = "") {
  return "<range board=\"" + std::to_string(board) + "\" start=\"" + std::to_string(start) + "\" end=\"" +
         std::to_string(end) + "\">" + statics + "</range>";
}
std::string group(const std::string& name, const std::string& ranges, const std::string& type = "digital") {
  return "<device_group name=\"" + name + "\" type=\"" + type + "\" protocol=\"ISDN\">" + ranges + "</device_group>";
}
// A firstBoard of 0 asks for automatic assignment in these tests; other values name the board to
// start from.
std::string statics(int firstBoard, int firstDevice) {
  return "<static_voice_devices firstBoard=\"" + std::to_string(firstBoard) + "\" firstDevice=\"" +
         std::to_string(firstDevice) + "\"/>";
}
std::string reserved(int firstBoard, int lastBoard) {
  return "<reserved_voice_devices firstBoard=\"" + std::to_string(firstBoard) + "\" lastBoard=\"" +
         std::to_string(lastBoard) + "\"/>";
}

// A reserved board must not even be opened, as another program may be using it. The last number
// may be beyond the boards that exist: 3 to 9 reserves board 3. A backwards range fails before a
// single board is opened.
TEST_F(DialogicVoiceDeviceConfigTest, ReservedBoardsStayClosed) {
  const struct {
    const char* what;
    std::string callControl;
    bool result;
    std::vector<std::string> opened;
    const char* error;
  } cases[] = {
      {"none reserved", "", true, {"dxxxB1", "dxxxB2", "dxxxB3"}, nullptr},
      {"board 2 reserved", reserved(2, 2), true, {"dxxxB1", "dxxxB3"}, nullptr},
      {"two ranges", reserved(1, 1) + reserved(3, 9), true, {"dxxxB2"}, nullptr},
      {"a range backwards", reserved(3, 2), false, {},
       "invalid reserved voice board range in routing rules : 3,2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs a full set-up and teardown of its own, which gives it new boards and a new
    // journal mark and checks for open handles after each. The framework's own teardown then runs
    // once more on pointers that are already null.
    SetUp();
    m_manager = std::make_unique<DialogicDeviceManager>(Testing::idleNetIf());
    EXPECT_EQ(configureVoiceDevices(c.callControl), c.result);
    EXPECT_EQ(openedBoards(), c.opened);
    if (c.error != nullptr) EXPECT_EQ(count(ERROR, c.error), 1u);
    TearDown();
  }
}

// Explicit ties count on from the first device across boards of four: channels 1 and 2 get
// dxxxB1C3 and C4, channels 3 to 6 get dxxxB2C1 to C4. Explicit ties are made before automatic
// ones, whatever their order in the document, so the automatic tie skips dxxxB1C1. A failed tie
// fails the whole configuration.
TEST_F(DialogicVoiceDeviceConfigTest, StaticTiesOfTheRanges) {
  const struct {
    const char* what;
    std::string callControl;
    std::vector<std::pair<std::pair<int, int>, std::string>> routes;   // empty: the configuration fails
    const char* error;
  } cases[] = {
      {"explicit, over the next board",
       group("g", range(1, 1, 6, statics(1, 3))),
       {{{1, 1}, "dxxxB1C3"}, {{1, 2}, "dxxxB1C4"}, {{1, 3}, "dxxxB2C1"}, {{1, 6}, "dxxxB2C4"}, {{1, 7}, "none"}},
       nullptr},
      {"a range backwards ties nothing", group("g", range(1, 5, 4, statics(1, 1))), {{{1, 4}, "none"}}, nullptr},
      {"first device 5", group("g", range(1, 1, 1, statics(1, 5))), {},
       "error in routing rules : 5 : invalid value for firstDevice. Should be in [1,4]."},
      {"first device 0", group("g", range(1, 1, 1, statics(1, 0))), {},
       "error in routing rules : 0 : invalid value for firstDevice. Should be in [1,4]."},
      {"a channel tied twice", group("g", range(1, 1, 1, statics(1, 1))) + group("h", range(1, 1, 1, statics(1, 2))),
       {}, "Some dialogic channels are specified twice in the routing rules : board=1,channel=1"},
      {"a device of a reserved board", reserved(2, 2) + group("g", range(1, 1, 1, statics(2, 1))), {},
       "Failed to assign voice device dxxxB2C1 to Intel/Dialogic PSTN channel board=1 channel=1 as defined via the "
       "\"static_voice_devices\" element. Possible causes:  1."},
      {"automatic, in creation order", group("g", range(4, 1, 2, statics(0, 1))),
       {{{4, 1}, "dxxxB1C1"}, {{4, 2}, "dxxxB1C2"}}, nullptr},
      {"automatic after explicit", group("g", range(4, 1, 1, statics(0, 1))) + group("h", range(1, 1, 1, statics(1, 1))),
       {{{4, 1}, "dxxxB1C2"}, {{1, 1}, "dxxxB1C1"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    m_manager = std::make_unique<DialogicDeviceManager>(Testing::idleNetIf());
    // An empty list of routes marks the cases in which the configuration must fail. A case that
    // succeeds without ties therefore lists a channel with "none".
    EXPECT_EQ(configureVoiceDevices(c.callControl), !c.routes.empty());
    for (const auto& [key, device] : c.routes) EXPECT_EQ(staticRoute(key.first, key.second), device);
    if (c.error != nullptr) EXPECT_EQ(count(ERROR, c.error), 1u);
    TearDown();
  }
}

// Board 1 has four plain devices, of which two are tied, so 2 are left as BASIC not CAS. With the
// four CSP devices that makes 6 for DM3 without CAS. The four Springware devices count as
// CAS-capable and basic.
TEST_F(DialogicVoiceDeviceConfigTest, FlexibleDevicesArePooledUnlessTiedAndCounted) {
  ASSERT_TRUE(configureVoiceDevices(group("g", range(4, 1, 2, statics(0, 1)))));
  // dxxxB1C1 and dxxxB1C2 went to board 4's channels.
  EXPECT_TRUE(m_log->contains(DEBUG, "The following flexible dialogic media device were found:  Springware CAS: 4, "
                                     "Springware not CAS: 0, DM3 CAS: 0, DM3 not CAS: 6, BASIC CAS: 4, BASIC not CAS: "
                                     "2, CSP CAS: 0, CSP not CAS: 4"));
  // A tied device is not lent by the pool.
  ASSERT_TRUE(m_manager->notifyChannelOpen(FakeGCChannel("B4-T3", 43, Dialogic::DM3, PSTN::ISDN_SIGNALING)));
  MediaDeviceHandle lent;
  bool cas = false;
  ASSERT_EQ(m_manager->acquireSignalingDevice(43, false, lent, cas), 0);
  // dxxxB1C1 and C2 are tied, so C3 is the lowest name left in the pool.
  EXPECT_STREQ(lent->getName(), "dxxxB1C3");
  lent.reset();
  EXPECT_TRUE(m_manager->notifyChannelClose(43, "B4-T3"));
  EXPECT_TRUE(m_manager->close());
}

TEST_F(DialogicVoiceDeviceConfigTest, AToneDeletionThatFailsIsWarnedAndConfigurationGoesOn) {
  // Picks the fifth of the twelve devices, so there are devices before and after the failure.
  g_devMgrDeltonesCallsToRefusal = 5;
  ASSERT_TRUE(configureVoiceDevices("", true));
  // All twelve devices are still worked through. Only the fifth call is refused, and that one
  // failure is reported by two loggers, hence the two warnings.
  EXPECT_EQ(count(DEBUG, "dx_deltones("), 12u);
  EXPECT_EQ(count(WARN, "dx_deltones failed : "), 2u) << "on the voice API and the tone relay loggers";
  // Every device left got the tones.
  const auto settings = qsim::dlg::voiceSettings("dxxxB3C4");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->tones.size(), 3u);
}


}  // namespace
}  // namespace Quorvel
