// The voice device on simulated voice channels: configuration, handle and
// transmit slot, playback and record of in-memory audio through user I/O,
// DTMF, caller ID and tones.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include <dlgsim/dx.h>
#include <dlgsim/srl.h>

#include <quorvel/Assertion>
#include <quorvel/ParameterHashMap>

#include "DialogicGTD.h"
#include "DialogicTestSupport.h"
#include "DialogicVoiceDeviceImpl.h"
#include "simmedia/Simulation.h"
#include "simmedia/Timeline.h"

namespace {
// Stays set until TearDown clears it, so each feature query in a test sees the wiped table.
std::atomic<bool> g_featuresEmpty{false};
// Good for one refusal: the next dx_stopch consumes it, and the stop after that goes through
// again.
std::atomic<bool> g_stopRefused{false};
}  // namespace

// In front of the library's: an all-zero feature table, a refused stop.
extern "C" int dx_getfeaturelist(int device, FEATURE_TABLE* table) {
  // RTLD_NEXT looks behind this definition for the library's own; calling dx_getfeaturelist by
  // name here would recurse. The static keeps the lookup to the first call.
  static const auto next = reinterpret_cast<int (*)(int, FEATURE_TABLE*)>(dlsym(RTLD_NEXT, "dx_getfeaturelist"));
  const int result = next(device, table);
  // The wipe comes before the overrides, so a test's overrides still show in an otherwise empty
  // table. A failed call leaves the table untouched.
  if (result == 0 && g_featuresEmpty) std::memset(table, 0, sizeof *table);
  if (result == 0) Quorvel::Testing::applyFeatureOverrides(*table);
  return result;
}

extern "C" int dx_stopch(int device, unsigned short mode) {
  static const auto next = reinterpret_cast<int (*)(int, unsigned short)>(dlsym(RTLD_NEXT, "dx_stopch"));
  // Reading and clearing the flag in one exchange limits the refusal to a single call, even if two
  // threads stop at once. The refused call is not passed on, so the simulated transfer carries on.
  return g_stopRefused.exchange(false) ? -1 : next(device, mode);
}

namespace Quorvel {
namespace {

using Testing::DialogicTest;

// The using-declarations make these setters public, so that a test can prepare a device by hand,
// step by step, without the code that normally does so.
class VoiceDeviceUnderTest : public DialogicVoiceDeviceImpl {
public:
  using DialogicVoiceDeviceImpl::setBoardFamily;
  using DialogicVoiceDeviceImpl::setDefaultEventMask;
  using DialogicVoiceDeviceImpl::setHandle;
};

// Audio in memory: a source to play, a sink that keeps what was recorded.
class MemoryAudio : public InMemoryAudioCallback {
public:
  // The ends counter is optional and not owned. It must outlive this object, because the
  // destructor writes to it.
  MemoryAudio(Media::Format::Type type, std::vector<uint8_t> source, std::atomic<int>* ends = nullptr)
      : m_type(type), m_source(std::move(source)), m_pEnds(ends) {}
  // Counts destructions, which is how a test sees the moment the last owner lets go of the audio.
  ~MemoryAudio() override {
    if (m_pEnds != nullptr) ++*m_pEnds;
  }
  Media::Format::Type getPlaybackFormat() const override { return m_type; }
  Media::Format::Type getRecordFormat() const override { return m_type; }
  int read(char* buffer, unsigned count) override {
    // The lock lets a test look at reads() or written() while a transfer is calling read() or
    // write(), whichever thread does so.
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_reads;
    // Hands out what is left, at most count bytes. With 1000 bytes and requests of 400, the
    // results are 400, 400, 200, and then 0 from there on, which marks the end of the source.
    const std::size_t n = std::min<std::size_t>(count, m_source.size() - m_position);
    // An empty source may have a null data(), which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(buffer, m_source.data() + m_position, n);
    m_position += n;
    return static_cast<int>(n);
  }
  int write(const char* buffer, unsigned count) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_written.insert(m_written.end(), buffer, buffer + count);
    return static_cast<int>(count);
  }
  // Returns a copy made under the lock, so the caller can search it while more audio is being
  // written.
  std::vector<uint8_t> written() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_written;
  }
  std::size_t reads() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_reads;
  }

