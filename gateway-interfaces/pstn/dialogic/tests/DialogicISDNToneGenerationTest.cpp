// In-band tones of inbound ISDN calls: the tone bank, the CT-bus tone player
// on the simulated voice board, and the ISDN channel's TONE_GENERATION,
// driven through a simulated call.
#include <dlgsim/control.h>
#include <dlgsim/srl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quorvel/InMemoryMediaDevice>
#include <quorvel/MediaDeviceFactory>
#include <quorvel/ParameterHashMap>
#include <quorvel/RegistrationSingleton>

#include <simmedia/Bus.h>
#include <simmedia/Simulation.h>

#include "DialogicCTBusTonePlayer.h"
#include "DialogicCTBusTonePlayerFactory.h"
#include "DialogicDeviceManagerTestSupport.h"
#include "DialogicISDNChannelFixture.h"
#include "DialogicISDNToneGenerationChannelState.h"
#include "DialogicMediaTone.h"
#include "DialogicToneBank.h"

namespace Quorvel::Testing {

namespace {

using Impl = PSTNBoardChannelImpl;
using ToneState = Dialogic::ISDNToneGenerationChannelState;
constexpr const char* kToneProvider = "dialogic-voice-resource";
constexpr std::size_t kToneBytes = 160;
// Two seconds: the board reads it a chunk at a time over many frames.
constexpr std::size_t kLongToneBytes = 16000;
constexpr int kLongToneId = 75;

// Stands in for the ISDN call-offered state: an accept asks for ringback,
// a drop for the failure tone of its request, both in band.
class TonesOfferedState : public Dialogic::CallOfferedChannelState {
public:
  explicit TonesOfferedState(Dialogic::ISDNChannel& channel) : CallOfferedChannelState(channel), m_isdn(channel) {}
  bool processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) override {
    const auto type = in_event.getImplEvtType();
    if (type != Impl::eBOARD_CHANNEL_ACCEPT_CALL && type != Impl::eBOARD_CHANNEL_DROP_CALL)
      return CallOfferedChannelState::processBoardImplEvent_i(in_event, nextStateName);
    m_isdn.setInBandProgressToneGenerationNeeded(Fallible<bool>(true));
    if (type == Impl::eBOARD_CHANNEL_DROP_CALL)
      m_isdn.setConnectionFailureTone(Fallible<int>(m_isdn.getToneGenerationIdToPlay(in_event)));
    nextStateName = Dialogic::kToneGenerationStateName;
    return true;
  }

private:
  Dialogic::ISDNChannel& m_isdn;
};

class DialogicISDNToneTest : public DialogicISDNChannelTest {
protected:
  void SetUp() override {
    DialogicISDNChannelTest::SetUp();
    char pattern[] = "/tmp/quorvel-tones-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_toneDir = pattern;
    // Each tone's samples are its own id, so a play shows which tone it is.
    for (int id : {70, 72, 73, 74})
      for (const char* law : {"ulaw", "alaw"}) writeTone(id, law, static_cast<char>(id));
    writeTone(71, "alaw", 71);
    writeTone(kLongToneId, "ulaw", static_cast<char>(kLongToneId), kLongToneBytes);
    auto* config = new ParameterHashMap;
    config->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
    config->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", kToneProvider);
    config->setStringParameter("quorvel.media.audioToneDirectory", m_toneDir.c_str());
    ASSERT_TRUE(m_manager->configure(TSHandle<ROConfiguration>(config)));
    ASSERT_TRUE(RegistrationSingleton::registerInstance(
        CTBusTonePlayerFactory::szREGISTRATION_NAME,
        TSHandle<Object>(new DialogicCTBusTonePlayerFactory(m_manager))));
  }
  void TearDown() override {
    if (m_capturing) EXPECT_TRUE(qsim::Simulation::instance().bus().unlisten(kCaptureDevice));
    // The manager keeps the factory it chose and the factory the manager:
    // closing the manager ends that, as the board runnable's close does.
    if (m_isdn != nullptr && m_isdn->isLineOpen()) EXPECT_TRUE(m_isdn->close());
    if (m_channel->isLineOpen()) EXPECT_TRUE(m_channel->close());
    EXPECT_TRUE(m_manager->close());
    DialogicISDNChannelTest::TearDown();
    RegistrationSingleton::deregister(CTBusTonePlayerFactory::szREGISTRATION_NAME);
    std::filesystem::remove_all(m_toneDir);
  }
  void writeTone(int id, const char* law, char sample, std::size_t bytes = kToneBytes) const {
    std::ofstream out(m_toneDir + "/tone_" + std::to_string(id) + "_" + law + ".raw", std::ios::binary);
    out << std::string(bytes, sample);
  }

