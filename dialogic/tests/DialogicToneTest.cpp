// The tone player toward a line over the CT bus and the tone detector of a
// voice device, on simulated boards.
#include <dlgsim/srl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>

#include <quorvel/ToneDetectionCallback>

#include "DialogicGTD.h"
#include "DialogicRoutableDevice.h"
#include "simmedia/Simulation.h"
#include "simmedia/Timeline.h"
#include "DialogicMediaDeviceFactory.h"
#include "DialogicTestSupport.h"
#include "DialogicToneDetector.h"
#include "DialogicTonePlayer.h"

namespace Quorvel {
namespace {

using Testing::DialogicTest;

// The same slot as the voice channel in the fixture's inventory (slot=100), so the line has a real
// slot to listen to.
constexpr long kPlayerSlot = 100;

// What the CT-bus tone player was asked, seen after the player is gone.
struct PlayerLog {
  // Tone id and format type of each start, refused ones included.
  std::vector<std::pair<int, Media::Format::Type>> starts;
  int stops = 0;
  int releases = 0;
  // Set from the player's destructor, so the log has to be declared before whatever owns the
  // player.
  bool deleted = false;
};

// A CT-bus tone player on the transmit slot of a simulated voice channel.
class SlotTonePlayer : public CTBusTonePlayer {
public:
  // The defaults make a player that agrees to everything. Each flag turns one answer around: no
  // slot, a refused play, or a stop that is accepted but not yet complete.
  explicit SlotTonePlayer(PlayerLog& log, bool hasSlot = true, bool plays = true, bool stopsAtOnce = true)
      : m_log(log), m_bHasSlot(hasSlot), m_bPlays(plays), m_bStopsAtOnce(stopsAtOnce) {}
  ~SlotTonePlayer() override { m_log.deleted = true; }

  bool getCTBusTimeslot(unsigned long& out_timeslot) override {
    // Written even when the answer is false, so a caller has to go by the result and not by the
    // slot.
    out_timeslot = kPlayerSlot;
    return m_bHasSlot;
  }
  bool startPlayingTone(int toneId, const Media::Format& format) override {
    m_log.starts.emplace_back(toneId, format.getType());
    return m_bPlays;
  }
  // The call itself succeeds in both cases; the out parameter alone tells whether the tone has
  // already ended.
  bool stopPlayingTone(bool& out_bStopped) override {
    ++m_log.stops;
    out_bStopped = m_bStopsAtOnce;
    return true;
  }
  void releaseResource() override { ++m_log.releases; }

private:
  PlayerLog& m_log;
  bool m_bHasSlot;
  bool m_bPlays;
  bool m_bStopsAtOnce;
};

class DialogicTonePlayers : public DialogicTest {
protected:
  void SetUp() override {
    DialogicTest::SetUp();
    configure("board springware Springware SIM\nspan isdn t1 slot=0\nvoice slot=100\n");
    m_network = dt_open("dtiB1T1", 0);
  }
  void TearDown() override {
    // Closed before the base class runs, because that one expects no open handles at its end.
    dt_close(m_network);
    DialogicTest::TearDown();
  }
  // Empty while the line listens to nothing, which is how the tests below check that it was
  // disconnected.
  std::optional<long> lineListensTo() const { return qsim::dlg::device("dtiB1T1").listening(); }