private:
  Media::Format::Type m_type;
  mutable std::mutex m_mutex;
  std::vector<uint8_t> m_source;
  // Stays at or below m_source.size(), since read() adds no more than what was left; the unsigned
  // subtraction there relies on it.
  std::size_t m_position = 0;
  // Counts calls and not bytes, so a read that finds the source exhausted counts too.
  std::size_t m_reads = 0;
  std::vector<uint8_t> m_written;
  std::atomic<int>* m_pEnds;
};

using AudioPtr = DialogicVoiceDevice::AudioCallbackPtr;

// The device manager's routines: the handle is the transfer's audio.
InMemoryAudioCallback* audioOf(intptr_t handle) {
  // The integer has to come from an InMemoryAudioCallback pointer, the same type it is cast back
  // to. It carries no ownership: the audio must stay alive for as long as the board may call these
  // routines.
  auto* audio = reinterpret_cast<InMemoryAudioCallback*>(handle);
  // A null handle is reported and then passed back, and the two callers turn it into a transfer of
  // 0 bytes instead of dereferencing it.
  if (audio == nullptr) Assertion::report("pCallback != 0", Logger("quorvel.pstn.dialogic.test"), QUORVEL_FILE, __LINE__);
  return audio;
}
int readAudio(intptr_t handle, char* buffer, unsigned count) {
  InMemoryAudioCallback* audio = audioOf(handle);
  return audio != nullptr ? audio->read(buffer, count) : 0;
}
int writeAudio(intptr_t handle, char* buffer, unsigned count) {
  InMemoryAudioCallback* audio = audioOf(handle);
  return audio != nullptr ? audio->write(buffer, count) : 0;
}
// Claims that the seek succeeded without moving anything; a MemoryAudio goes on from its own
// position.
long seekAudio(intptr_t, long offset, int) { return offset; }

std::vector<uint8_t> audioPattern(std::size_t count, unsigned seed) {
  std::vector<uint8_t> bytes(count);
  // 37 and 253 have no common factor, so the values run through all of 0 to 252 before repeating,
  // and a lost or shifted byte shows in a comparison. With seed 5 the bytes start 5, 42, 79, and
  // the eighth is (259 + 5) % 253 = 11.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i * 37 + seed) % 253);
  return bytes;
}

// A Fallible left without a value means that the parameter is absent from the configuration, which
// differs from being set to 0. The plain members are written in every case.
struct Settings {
  Fallible<int> readFrame = 400;
  int writeFrame = 160;
  Fallible<int> outputGain;
  bool outputAGC = false;
  bool inputAGC = false;
  Fallible<int> inputGain;
};

// Writes the optional parameters just when they hold a value, so a test can check how configure()
// treats a missing one. Both AGC switches are written even when false.
TSHandle<ROConfiguration> configOf(const Settings& s) {
  auto* config = new ParameterHashMap;
  if (s.readFrame.valid()) config->setIntParameter("quorvel.media.inmemory.readFrameSize", s.readFrame.getValue());
  config->setIntParameter("quorvel.media.inmemory.writeFrameSize", s.writeFrame);
  if (s.outputGain.valid()) config->setIntParameter("quorvel.pstn.output.gain.dB", s.outputGain.getValue());
  if (s.inputGain.valid()) config->setIntParameter("quorvel.pstn.input.gain.dB", s.inputGain.getValue());
  config->setBoolParameter("quorvel.pstn.output.AGC", s.outputAGC);
  config->setBoolParameter("quorvel.pstn.input.AGC", s.inputAGC);
  return TSHandle<ROConfiguration>(config);
}

// Each test gets a fresh board layout and the user I/O routines above. Tests act on the device,
// move simulated time, then compare the channel's settings, the journal of board calls and the
// log.
class DialogicVoiceDevices : public DialogicTest {
protected:
  void SetUp() override {
    DialogicTest::SetUp();
    // Each voice line becomes the next dxxxB board, its channels transmitting on consecutive slots
    // from the given one: dxxxB1C1 on 100, dxxxB1C2 on 101. Asking boards 2, 3 and 4 for a
    // transmit slot fails with error 102, 106 and 5.
    configure("board dm3 DM3 SIM\nvoice slot=100\nvoice slot=110 xmiterror=102\nvoice slot=120 xmiterror=106\n"
              "voice slot=130 xmiterror=5\n");
    // Has to be in place before any transfer starts, because playback and record reach the audio
    // through these routines.
    ASSERT_EQ(dx_setuio(DX_UIO{readAudio, writeAudio, seekAudio}), 0);
  }
  void TearDown() override {
    // Both flags are global to the process, so a test that stops halfway would otherwise pass them
    // on to the next one.
    g_featuresEmpty = false;
    g_stopRefused = false;
    DialogicTest::TearDown();
  }