  // A call offered on B1-T1 whose accept and drop go through the tones.
  long offerForTones() {
    if (!makeIsdn(1, 1, Dialogic::DM3, {{"quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", kToneProvider}}))
      return 0;
    m_isdn->removeState(Dialogic::kCallOfferedStateName);
    m_isdn->addState(Dialogic::kCallOfferedStateName, Dialogic::ChannelImplBase::StatePtr(new TonesOfferedState(*m_isdn)));
    // The same class as the channel's, kept at hand to read its inner state.
    m_tones = new ToneState(*m_isdn);
    m_isdn->removeState(Dialogic::kToneGenerationStateName);
    m_isdn->addState(Dialogic::kToneGenerationStateName, Dialogic::ChannelImplBase::StatePtr(m_tones));
    m_loop.routeVoiceDeviceNamed(kVoiceName, m_isdn->getName());
    if (!openIsdn()) return 0;
    const long crn = offerInbound(qsim::dlg::Offer{.ani = "5551000", .dnis = "100", .detected = false});
    takeReports();
    return crn;
  }
  void request(const Impl::ImplEvent& event) { EXPECT_TRUE(m_isdn->processEvent(event)); }
  void accept() { request(Impl::AcceptCallEvent(static_cast<RingType>(0))); }
  void drop(std::optional<ConnectionFailureEnum> failure) {
    if (failure) request(Impl::DropCallEvent(ConnectionFailureType(*failure)));
    else request(Impl::DropCallEvent());
  }
  const ToneState& toneState() const { return *m_tones; }
  using DialogicChannelLineTest::runUntil;
  bool runUntil(ToneState::PlayingToneState inner) {
    return runUntil([&] { return state() == "TONE_GENERATION" && toneState().getPlayingToneState() == inner; });
  }
  // Until the channel moved from one state to the other (it may move on in
  // the same batch of events).
  bool runUntilMoved(const std::string& from, const std::string& to) {
    const std::string move = from + " --> " + to;
    const std::size_t before = logged(DEBUG, move);
    return runUntil([&] { return logged(DEBUG, move) > before; });
  }
  std::size_t plays() const { return calledSinceMark("play").size(); }
  // What the player's transmit slot (100) carries from now on, until the
  // test ends.
  std::shared_ptr<qsim::Capture> listenToPlayer() {
    auto capture = std::make_shared<qsim::Capture>();
    if (!qsim::Simulation::instance().bus().listen(kCaptureDevice, 100, capture)) return nullptr;
    m_capturing = true;
    return capture;
  }
  static std::size_t heardOf(const qsim::Capture& capture, uint8_t sample) {
    const std::vector<uint8_t> heard = capture.bytes();
    return static_cast<std::size_t>(std::count(heard.begin(), heard.end(), sample));
  }

  // B1-T1 open, its voice device's events to "player": the configuration
  // that names the line to a tone player.
  bool openPlayerLine(ParameterHashMap& line) {
    if (!makeIsdn(1, 1) || !openIsdn()) return false;
    m_loop.routeVoiceDeviceNamed(kVoiceName, "player");
    line.setIntParameter("Line Dev", static_cast<int>(m_isdn->getLineDev()));
    return true;
  }
  // Frames of 20 ms until a play's TDX_PLAY; 0 when none came in `bound`.
  int framesUntilPlayEnds(int bound) {
    for (int frame = 1; frame <= bound; ++frame) {
      qsim::Simulation::instance().clock().advance(20);
      bool ended = false;
      m_loop.runQueued([&](const DialogicBoardSpecificEvent& event) { ended |= event.getDialogicEvtType() == TDX_PLAY; });
      if (ended) return frame;
    }
    return 0;
  }