  int m_network = -1;
};

// The format passed to the CT-bus player has to follow the encoding the board reports. With
// CT_BEULAW forced, tone 102 is started as pcmu; with no override the simulated bus is A-law and
// the same tone is started as pcma. Encoding 7 matches neither, so the start is refused.
TEST_F(DialogicTonePlayers, PlaysInTheBusEncoding) {
  const struct {
    const char* what;
    int encoding;  // -1: the bus's own (A-law)
    bool plays;
    Media::Format::Type type;
  } cases[] = {{"A-law bus", -1, true, Media::Format::pcma},
               {"mu-law bus", CT_BEULAW, true, Media::Format::pcmu},
               {"another encoding", 7, false, Media::Format::pcmu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    Testing::setBoardOverrides({.busEncoding = c.encoding});
    PlayerLog log;
    DialogicTonePlayer player;
    // The player takes ownership of the raw pointer. The log is declared first and so outlives it.
    ASSERT_TRUE(player.initialize("call-7", m_network, new SlotTonePlayer(log)));
    // The journal runs on over all cases of the loop, so the check compares with a count taken
    // just before the start.
    const std::size_t listens = journal("dt_listen").size();
    EXPECT_EQ(player.startTone(102), c.plays);
    if (!c.plays) {
      EXPECT_TRUE(logged(ERROR, "Unknown dialogic ct bus encoding format: 7, unable to play ringback tone."));
      // The encoding is judged before anything is connected: no listen and no start may have
      // happened.
      EXPECT_EQ(journal("dt_listen").size(), listens);
      EXPECT_TRUE(log.starts.empty());
      continue;
    }
    EXPECT_EQ(lineListensTo(), kPlayerSlot);
    EXPECT_EQ(log.starts, (std::vector<std::pair<int, Media::Format::Type>>{{102, c.type}}));
    EXPECT_TRUE(logged(DEBUG, "Success starting a ringing tone on CT bus timeslot = 100, network handle = " +
                                  std::to_string(m_network)));
    EXPECT_TRUE(logged(DEBUG, "call-7"));

    // A second start is refused with an assertion and must not disturb the running tone.
    EXPECT_FALSE(player.startTone(103));
    EXPECT_TRUE(asserted("m_bPlaying == false"));
    EXPECT_TRUE(player.continueTone());
    // Looks at the last start only, so it holds whether or not continuing starts the tone again.
    // What matters is that 103 never got through.
    EXPECT_EQ(log.starts.back(), std::make_pair(102, c.type));

    bool synch = false;
    EXPECT_TRUE(player.stopTone(synch));
    EXPECT_TRUE(synch);
    EXPECT_FALSE(lineListensTo());
    EXPECT_EQ(log.stops, 1);
  }
}

// Stopping an idle player counts as success and as completed, but reaches neither the board nor
// the CT-bus player. Continuing one is an error, reported as an assertion.
TEST_F(DialogicTonePlayers, StopWhenNotPlayingCallsNothing) {
  PlayerLog log;
  DialogicTonePlayer player;
  ASSERT_TRUE(player.initialize("call-8", m_network, new SlotTonePlayer(log)));
  bool synch = false;
  EXPECT_TRUE(player.stopTone(synch));
  EXPECT_TRUE(synch);
  EXPECT_TRUE(journal("dt_unlisten").empty());
  EXPECT_EQ(log.stops, 0);
  EXPECT_FALSE(player.continueTone());
  EXPECT_TRUE(asserted("m_bPlaying == true"));
  player.releaseResource();
  EXPECT_EQ(log.releases, 1);
}

// The start fails at two different steps: before there is a slot to listen to, and when the CT-bus
// player refuses the tone. In both the line must end up listening to nothing.
TEST_F(DialogicTonePlayers, ARefusedPlayOrSlotLeavesTheLineAlone) {
  const struct {
    const char* what;
    bool hasSlot;
    bool plays;
    std::string error;
  } cases[] = {{"no slot", false, true, "Error retrieving tone player ct bus timeslot"},
               {"refused play", true, false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    PlayerLog log;
    DialogicTonePlayer player;
    ASSERT_TRUE(player.initialize("call-9", m_network, new SlotTonePlayer(log, c.hasSlot, c.plays)));
    EXPECT_FALSE(player.startTone(102));
    EXPECT_FALSE(lineListensTo());
    if (!c.error.empty()) EXPECT_TRUE(logged(ERROR, c.error));
    bool synch = false;
    // Shows that the failed start left the player in its idle state: the stop succeeds without
    // reaching the CT-bus player.
    EXPECT_TRUE(player.stopTone(synch));
    EXPECT_EQ(log.stops, 0);
  }
  // Summed over both cases, each dt_listen has its dt_unlisten, so a connection made before the
  // refusal was undone.
  EXPECT_EQ(journal("dt_listen").size(), journal("dt_unlisten").size());
}

TEST_F(DialogicTonePlayers, ARefusedListenIsAFailure) {
  PlayerLog log;
  DialogicTonePlayer player;
  ASSERT_TRUE(player.initialize("call-10", m_network, new SlotTonePlayer(log)));
  // Makes the simulated dt_listen fail with this error code.
  qsim::dlg::fail("dt_listen", qsim::dlg::Fault{.error = EDX_BADPARM});
  EXPECT_FALSE(player.startTone(102));
  EXPECT_TRUE(logged(ERROR, "DialogicTonePlayer: Error calling dt_listen on network device handle " +
                                std::to_string(m_network) + " timeslot: 100 Lasterror = "));
  // The line is connected before the tone is started, so a refused listen means the CT-bus player
  // is never asked to play.
  EXPECT_TRUE(log.starts.empty());
}

// The destructor stops the tone and disconnects the line in both rounds. It cannot wait for a stop
// that is still under way, so when the CT-bus player answers "not yet complete" the
// bCompletedSynch assertion is reported; with a stop at once there is none.
TEST_F(DialogicTonePlayers, DestroyingAPlayingPlayerStopsIt) {
  for (bool stopsAtOnce : {true, false}) {
    SCOPED_TRACE(stopsAtOnce);
    m_log->clear();
    PlayerLog log;
    auto player = std::make_unique<DialogicTonePlayer>();
    ASSERT_TRUE(player->initialize("call-11", m_network, new SlotTonePlayer(log, true, true, stopsAtOnce)));
    ASSERT_TRUE(player->startTone(102));
    player.reset();
    EXPECT_TRUE(logged(WARN, "Destroying DialogicTonePlayer while playing."));
    EXPECT_EQ(log.stops, 1);
    EXPECT_FALSE(lineListensTo());
    EXPECT_EQ(asserted("bCompletedSynch"), !stopsAtOnce);
    EXPECT_TRUE(log.deleted);
  }
}

// A copy refers to the same CT-bus player, not to one of its own. Destroying the original must
// leave that player alive and usable, and the last copy to go deletes it.
TEST_F(DialogicTonePlayers, CopiesShareTheCTBusPlayer) {
  PlayerLog log;
  auto player = std::make_unique<DialogicTonePlayer>();
  ASSERT_TRUE(player->initialize("call-12", m_network, new SlotTonePlayer(log)));
  auto copy = std::make_unique<DialogicTonePlayer>(*player);
  player.reset();
  EXPECT_FALSE(log.deleted);
  EXPECT_TRUE(copy->startTone(102));
  bool synch = false;
  EXPECT_TRUE(copy->stopTone(synch));
  copy.reset();
  EXPECT_TRUE(log.deleted);
}

// What a detection callback saw, kept past the callback's deletion.
struct CallbackLog {
  // Guards both members below: callbacks of two detectors may write to one log from two threads.
  std::mutex mutex;
  std::vector<std::pair<unsigned, unsigned>> tones;  // tone id, event number
  // A count and not a flag, because several callbacks can share a log and the tests follow how
  // many are gone.
  int deleted = 0;
};

class RecordingToneCallback : public ToneDetectionCallback {
public:
  explicit RecordingToneCallback(CallbackLog& log) : m_log(log) {}
  ~RecordingToneCallback() override {
    std::lock_guard<std::mutex> guard(m_log.mutex);
    ++m_log.deleted;
  }
  bool toneDetected(unsigned toneId, unsigned toneEventId) override {
    std::lock_guard<std::mutex> guard(m_log.mutex);
    m_log.tones.emplace_back(toneId, toneEventId);
    return true;
  }

private:
  CallbackLog& m_log;
};

// Describes a tone of one frequency with a deviation of 30; the fields of a second frequency keep
// their defaults.
Dialogic::GTDData singleTone(unsigned id, unsigned frequency) {
  Dialogic::GTDData tone;
  tone.m_strToneName = "TONE_" + std::to_string(id);
  tone.m_uiToneId = id;
  tone.m_uiFreq1 = frequency;
  tone.m_uiFreq1Dev = 30;
  return tone;
}

class DialogicToneDetectors : public DialogicTest {
protected:
  void SetUp() override {
    DialogicTest::SetUp();
    configure("board dm3 DM3 SIM\nvoice slot=300\n");
    // Gives 500 for tone 301, 600 for 302 and 700 for 303. At 100 apart and a deviation of 30 the
    // bands do not touch, so a tone fits one id at most.
    for (unsigned id : {301u, 302u, 303u}) m_tones.emplace(id, singleTone(id, 400 + 100 * (id - 300)));
    DialogicMediaDeviceFactory factory;
    // The cast gives null if the factory made some other kind of device, and the next check
    // catches that. The counted pointer then owns the device.
    m_device = DialogicToneDetector::VoiceDevicePtr(CountedObjPtr<DialogicVoiceDevice, TSReferenceCount>(
        dynamic_cast<DialogicVoiceDevice*>(factory.getDevice("dxxxB1C1"))));
    ASSERT_FALSE(m_device.isNull());
    ASSERT_TRUE(m_device->addTones(m_tones));
    // From here on the log and the two counts below leave out whatever adding the tones did, so
    // toneCalls() sees the detector's calls alone.
    m_log->clear();
    m_enables = journal("dx_enbtone").size();
    m_disables = journal("dx_distone").size();
  }
  void TearDown() override {
    // Drops the fixture's reference to the device first; an open device would fail the base
    // class's check for leftover handles.
    m_device = {};
    DialogicTest::TearDown();
  }
  // The tone ids of the calls of that function since the set-up, each
  // accepted by the board.
  std::vector<std::string> toneCalls(const std::string& function) const {
    std::vector<std::string> ids;
    for (const std::string& line : m_log->messages(DEBUG)) {
      // Only lines that begin with the function's name and a parenthesis count. The id is the
      // second argument: a line "dx_enbtone(5, 301, 1)" gives "301", the text between the first ",
      // " and the next comma.
      if (line.rfind(function + "(", 0) != 0) continue;
      const std::size_t from = line.find(", ") + 2;
      ids.push_back(line.substr(from, line.find(',', from) - from));
    }
    // Sorted, so the order in which the detector walks its tones does not matter to the caller.
    std::sort(ids.begin(), ids.end());
    std::size_t accepted = 0;
    // The log shows what was called, the journal what the board accepted. The journal also holds
    // the set-up's calls, hence the baseline: with 3 accepted before and 3 ids in the log, 6 are
    // expected.
    for (const qsim::JournalEntry& entry : journal(function)) accepted += entry.field("result") == "0" ? 1 : 0;
    const std::size_t before = function == "dx_enbtone" ? m_enables : m_disables;
    EXPECT_EQ(accepted, before + ids.size()) << function;
    return ids;
  }

  Dialogic::GTDHash m_tones;
  DialogicToneDetector::VoiceDevicePtr m_device;
  std::size_t m_enables = 0;
  std::size_t m_disables = 0;
};

TEST_F(DialogicToneDetectors, StartEnablesAndStopDisablesEveryTone) {
  CallbackLog log;
  DialogicToneDetector detector;
  detector.initialize(m_tones);
  detector.setVoiceDeviceHandle(m_device);
  EXPECT_TRUE(detector.startToneDetection(new RecordingToneCallback(log)));
  const std::vector<std::string> all{"301", "302", "303"};
  EXPECT_EQ(toneCalls("dx_enbtone"), all);
  // Called directly here, in place of the event handling that would pass on a board event.
  EXPECT_TRUE(detector.toneDetected(302));
  ASSERT_EQ(log.tones.size(), 1u);
  EXPECT_EQ(log.tones[0].first, 302u);
  EXPECT_TRUE(detector.stopToneDetection());
  EXPECT_EQ(toneCalls("dx_distone"), all);
  // Stopping deletes the callback, so it must not be used after that.
  EXPECT_EQ(log.deleted, 1);
  // Not running: nothing to disable.
  EXPECT_TRUE(detector.stopToneDetection());
  EXPECT_EQ(toneCalls("dx_distone"), all);
}

// The detector owns a callback from the moment it is passed in, whether or not the start succeeds.
// The count of deletions follows this: 1 after the refused start, 2 when a second start replaces
// the first callback, 3 when the tones are set again, 4 after the stop.
TEST_F(DialogicToneDetectors, CallbacksAreOwnedInEveryCase) {
  CallbackLog log;
  {
    DialogicToneDetector detector;
    detector.initialize(m_tones);
    EXPECT_FALSE(detector.startToneDetection(new RecordingToneCallback(log)));
    EXPECT_TRUE(asserted("! m_hVoiceDevice.isNull()"));
    EXPECT_EQ(log.deleted, 1);
    EXPECT_TRUE(toneCalls("dx_enbtone").empty());

    // Without a callback a tone is only logged.
    EXPECT_TRUE(detector.toneDetected(301));
    EXPECT_TRUE(logged(DEBUG, "DialogicToneDetector::toneDetected : callback is null, not relaying tone via callback"));

    detector.setVoiceDeviceHandle(m_device);
    EXPECT_TRUE(detector.startToneDetection(new RecordingToneCallback(log)));
    // A second start replaces the callback.
    EXPECT_TRUE(detector.startToneDetection(new RecordingToneCallback(log)));
    EXPECT_EQ(log.deleted, 2);
    // Setting the tones again drops the callback.
    detector.initialize(m_tones);
    EXPECT_EQ(log.deleted, 3);
    // Starts without another setVoiceDeviceHandle: setting the tones drops the callback but keeps
    // the device.
    EXPECT_TRUE(detector.startToneDetection(new RecordingToneCallback(log)));
    EXPECT_TRUE(detector.stopToneDetection());
    EXPECT_EQ(log.deleted, 4);
  }
  // The one tone reported in this test came while no callback was held, so none may have been
  // recorded.
  EXPECT_TRUE(log.tones.empty());
}

// Leaving the inner block destroys the detector while it still holds its callback. That is
// reported as an assertion, yet the three tones are disabled and the callback is deleted.
TEST_F(DialogicToneDetectors, DestroyingADetectingDetectorStopsIt) {
  CallbackLog log;
  {
    DialogicToneDetector detector;
    detector.initialize(m_tones);
    detector.setVoiceDeviceHandle(m_device);
    ASSERT_TRUE(detector.startToneDetection(new RecordingToneCallback(log)));
  }
  EXPECT_TRUE(asserted("m_pCallback.isNull()"));
  EXPECT_EQ(toneCalls("dx_distone").size(), 3u);
  EXPECT_EQ(log.deleted, 1);
}

// Event numbers come from a sequence that all detectors share, so two detectors fed from two
// threads must neither repeat nor skip a number.
TEST_F(DialogicToneDetectors, EventNumbersAreUniqueAndConsecutiveAcrossDetectors) {
  constexpr unsigned kDetections = 10000;
  CallbackLog log;
  DialogicToneDetector first, second;
  for (DialogicToneDetector* detector : {&first, &second}) {
    detector->initialize(m_tones);
    detector->setVoiceDeviceHandle(m_device);
    ASSERT_TRUE(detector->startToneDetection(new RecordingToneCallback(log)));
  }
  auto feed = [](DialogicToneDetector& detector, unsigned toneId) {
    for (unsigned i = 0; i < kDetections; ++i) detector.toneDetected(toneId);
  };
  std::thread one(feed, std::ref(first), 301u);
  std::thread two(feed, std::ref(second), 302u);
  one.join();
  two.join();
  std::vector<unsigned> numbers;
  for (const auto& tone : log.tones) numbers.push_back(tone.second);
  ASSERT_EQ(numbers.size(), 2 * kDetections);
  std::sort(numbers.begin(), numbers.end());
  // Compares with the smallest number rather than a fixed start, because earlier tests may have
  // used up numbers. A repeat shows at once: for 5, 6, 6 the third should be 7.
  for (std::size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[0] + i);
  // Each detector's own numbers rise in the order of its detections.
  for (unsigned toneId : {301u, 302u}) {
    unsigned last = 0;
    // The first number may be anything, 0 included, so it is not compared with the initial value
    // of last.
    bool firstSeen = false;
    for (const auto& tone : log.tones) {
      if (tone.first != toneId) continue;
      if (firstSeen) EXPECT_GT(tone.second, last);
      last = tone.second;
      firstSeen = true;
    }
  }
  // Stopped by hand, because destroying a detector that is still detecting reports an assertion.
  EXPECT_TRUE(first.stopToneDetection());
  EXPECT_TRUE(second.stopToneDetection());
}

// The board reports a tone heard on the slot the device listens to, and
// the plug-in's event handling hands it to the detector. The device judges
// what the bus carries: signal records, or audio (QUORVEL_SIM_SIGNALS=audio).
TEST_F(DialogicToneDetectors, AToneOnTheListenedSlotReachesTheCallback) {
  constexpr long kSourceSlot = 900;
  // Sets the device to judge the same kind of content that the bus was set up to carry.
  qsim::dlg::setSignalDetection(qsim::Simulation::instance().bus().signalMode());
  // Another view of the same device; m_device keeps the ownership.
  auto* routable = dynamic_cast<DialogicRoutableDevice*>(m_device.get());
  ASSERT_NE(routable, nullptr);
  ASSERT_TRUE(routable->listen(kSourceSlot));
  CallbackLog log;
  DialogicToneDetector detector;
  detector.initialize(m_tones);
  detector.setVoiceDeviceHandle(m_device);
  // Asks for the start of a tone only, and has to be set before detection starts.
  detector.setEventMask(DM_TONEON);
  ASSERT_TRUE(detector.startToneDetection(new RecordingToneCallback(log)));
  // 600 is the frequency the fixture gave to tone 302, which is the id expected below.
  const auto source = qsim::Simulation::instance().bus().play(
      kSourceSlot, qsim::Timeline().tone(qsim::Tone{600, 0, 300, 0, 1}).silence(300));

  const int handle = m_device->getHandle();
  bool relayed = false;
  // With the manual clock nothing happens until it is advanced. Each round first takes all queued
  // events without waiting, then moves on by one tick, and the loop gives up after 200 ticks.
  for (int tick = 0; tick < 200 && !relayed; ++tick) {
    while (sr_waitevt(0) == 0) {
      if (sr_getevtdev() != handle || sr_getevttype() != TDX_CST) continue;
      // The data belongs to the current event, so it is read before the next sr_waitevt. For
      // DE_TONEON, cst_data holds the tone id.
      const auto* cst = static_cast<const DX_CST*>(sr_getevtdatap());
      if (cst->cst_event != DE_TONEON) continue;
      EXPECT_TRUE(detector.toneDetected(cst->cst_data));
      relayed = true;
    }
    if (!relayed) qsim::Simulation::instance().clock().advance(qsim::kTickMs);
  }
  // The play ends at the next tick; the slot is free for the next test after it.
  source->stop();
  for (int tick = 0; tick < 10 && !source->done(); ++tick) qsim::Simulation::instance().clock().advance(qsim::kTickMs);
  EXPECT_TRUE(source->done());
  // Checked only after the source has been stopped, so a failure here does not leave the play on
  // the shared bus.
  ASSERT_TRUE(relayed);
  ASSERT_EQ(log.tones.size(), 1u);
  EXPECT_EQ(log.tones[0].first, 302u);
  EXPECT_TRUE(detector.stopToneDetection());
  EXPECT_TRUE(routable->unlisten());
}

}  // namespace
}  // namespace Quorvel