  // Gives back a device with board family, default event mask and handle set, but not yet
  // configured. The local handle closes on return without harm, since the device opens one of its
  // own. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  static std::unique_ptr<VoiceDeviceUnderTest> deviceOn(const char* name) {
    auto device = std::make_unique<VoiceDeviceUnderTest>();
    Dialogic::VoiceDeviceH handle;
    EXPECT_TRUE(handle.open(name));
    device->setBoardFamily(Dialogic::DM3);
    EXPECT_TRUE(device->setDefaultEventMask(DM_DIGOFF));
    EXPECT_TRUE(device->setHandle(handle));
    return device;
  }
  static std::unique_ptr<VoiceDeviceUnderTest> configured(const char* name, const Settings& settings = {}) {
    auto device = deviceOn(name);
    EXPECT_TRUE(device->configure(configOf(settings)));
    return device;
  }
  // A copy taken at the time of the call; ask again to see later changes.
  static qsim::dlg::VoiceSettings settingsOf(const char* name) { return *qsim::dlg::voiceSettings(name); }

  template <class Condition>
  static bool advanceUntil(Condition condition) {
    // The condition is tested before each tick, so one that already holds moves no time. The limit
    // of 500 ticks turns an event that does not come into a failure instead of a hang.
    for (int tick = 0; tick < 500 && !condition(); ++tick)
      qsim::Simulation::instance().clock().advance(qsim::kTickMs);
    // Asks once more, because the last tick may have been the one that fulfilled it.
    return condition();
  }
  // Moves simulated time tick by tick until the device's event comes, within a bound.
  static bool endOf(const DialogicVoiceDevice& device, long type) {
    const int handle = device.getHandle();
    for (int tick = 0; tick < 500; ++tick) {
      // Takes all queued events before time moves on. Events of other devices or types are
      // consumed and lost on the way, so a test that waits for two ends must not let the second
      // come while it waits for the first.
      while (sr_waitevt(0) == 0)
        if (sr_getevtdev() == handle && sr_getevttype() == type) return true;
      qsim::Simulation::instance().clock().advance(qsim::kTickMs);
    }
    return false;
  }
};