  static constexpr uint32_t kCaptureDevice = 0xCAFE;
  std::string m_toneDir;
  ToneState* m_tones = nullptr;
  bool m_capturing = false;
};

}  // namespace

TEST_F(DialogicISDNToneTest, EachRequestPicksItsTone) {
  const struct {
    std::optional<ConnectionFailureEnum> failure;  // none: an accept
    bool dropWithoutFailure;
    int tone;
  } cases[] = {
      {std::nullopt, false, 70},
      {BUSY_CONN_FAILURE, false, 72},
      {NO_RESOURCE_CONN_FAILURE, false, 73},
      {GLARE_CONN_FAILURE, false, 73},
      {CALL_PROGRESS_STOPPED_CONN_FAILURE, false, 73},
      {PSTN_PROTOCOL_CONN_FAILURE, false, 73},
      {SIT_NO_CIRCUIT_FOUND_CONN_FAILURE, false, 73},
      {SIT_REORDER_CONN_FAILURE, false, 73},
      {SIT_UNKNOWN_CONN_FAILURE, false, 73},
      {REJECT_CONN_FAILURE, false, 74},
      {SIT_VACANT_CIRCUIT_CONN_FAILURE, false, 74},
      {UNDEF_CONN_FAILURE, false, 74},
      {std::nullopt, true, 74},
  };
  ASSERT_TRUE(makeIsdn(1, 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tone);
    std::unique_ptr<Impl::ImplEvent> event;
    if (c.dropWithoutFailure) event = std::make_unique<Impl::DropCallEvent>();
    else if (c.failure) event = std::make_unique<Impl::DropCallEvent>(ConnectionFailureType(*c.failure));
    else event = std::make_unique<Impl::AcceptCallEvent>(static_cast<RingType>(0));
    EXPECT_EQ(m_isdn->getToneGenerationIdToPlay(*event), c.tone);
  }
  // A plain drop is an ordinary request of the PSTN layer, no fault.
  EXPECT_EQ(logged(ERROR, "Assertion failed"), 0u);
  EXPECT_EQ(m_isdn->getToneGenerationIdToPlay(Impl::ImplEvent(Impl::eBOARD_CHANNEL_ANSWER_CALL)), 74);
  EXPECT_EQ(logged(ERROR, "Assertion failed (false)"), 1u);
}

TEST_F(DialogicISDNToneTest, BankServesEachLawAndCopiesOutliveTheirSource) {
  const DialogicToneBank& bank = m_manager->getToneBank();
  const struct {
    unsigned id;
    Media::Format::Type format;
    const char* error;  // null: found
  } cases[] = {
      {70, Media::Format::pcmu, nullptr},
      {70, Media::Format::pcma, nullptr},
      {71, Media::Format::pcma, nullptr},
      {71, Media::Format::pcmu, "Can't find u-law tone 71"},
      {99, Media::Format::pcma, "Can't find a-law tone 99"},
      {70, Media::Format::G729, "Unknown tone encoding G729"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + Media::Format::getTypeString(c.format));
    const std::size_t before = c.error != nullptr ? logged(ERROR, c.error) : 0;
    std::unique_ptr<MediaTone> tone(bank.getTone(c.id, c.format));
    if (c.error != nullptr) {
      EXPECT_EQ(tone, nullptr);
      EXPECT_EQ(logged(ERROR, c.error), before + 1);
      continue;
    }
    auto* dialogicTone = dynamic_cast<DialogicMediaTone*>(tone.get());
    ASSERT_NE(dialogicTone, nullptr);
    ASSERT_EQ(dialogicTone->getLength(), kToneBytes);
    EXPECT_EQ(dialogicTone->getSamples()[0], static_cast<unsigned char>(c.id));
  }
  auto original = std::make_unique<DialogicToneBank>(bank);
  const DialogicToneBank copy(*original);
  original.reset();
  std::unique_ptr<MediaTone> kept(copy.getTone(72, Media::Format::pcmu));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(static_cast<DialogicMediaTone&>(*kept).getSamples()[kToneBytes - 1], 72);
}