TEST_F(DialogicVoiceDevices, Configuration) {
  const long tx = DXCH_TXDATABUFSIZE;
  const long rx = DXCH_RXDATABUFSIZE;
  // Accepted output gains are even and map to half as many volume steps: -8 dB gives -4 and 8 dB
  // gives 4. An odd value such as 3 and one out of range such as 10 are both refused.
  const struct {
    const char* what;
    Settings settings;
    bool configures;
    int volume;
    std::vector<std::pair<long, long>> parameters;  // dx_setparm, in order
    LogLevel level;
    std::string message;
  } cases[] = {
      {"defaults", {}, true, 0, {{tx, 400}, {rx, 160}}, ERROR, ""},
      {"gain 3", {.outputGain = 3}, false, 0, {}, ERROR,
       "Valid values for parameter quorvel.pstn.output.gain.dB are -8, -6, -4, -2, 0 (default), 2, 4, 6, 8"},
      {"gain 10", {.outputGain = 10}, false, 0, {}, ERROR, "Valid values for parameter"},
      {"gain -8", {.outputGain = -8}, true, -4, {{tx, 400}, {rx, 160}}, ERROR, ""},
      {"gain 8", {.outputGain = 8}, true, 4, {{tx, 400}, {rx, 160}}, ERROR, ""},
      {"no read frame size", {.readFrame = Fallible<int>()}, false, 0, {}, ERROR,
       "Quorvel parameter quorvel.media.inmemory.readFrameSize (INT) must be defined"},
      {"output AGC", {.outputAGC = true}, true, 0, {{tx, 400}, {rx, 160}}, WARN,
       "Cannot enable Automatic Gain Control for playback on Intel/Dialogic boards: ignoring parameter "
       "quorvel.pstn.output.AGC"},
      {"input gain", {.inputGain = 2}, true, 0, {{tx, 400}, {rx, 160}}, WARN,
       "Cannot control input (record) gain on Dialogic: ignoring parameter quorvel.pstn.input.gain.dB"},
      {"bad chunk", {.readFrame = 0}, false, 0, {}, ERROR,
       "Error calling dx_setparm to set DXCH_TXDATABUFSIZE 0 on voice device dxxxB1C1:"},
  };
  // The complaint about a missing parameter may come from this logger and not from the device's,
  // so the message check below accepts either.
  Testing::LogCapture parameterLog("quorvel.infra.Parameter", ERROR);
  for (const auto& c : cases) {
    // A new device for each case, but on the same channel, whose recorded parameters and calls add
    // up. That is why the checks compare with counts taken before configure().
    auto device = deviceOn("dxxxB1C1");
    // Cleared after the device is set up, so that messages from opening it do not count against
    // the case.
    m_log->clear();
    parameterLog.clear();
    const std::size_t adjusted = journal("dx_adjsv").size();
    const std::size_t parametersBefore = settingsOf("dxxxB1C1").parameters.size();
    EXPECT_EQ(device->configure(configOf(c.settings)), c.configures) << c.what;
    const std::vector<std::pair<long, long>> parameters = settingsOf("dxxxB1C1").parameters;
    // Just the parameters this case added. After the defaults case has sent two, the gain 3 case
    // starts from a count of two and must leave an empty tail.
    const std::vector<std::pair<long, long>> added(parameters.begin() + static_cast<long>(parametersBefore),
                                                   parameters.end());
    EXPECT_EQ(added, c.parameters) << c.what;
    if (c.message.empty())
      EXPECT_TRUE(m_log->messages(ERROR).empty()) << c.what;
    else
      EXPECT_TRUE(logged(c.level, c.message) || parameterLog.contains(c.level, c.message)) << c.what;
    if (c.configures) {
      EXPECT_EQ(settingsOf("dxxxB1C1").volume, c.volume) << c.what;
      // A successful configure() adjusts the volume exactly once, also when the gain is left at
      // its default of 0.
      EXPECT_EQ(journal("dx_adjsv").size(), adjusted + 1) << c.what;
    } else if (c.parameters.empty() && std::string(c.what) != "bad chunk") {
      // Bad values have to be found before the board is touched. The bad chunk case is exempt,
      // since there it is the board that refuses the value.
      EXPECT_EQ(journal("dx_adjsv").size(), adjusted) << "no board call: " << c.what;
    }
  }
}

TEST_F(DialogicVoiceDevices, AFeaturelessChannelConfiguresWithoutACall) {
  // Set before the device exists, so that whichever step asks for the features gets the empty
  // table. The gain of 3, refused on a normal channel, then passes because it is not looked at.
  g_featuresEmpty = true;
  auto device = deviceOn("dxxxB1C1");
  EXPECT_TRUE(device->configure(configOf({.outputGain = 3})));
  EXPECT_TRUE(journal("dx_adjsv").empty());
  EXPECT_TRUE(journal("dx_setparm").empty());
}

TEST_F(DialogicVoiceDevices, HandleAndTransmitSlot) {
  // Errors 102 and 106 mean a channel without a bus slot, and the device still accepts the handle.
  // Error 5 is a real failure and makes setHandle() fail.
  const struct {
    const char* name;
    bool accepted;
    bool ctBus;
    std::string error;
  } cases[] = {
      {"dxxxB1C2", true, true, ""},
      {"dxxxB2C1", true, false, ""},
      {"dxxxB3C1", true, false, ""},
      {"dxxxB4C1", false, false, "dx_getxmitslot: Error getting xmit timeslot of voice device handle dxxxB4C1:"},
  };
  for (const auto& c : cases) {
    m_log->clear();
    VoiceDeviceUnderTest device;
    EXPECT_STREQ(device.getName(), "???");
    Dialogic::VoiceDeviceH handle;
    ASSERT_TRUE(handle.open(c.name));
    EXPECT_EQ(device.setHandle(handle), c.accepted) << c.name;
    // The name is taken over even when setHandle() fails, as for dxxxB4C1, so that log lines can
    // tell which channel it was.
    EXPECT_STREQ(device.getName(), c.name);
    EXPECT_EQ(device.hasCTBus(), c.ctBus) << c.name;
    long slot = -1;
    EXPECT_EQ(device.getXmitSlot(slot), c.ctBus) << c.name;
    // Asking for a slot the device does not have returns false and also trips an assertion;
    // callers should ask hasCTBus() first.
    EXPECT_EQ(asserted("m_lXmitTimeSlot.valid()"), !c.ctBus) << c.name;
    if (c.ctBus) {
      EXPECT_EQ(slot, 101);
      EXPECT_TRUE(logged(DEBUG, " uses Xmit timeslot 101"));
    }
    if (c.error.empty())
      EXPECT_TRUE(m_log->messages(ERROR).size() == (c.ctBus ? 0u : 1u)) << c.name;
    else
      EXPECT_TRUE(logged(ERROR, c.error + std::to_string(device.getHandle()) + " : Error 5 ")) << c.name;
    EXPECT_NE(static_cast<int>(device.getHandle()), static_cast<int>(handle)) << "the device opens its own";
  }
  auto device = deviceOn("dxxxB1C1");
  Dialogic::VoiceDeviceH another;
  ASSERT_TRUE(another.open("dxxxB1C3"));
  // A device takes one handle in its life. The second is refused and the first stays in use, as
  // the unchanged name shows.
  EXPECT_FALSE(device->setHandle(another));
  EXPECT_TRUE(asserted("! m_hVoiceDev.isValid()"));
  EXPECT_STREQ(device->getName(), "dxxxB1C1");
  // Refused because deviceOn() has already set a default mask; that too can be set once.
  EXPECT_FALSE(device->setDefaultEventMask(0));
  EXPECT_TRUE(asserted("!m_uiDxEventMask.valid()"));
}

TEST_F(DialogicVoiceDevices, PlaysItsSourceOntoTheTransmitSlotByteForByte) {
  const struct {
    Media::Format::Type type;
    long mode;
    int format;
  } cases[] = {{Media::Format::pcma, 0xC020, 3}, {Media::Format::pcmu, 0xC000, 7}};
  for (const auto& c : cases) {
    auto device = configured("dxxxB1C1");
    // The capture has to be running before playback starts, or the first bytes would be missed.
    // Slot 100 is where dxxxB1C1 transmits.
    auto capture = qsim::Simulation::instance().bus().capture(100);
    const std::vector<uint8_t> second = audioPattern(8000, 5);
    auto* audio = new MemoryAudio(c.type, second);
    ASSERT_TRUE(device->startPlayback(AudioPtr(audio)));
    EXPECT_EQ(settingsOf("dxxxB1C1").playMode, c.mode);
    EXPECT_EQ(settingsOf("dxxxB1C1").playFormat, c.format);
    EXPECT_FALSE(device->isIdle());
    ASSERT_TRUE(endOf(*device, TDX_PLAY));
    if (c.type == Media::Format::pcma) {
      const std::vector<uint8_t> heard = capture->bytes();
      // Must stop the test when too little was heard: std::equal below reads second.size() bytes
      // from heard without checking its length.
      ASSERT_GE(heard.size(), second.size());
      EXPECT_TRUE(std::equal(second.begin(), second.end(), heard.begin()));
    }
    // The end event from the board does not clear the device's playback flag. Without this call
    // the device would still count as playing and would refuse another start.
    EXPECT_TRUE(device->stopPlayback()) << "the flag is the device's until it is stopped";
  }
}