TEST_F(DialogicISDNToneTest, PlayerPlaysEachLawOnItsVoiceDeviceAndStopsAsynchronously) {
  ParameterHashMap line;
  ASSERT_TRUE(openPlayerLine(line));
  DialogicCTBusTonePlayerFactory factory(m_manager);
  EXPECT_STREQ(factory.getTonePlayerProviderName(), kToneProvider);
  std::unique_ptr<CTBusTonePlayer> player(factory.getCTBusTonePlayer("call-7", line));
  ASSERT_NE(player, nullptr);
  unsigned long slot = 0;
  EXPECT_TRUE(player->getCTBusTimeslot(slot));
  EXPECT_EQ(slot, 100u);
  const struct {
    Media::Format::Type format;
    const char* mode;
  } cases[] = {{Media::Format::pcmu, "0xC100"}, {Media::Format::pcma, "0xC120"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    mark();
    ASSERT_TRUE(player->startPlayingTone(70, Media::Format(c.format, 8000, 1)));
    const auto played = calledSinceMark("play");
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].field("device"), kVoiceName);
    EXPECT_EQ(played[0].field("mode"), c.mode);
    bool stopped = true;
    EXPECT_TRUE(player->stopPlayingTone(stopped));
    EXPECT_FALSE(stopped);
    // The stop completes with the play's TDX_PLAY.
    EXPECT_GT(framesUntilPlayEnds(100), 0);
  }
  // A tone the bank lacks plays nothing.
  mark();
  EXPECT_FALSE(player->startPlayingTone(71, Media::Format(Media::Format::pcmu, 8000, 1)));
  EXPECT_EQ(logged(ERROR, "No tone registered for id: 71 with format: 0"), 1u);
  EXPECT_TRUE(calledSinceMark("play").empty());
  // The device goes back: a second player gets it again.
  player.reset();
  std::unique_ptr<CTBusTonePlayer> again(factory.getCTBusTonePlayer("call-8", line));
  EXPECT_NE(again, nullptr);
  // Only a configuration can name the line.
  EXPECT_EQ(factory.getCTBusTonePlayer("call-9", factory), nullptr);
}

TEST_F(DialogicISDNToneTest, PlayerKeepsSamplesAndDeviceWhileTheBoardStillReads) {
  ParameterHashMap line;
  ASSERT_TRUE(openPlayerLine(line));
  DialogicCTBusTonePlayerFactory factory(m_manager);
  const Media::Format ulaw(Media::Format::pcmu, 8000, 1);
  // What the player is asked while the long tone plays, after the board has
  // read its first chunk: the play runs on to its TDX_PLAY from what it was
  // started with (the address sanitizer watches the reads), and the voice
  // device stays with the player until then.
  const struct {
    const char* what;
    bool stop;
    bool replace;
    bool release;
    bool destroy;
  } cases[] = {
      // Its play stops and its samples wait for the device to be idle.
      {"the player goes", false, false, false, true},
      {"replacing start", false, true, false, false},
      {"stop then replacing start", true, true, false, false},
      {"stop then release", true, false, true, false},
      {"replacing start then release", false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CTBusTonePlayer> player(factory.getCTBusTonePlayer("call-7", line));
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->startPlayingTone(kLongToneId, ulaw));
    qsim::Simulation::instance().clock().advance(20);
    mark();
    if (c.stop) {
      bool stopped = true;
      EXPECT_TRUE(player->stopPlayingTone(stopped));
      EXPECT_FALSE(stopped);
    }
    // The device still plays: the new play is refused, the old one runs on.
    if (c.replace) EXPECT_FALSE(player->startPlayingTone(70, ulaw));
    unsigned long slot = 0;
    if (c.release) {
      player->releaseResource();
      EXPECT_TRUE(player->getCTBusTimeslot(slot));
    }
    if (c.destroy) {
      player.reset();
      const auto stops = calledSinceMark("dx_stopch");
      ASSERT_EQ(stops.size(), 1u);
      EXPECT_EQ(stops[0].field("mode"), "0x8000");
    }
    const int frames = framesUntilPlayEnds(200);
    EXPECT_GT(frames, 0);
    // Without a stop the whole tone plays: the samples stayed.
    if (!c.stop && !c.destroy) EXPECT_GT(frames, 90);
    if (player == nullptr) continue;
    if (c.release) {
      player->releaseResource();
      EXPECT_FALSE(player->getCTBusTimeslot(slot));
      continue;
    }
    // Once the device is idle the player plays again.
    ASSERT_TRUE(player->startPlayingTone(70, ulaw));
    EXPECT_GT(framesUntilPlayEnds(200), 0);
  }
}