TEST_F(DialogicVoiceDevices, RecordsWhatTheListenedSlotCarries) {
  for (bool agc : {false, true}) {
    auto player = configured("dxxxB1C1");
    auto recorder = configured("dxxxB1C2", {.inputAGC = agc});
    long slot = 100;
    SC_TSINFO slots{1, &slot};
    // Slot 100 is the player's transmit slot, so the recorder hears what dxxxB1C1 plays.
    ASSERT_EQ(dx_listen(recorder->getHandle(), &slots), 0);
    auto* sink = new MemoryAudio(Media::Format::pcma, {});
    // Recording starts first, so that the beginning of the playback is not lost.
    ASSERT_TRUE(recorder->startRecord(AudioPtr(sink)));
    EXPECT_EQ(settingsOf("dxxxB1C2").recordMode, agc ? 0x8000 : 0x9000);
    EXPECT_EQ(settingsOf("dxxxB1C2").recordFormat, 3);
    const std::vector<uint8_t> said = audioPattern(1600, 9);
    ASSERT_TRUE(player->startPlayback(AudioPtr(new MemoryAudio(Media::Format::pcma, said))));
    // The recorder is still running here, so this wait cannot swallow its TDX_RECORD; the recorder
    // is stopped afterwards, and its end is awaited separately.
    ASSERT_TRUE(endOf(*player, TDX_PLAY));
    ASSERT_TRUE(recorder->stopRecord());
    const auto stops = journal("dx_stopch");
    ASSERT_FALSE(stops.empty());
    EXPECT_EQ(stops.back().field("mode"), "0x8000");
    ASSERT_TRUE(endOf(*recorder, TDX_RECORD));
    // The raw pointer is still valid, because the recorder holds on to its last audio after the
    // record has ended.
    const std::vector<uint8_t> heard = sink->written();
    // A search and not a comparison, since the recording may also hold what the slot carried
    // before and after the playback.
    EXPECT_NE(std::search(heard.begin(), heard.end(), said.begin(), said.end()), heard.end()) << "agc " << agc;
    ASSERT_TRUE(player->stopPlayback());
  }
}

TEST_F(DialogicVoiceDevices, OneTransferAtATime) {
  auto device = configured("dxxxB1C1");
  // At 8000 bytes a second this is ten seconds of audio, long enough that the transfer does not
  // end by itself while the refusals are checked.
  const auto endless = [] { return AudioPtr(new MemoryAudio(Media::Format::pcma, audioPattern(80000, 1))); };
  EXPECT_FALSE(device->startPlayback(AudioPtr()));
  EXPECT_TRUE(asserted("! in_pAudioCallback.isNull()"));
  EXPECT_FALSE(device->startRecord(AudioPtr()));
  EXPECT_TRUE(asserted("!in_pAudioCallback.isNull()"));
  EXPECT_FALSE(device->stopPlayback());
  EXPECT_TRUE(asserted("m_bPlaybackActive"));
  EXPECT_FALSE(device->stopRecord());
  EXPECT_TRUE(asserted("m_bRecordActive"));
  // A stop without a transfer is turned down by the device itself and does not reach the board.
  EXPECT_TRUE(journal("dx_stopch").empty());

  ASSERT_TRUE(device->startPlayback(endless()));
  EXPECT_FALSE(device->startRecord(endless()));
  EXPECT_TRUE(asserted("!m_bPlaybackActive"));
  EXPECT_FALSE(device->startPlayback(endless()));

  // Refuses just the next stop. That the second stopPlayback() succeeds proves the flag survived
  // the failure, since a device with no playback refuses to stop, as seen above.
  g_stopRefused = true;
  EXPECT_FALSE(device->stopPlayback());
  EXPECT_TRUE(logged(ERROR, "Error calling dx_stopch on voice device (playback)"));
  ASSERT_TRUE(device->stopPlayback()) << "a refused stop keeps the playback";
  // The stop merely asks for the end. The channel has to report it before a record can start on
  // it.
  ASSERT_TRUE(endOf(*device, TDX_PLAY));

  ASSERT_TRUE(device->startRecord(endless()));
  EXPECT_FALSE(device->startPlayback(endless()));
  EXPECT_TRUE(asserted("!m_bRecordActive"));
  EXPECT_FALSE(device->startRecord(endless()));
  ASSERT_TRUE(device->stopRecord());
  ASSERT_TRUE(endOf(*device, TDX_RECORD));
}