// What the line's media asks of the manager: a half-duplex in-memory device.
ParameterHashMap halfDuplexMediaOf(const ParameterHashMap& line) {
  ParameterHashMap request;
  int lineDev = 0;
  EXPECT_TRUE(line.getIntParameter("Line Dev", lineDev));
  request.setIntParameter("Line Dev", lineDev);
  request.setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "half-duplex");
  return request;
}

// A player that goes while its tone plays stops the play and gives its
// device back, still playing: media gets it only once the play has ended,
// and then plays its prompt on it.
TEST_F(DialogicISDNToneTest, ADeviceThePlayerGaveBackPlayingIsLentOnlyOnceThePlayEnded) {
  ParameterHashMap line;
  ASSERT_TRUE(openPlayerLine(line));
  DialogicCTBusTonePlayerFactory factory(m_manager);
  std::unique_ptr<CTBusTonePlayer> player(factory.getCTBusTonePlayer("call-7", line));
  ASSERT_NE(player, nullptr);
  ASSERT_TRUE(player->startPlayingTone(kLongToneId, Media::Format(Media::Format::pcmu, 8000, 1)));
  qsim::Simulation::instance().clock().advance(20);
  player.reset();
  const ParameterHashMap request = halfDuplexMediaOf(line);
  MediaDeviceFactory::DeviceHandle media;
  EXPECT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, media), 2)
      << "the device still plays the player's tone";
  EXPECT_GT(framesUntilPlayEnds(200), 0);
  ASSERT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, media), 0);
  auto* inMemory = dynamic_cast<InMemoryMediaDevice*>(media.get());
  ASSERT_NE(inMemory, nullptr);
  EXPECT_TRUE(inMemory->startPlayback(InMemoryMediaDevice::AudioCallbackPtr(new PromptSource(800)), nullptr));
  EXPECT_EQ(logged(ERROR, "EDX_SIM_BUSY"), 0u);
  EXPECT_EQ(m_log->failedAssertions(), std::vector<std::string>());
  EXPECT_GT(framesUntilPlayEnds(200), 0);
  media = MediaDeviceFactory::DeviceHandle();
}

// The line hears a tone player that listens after media's pooled device
// was routed to it: that device's return leaves the line with the player.
TEST_F(DialogicISDNToneTest, TheLineKeepsHearingItsTonePlayerWhenMediasDeviceGoesBack) {
  ParameterHashMap line;
  ASSERT_TRUE(openPlayerLine(line));
  ASSERT_TRUE(m_manager->insertMediaDeviceInPool(flexibleDevice("dxxxB1C2", false)));
  m_loop.routeVoiceDeviceNamed("dxxxB1C2", "player");
  MediaDeviceFactory::DeviceHandle media;
  ASSERT_EQ(m_manager->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, halfDuplexMediaOf(line), media), 0);
  EXPECT_EQ(qsim::dlg::device("dtiB1T1").listening(), 100) << "the line hears media's device";
  DialogicTonePlayerHandle tones;
  ASSERT_EQ(m_manager->acquireTonePlayerDeviceForSignaling(static_cast<int>(m_isdn->getLineDev()),
                                                           m_isdn->getNetworkDeviceHandle(), "call-7", kToneProvider,
                                                           tones),
            0);
  ASSERT_TRUE(tones->startTone(70));
  EXPECT_EQ(qsim::dlg::device("dtiB1T1").listening(), 101) << "the line hears the tone player";
  media = MediaDeviceFactory::DeviceHandle();
  EXPECT_EQ(qsim::dlg::device("dtiB1T1").listening(), 101);
  EXPECT_EQ(qsim::dlg::device("dxxxB1C1").listening(), std::nullopt) << "media's device hears the line no more";
  bool completed = false;
  EXPECT_TRUE(tones->stopTone(completed));
  EXPECT_EQ(qsim::dlg::device("dtiB1T1").listening(), std::nullopt);
  EXPECT_GT(framesUntilPlayEnds(200), 0);
  tones->releaseResource();
  tones.reset();
}