TEST_F(DialogicVoiceDevices, TheDeviceKeepsItsLastAudioUntilTheNextStart) {
  // Declared before the device, so it is destroyed later and still exists when the device drops
  // its audio.
  std::atomic<int> ends{0};
  auto device = configured("dxxxB1C1");
  {
    auto* audio = new MemoryAudio(Media::Format::pcma, audioPattern(80000, 2), &ends);
    AudioPtr caller(audio);
    ASSERT_TRUE(device->startPlayback(caller));
    // Waits for the first read, so that the stop falls in the middle of a playback the board has
    // really begun.
    ASSERT_TRUE(advanceUntil([audio] { return audio->reads() > 0; }));
    ASSERT_TRUE(device->stopPlayback());
  }  // the caller lets go before the board has ended the playback
  // The device's own reference keeps the audio alive. The board holds a bare address and could
  // otherwise call read() on a destroyed object.
  EXPECT_EQ(ends, 0);
  ASSERT_TRUE(endOf(*device, TDX_PLAY));
  EXPECT_EQ(ends, 0);
  // An empty source returns 0 at the first read, so this playback ends without a stop. It can
  // start because the earlier stopPlayback() had cleared the flag.
  ASSERT_TRUE(device->startPlayback(AudioPtr(new MemoryAudio(Media::Format::pcma, {}, &ends))));
  EXPECT_EQ(ends, 1) << "replaced at the next start";
  ASSERT_TRUE(endOf(*device, TDX_PLAY));
  device.reset();
  EXPECT_EQ(ends, 2) << "dropped with the device";
}

TEST_F(DialogicVoiceDevices, DigitsAndIdleness) {
  auto device = configured("dxxxB1C1");
  const auto masks = [this] {
    std::vector<std::string> out;
    for (const auto& entry : journal("dx_setevtmsk")) out.push_back(entry.field("mask"));
    return out;
  };
  // Replaces the default DM_DIGOFF and does not add to it: the mask must equal DM_DIGITS exactly.
  EXPECT_TRUE(device->enableDTMFNotification());
  EXPECT_EQ(settingsOf("dxxxB1C1").eventMask, static_cast<unsigned>(DM_DIGITS));
  EXPECT_TRUE(logged(DEBUG, "dx_setevtmsk(dxxxB1C1:" + std::to_string(device->getHandle()) + ", 0x00000080)"));
  // Digits said while notification is off wait in the channel's buffer.
  long slot = 50;
  SC_TSINFO slots{1, &slot};
  ASSERT_EQ(dx_listen(device->getHandle(), &slots), 0);
  // Back to the default mask before the digits are played, so that they collect in the buffer and
  // are not reported as events.
  ASSERT_TRUE(device->resetEventMask());
  const auto player = qsim::Simulation::instance().bus().play(50, qsim::Timeline().dtmf("42", 60, 60).silence(100));
  ASSERT_TRUE(advanceUntil([] { return settingsOf("dxxxB1C1").digits == "42"; }));
  // Switching off also empties the buffer, so that old digits are not taken for new ones later.
  // The count of one shows that neither enabling nor resetting the mask cleared it.
  EXPECT_TRUE(device->disableDTMFNotification());
  EXPECT_EQ(settingsOf("dxxxB1C1").eventMask, static_cast<unsigned>(DM_DIGOFF));
  EXPECT_EQ(journal("dx_clrdigbuf").size(), 1u);
  EXPECT_TRUE(settingsOf("dxxxB1C1").digits.empty());
  // Adding and clearing work on single bits: DM_DIGOFF and DM_TONEON together, then DM_TONEON
  // alone, until the reset brings back the default given in deviceOn().
  EXPECT_TRUE(device->addToEventMask(DM_TONEON));
  EXPECT_EQ(settingsOf("dxxxB1C1").eventMask, static_cast<unsigned>(DM_DIGOFF | DM_TONEON));
  EXPECT_TRUE(device->clearFromEventMask(DM_DIGOFF));
  EXPECT_EQ(settingsOf("dxxxB1C1").eventMask, static_cast<unsigned>(DM_TONEON));
  EXPECT_TRUE(device->resetEventMask());
  EXPECT_EQ(settingsOf("dxxxB1C1").eventMask, static_cast<unsigned>(DM_DIGOFF));

  ASSERT_TRUE(device->startPlayback(AudioPtr(new MemoryAudio(Media::Format::pcma, audioPattern(80000, 3)))));
  const std::size_t sent = masks().size();
  // The event mask can be changed on an idle channel only. The refusal comes before any board
  // call, so the number of masks sent stays the same.
  EXPECT_FALSE(device->enableDTMFNotification());
  EXPECT_TRUE(asserted("isIdle()"));
  EXPECT_EQ(masks().size(), sent) << "nothing sent while playing";
  ASSERT_TRUE(device->stopPlayback());
  ASSERT_TRUE(endOf(*device, TDX_PLAY));

  const struct {
    long state;
    bool idle;
  } states[] = {{1, true}, {11, true}, {2, false}, {3, false}};
  for (const auto& s : states) {
    // Forces the simulated channel into the state, so isIdle() has to follow what the board
    // reports and not just the device's own flags.
    qsim::dlg::device("dxxxB1C1").setState(s.state);
    EXPECT_EQ(device->isIdle(), s.idle) << s.state;
  }
}