TEST_F(DialogicISDNToneTest, RingbackRepeatsUntilAnswerThenTheCallIsAnswered) {
  const long crn = offerForTones();
  ASSERT_NE(crn, 0);
  mark();
  accept();
  ASSERT_EQ(state(), "TONE_GENERATION");
  EXPECT_EQ(toneState().getPlayingToneState(), ToneState::PLAY_RINGING_TONE);
  // The line listens to the player's slot, where the tone's samples go.
  EXPECT_EQ(qsim::dlg::device("dtiB1T1").listening(), std::optional<long>(100));
  const auto capture = listenToPlayer();
  ASSERT_NE(capture, nullptr);
  // Each end of the tone plays it again.
  ASSERT_TRUE(runUntil([&] { return plays() >= 3; }));
  for (const auto& entry : calledSinceMark("play")) EXPECT_EQ(entry.field("device"), kVoiceName);
  EXPECT_GE(heardOf(*capture, 70), 2 * kToneBytes);
  // The answer stays at the board: this test ends before CONNECTED.
  ASSERT_TRUE(qsim::dlg::holdCompletions("dtiB1T1", true));
  request(Impl::ImplEvent(Impl::eBOARD_CHANNEL_ANSWER_CALL));
  EXPECT_EQ(toneState().getPlayingToneState(), ToneState::WAIT_PLAY_RINGING_TONE_COMPLETION);
  // Requests wait while the move is pending, then reach the next state.
  request(Impl::ImplEvent(Impl::eBOARD_CHANNEL_ANSWER_CALL));
  ASSERT_TRUE(runUntilMoved("TONE_GENERATION", "ANSWERING_CALL"));
  EXPECT_EQ(toneState().getPlayingToneState(), ToneState::UNKNOWN_STATE);
  EXPECT_TRUE(m_isdn->getInBandToneSignalingDevice().isNull());
  EXPECT_FALSE(m_isdn->isInBandPlaybackActive());
  EXPECT_TRUE(m_isdn->getInBandProgressToneGenerationNeeded().valid());
  EXPECT_FALSE(m_isdn->getInBandProgressToneGenerationNeeded().getValue());
  ASSERT_TRUE(qsim::dlg::holdCompletions("dtiB1T1", false));
  endCall(crn);
  // The second answer waited for the move and reached the next state.
  EXPECT_EQ(logged(WARN, "unexpected event (eBOARD_IMPL eBOARD_CHANNEL_ANSWER_CALL) in state ANSWERING_CALL"), 1u);
}

TEST_F(DialogicISDNToneTest, BusyDropPlaysItsToneOnTheSamePlayerUntilTheCallerHangsUp) {
  const long crn = offerForTones();
  ASSERT_NE(crn, 0);
  accept();
  ASSERT_EQ(state(), "TONE_GENERATION");
  mark();
  drop(BUSY_CONN_FAILURE);
  EXPECT_EQ(toneState().getPlayingToneState(),
            ToneState::WAIT_PLAY_RINGING_TONE_COMPLETION_THEN_MOVE_TO_PLAY_CONN_FAILURE_TONE);
  const auto capture = listenToPlayer();
  ASSERT_NE(capture, nullptr);
  ASSERT_TRUE(runUntil(ToneState::PLAY_CONN_FAILURE_TONE));
  ASSERT_TRUE(runUntil([&] { return plays() >= 3; }));
  EXPECT_GE(heardOf(*capture, 72), kToneBytes);
  EXPECT_EQ(logged(DEBUG, "Successfully acquired a TonePlayerDevice"), 1u);
  EXPECT_EQ(state(), "TONE_GENERATION");
  ASSERT_TRUE(farEnd().hangup(16));
  ASSERT_TRUE(runUntilMoved("TONE_GENERATION", "DROPPING_CALL"));
  EXPECT_TRUE(m_isdn->getInBandToneSignalingDevice().isNull());
  EXPECT_FALSE(m_isdn->getConnectionFailureTone().valid());
}