TEST_F(DialogicVoiceDevices, CallerId) {
  auto device = configured("dxxxB1C1");
  const struct {
    long error;
    std::string line;
  } errors[] = {{EDX_CLIDINFO, "CALLERID: Not Available"},
                {EDX_CLIDBLK, "CALLERID: Blocked"},
                {EDX_CLIDOOA, "CALLERID: Out Of Area"},
                {77, "CALLERID: Unknown error: 77"}};
  // A marker value: a failed getCallerID() must leave the caller's string alone, which is checked
  // after all five failures.
  std::string text = "before";
  for (const auto& e : errors) {
    qsim::dlg::device("dxxxB1C1").setCallerIdError(e.error);
    EXPECT_FALSE(device->getCallerID(text)) << e.line;
    EXPECT_TRUE(logged(DEBUG, e.line)) << e.line;
  }
  // Here the board call raises no error, yet an empty number still counts as no caller ID.
  qsim::dlg::device("dxxxB1C1").setCallerId("");
  EXPECT_FALSE(device->getCallerID(text));
  EXPECT_TRUE(logged(DEBUG, "CALLERID string is empty"));
  EXPECT_EQ(text, "before");
  qsim::dlg::device("dxxxB1C1").setCallerId("5145551234");
  EXPECT_TRUE(device->getCallerID(text));
  EXPECT_EQ(text, "5145551234");
  EXPECT_TRUE(logged(DEBUG, "CALLERID: 5145551234"));
}

TEST_F(DialogicVoiceDevices, Tones) {
  auto device = configured("dxxxB1C1");
  const std::string cdp = "[tones]\nall tone_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,1,0\n";
  // 103 is not an id buildTone() knows, so it trips an assertion before the text matters. 102
  // stands for TONE_RINGBACK.
  EXPECT_FALSE(device->buildTone(103, cdp));
  EXPECT_TRUE(asserted("false"));
  EXPECT_TRUE(journal("dx_addtone").empty());
  // This text lacks the section line and the final line break, differs in letter case and has an
  // extra space; the tone is not found in it, and the log names it.
  EXPECT_FALSE(device->buildTone(102, "All TONE_t TONE_RINGBACK = 440, 30,480,30,-10,-10,200,20,400,40,1,0"));
  EXPECT_TRUE(logged(ERROR, "Unable to build tone TONE_RINGBACK from .cdp file on voice device dxxxB1C1:"));
  EXPECT_TRUE(device->buildTone(102, cdp));
  EXPECT_EQ(settingsOf("dxxxB1C1").tones, std::vector<int>{102});

  Dialogic::GTDHash table;
  // An empty table counts as success, as there is nothing that could fail.
  EXPECT_TRUE(device->addTones(table));
  for (unsigned id : {300u, 301u, 302u, 253u}) {
    Dialogic::GTDData tone;
    tone.m_uiToneId = id;
    tone.m_uiFreq1 = id == 301 ? 0 : 1000;  // 301 cannot be built
    table.emplace(id, tone);
  }
  // One failed definition makes the whole result false, but the others are still added: 300 and
  // 302 arrive beside the earlier 102, while 301 and 253 do not.
  EXPECT_FALSE(device->addTones(table));
  std::vector<int> added = settingsOf("dxxxB1C1").tones;
  // Sorted so that the comparison does not depend on the order in which the table is walked.
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, (std::vector<int>{102, 300, 302})) << "every definition tried";
}

}  // namespace
}  // namespace Quorvel