TEST_F(DialogicISDNToneTest, RefusedCallPlaysItsFailureToneFromEntry) {
  ASSERT_NE(offerForTones(), 0);
  drop(NO_RESOURCE_CONN_FAILURE);
  ASSERT_EQ(state(), "TONE_GENERATION");
  EXPECT_EQ(toneState().getPlayingToneState(), ToneState::PLAY_CONN_FAILURE_TONE);
  // The PSTN layer's later drop is already the pending move.
  drop(NO_RESOURCE_CONN_FAILURE);
  EXPECT_EQ(state(), "TONE_GENERATION");
  ASSERT_TRUE(farEnd().hangup(16));
  ASSERT_TRUE(runUntilMoved("TONE_GENERATION", "DROPPING_CALL"));
}

TEST_F(DialogicISDNToneTest, CallerHangingUpDuringRingbackIsReportedBeforeTheStateChanges) {
  ASSERT_NE(offerForTones(), 0);
  accept();
  ASSERT_EQ(state(), "TONE_GENERATION");
  ASSERT_TRUE(farEnd().hangup(16));
  ASSERT_TRUE(runUntil(ToneState::WAIT_PLAY_RINGING_TONE_COMPLETION));
  EXPECT_EQ(takeReports(), std::vector<int>{PSTNEvent::eBOARD_CALL_DISCONNECTED});
  ASSERT_TRUE(runUntilMoved("TONE_GENERATION", "DISCONNECTED"));
}

TEST_F(DialogicISDNToneTest, EarlyMediaStopsRingbackAndStartsMedia) {
  ASSERT_NE(offerForTones(), 0);
  accept();
  request(Impl::ImplEvent(Impl::eBOARD_CHANNEL_SIGNAL_MEDIA));
  EXPECT_EQ(takeReports(), std::vector<int>{PSTNEvent::eMEDIA_START_CMD});
  EXPECT_EQ(m_isdn->getEarlyMediaMode(), PSTNEarlyMediaChannelImpl::STARTED);
  ASSERT_TRUE(runUntilMoved("TONE_GENERATION", "CALL_ACCEPTED"));
}

TEST_F(DialogicISDNToneTest, WithoutATonePlayerTheCallGoesOnWithoutTones) {
  const struct {
    bool refuse;
    const char* next;
  } cases[] = {{false, "CALL_ACCEPTED"}, {true, "DROPPING_CALL"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    const long crn = offerForTones();
    ASSERT_NE(crn, 0);
    // The only voice device is taken: the factory has no player to give.
    MediaDeviceHandle held;
    bool cas = false;
    ASSERT_EQ(m_manager->acquireSignalingDevice(m_isdn->getLineDev(), false, held, cas), 0);
    const std::size_t warned = logged(WARN, "No in band tone resource available. Can't play ringback tone");
    if (c.refuse) drop(BUSY_CONN_FAILURE);
    else accept();
    EXPECT_EQ(state(), c.next);
    EXPECT_EQ(logged(WARN, "No in band tone resource available. Can't play ringback tone"), warned + 1);
    EXPECT_FALSE(m_isdn->isInBandPlaybackActive());
    held.reset();
    endCall(crn);
  }
}

TEST_F(DialogicISDNToneTest, NewOfferAndUnexpectedRequestsWaitOrAreIgnored) {
  ASSERT_NE(offerForTones(), 0);
  accept();
  ASSERT_EQ(state(), "TONE_GENERATION");
  // An offer of another call waits in the queue for a later state.
  inject(GCEV_OFFERED, 0x7777);
  ASSERT_TRUE(runOne());
  EXPECT_EQ(logged(WARN, "Unprocessing event"), 1u);
  request(Impl::ImplEvent(Impl::eBOARD_CHANNEL_CLOSE));
  EXPECT_EQ(state(), "TONE_GENERATION");
  EXPECT_EQ(toneState().getPlayingToneState(), ToneState::PLAY_RINGING_TONE);
  EXPECT_GE(logged(WARN, "unexpected event"), 1u);
  EXPECT_EQ(logged(ERROR, "Assertion failed"), 0u);
  // The caller hangs up while the ringback stops for the drop: no failure
  // tone follows and the drop goes on.
  drop(BUSY_CONN_FAILURE);
  ASSERT_TRUE(farEnd().hangup(16));
  mark();
  ASSERT_TRUE(runUntilMoved("TONE_GENERATION", "DROPPING_CALL"));
  EXPECT_EQ(plays(), 0u);
}

}  // namespace Quorvel::Testing
