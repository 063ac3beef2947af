// The engine's CT-bus tone players, taken and used on a thread other than
// the engine's, as the PSTN side does: a tone of the tone bank heard byte
// for byte on the player's own slot, one bind for all its starts, the slot
// given back at its end; and a player that outlives its board does nothing.
// The Dialogic device manager finds the engine among the published tone
// player factories by its provider name and makes a simulated Dialogic line
// listen to the slot of the player it takes there.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CTBusTonePlayer>
#include <quorvel/CTBusTonePlayerFactory>
#include <quorvel/CountedObjPtr>
#include <quorvel/MediaFormat>
#include <quorvel/Object>
#include <quorvel/RegistrationSingleton>
#include <quorvel/TSReferenceCount>

#include "DialogicCTBusTonePlayerFactory.h"
#include "DialogicDeviceHandleDefs.h"
#include "DialogicDeviceManager.h"
#include "DialogicTonePlayer.h"
#include "KTTestSupport.h"
#include "TestBoard.h"
#include "dlgsim/control.h"
#include "dlgsim/dt.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"

using namespace KTTesting;
using Quorvel::Testing::LogCapture;

namespace {

class PlayerOwner : public Object {};

class KTTonePlayerTest : public KTRunningEngineTest {
protected:
  void SetUp() override {
    KTTest::SetUp();
    for (std::size_t i = 0; i < m_tone.size(); ++i) m_tone[i] = static_cast<std::uint8_t>((i * 5) % 0x7E + 1);
    std::ofstream(m_dir / "tones" / "tone_5_ulaw.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(m_tone.data()), static_cast<std::streamsize>(m_tone.size()));
    startEngine(boardSettings());
  }
  // Runs the work on a thread of its own, as the PSTN side's task does.
  template <class Work>
  static auto elsewhere(Work work) {
    return std::async(std::launch::async, work).get();
  }
  // The engine's free slots (of 10 to 12), found on a thread of the test's.
  std::vector<unsigned> freeSlotList() {
    std::vector<unsigned> taken;
    for (unsigned slot = 0; engine().acquireCTBusTimeSlot(slot);) taken.push_back(slot);
    for (const unsigned slot : taken) engine().releaseCTBusTimeSlot(slot);
    return taken;
  }
  unsigned freeSlots() { return static_cast<unsigned>(freeSlotList().size()); }

  // What the simulated Dialogic line B1-T1 hears over the next 200 ms.
  static std::vector<std::uint8_t> heardOnLine() {
    Quorvel::Testing::TempDir dir;
    EXPECT_EQ(setenv("QUORVEL_SIM_MEDIA_DIR", dir.path().c_str(), 1), 0);
    const qsim::Reply reply =
        qsim::Simulation::instance().commands().execute("dlg capture line=B1-T1 file=heard.raw ms=200");
    EXPECT_TRUE(reply.ok) << reply.text;
    tick(12);
    unsetenv("QUORVEL_SIM_MEDIA_DIR");
    std::ifstream file(dir.file("heard.raw"), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  bool holdsTheTone(const std::vector<std::uint8_t>& heard) const {
    return std::search(heard.begin(), heard.end(), m_tone.begin(), m_tone.end()) != heard.end();
  }

  std::vector<std::uint8_t> m_tone = std::vector<std::uint8_t>(480);   // 60 ms
  PlayerOwner m_owner;
};

// The engine as the SIP side publishes it for the PSTN side: the engine's
// players under the engine's provider name.
class PublishedEngine : public CTBusTonePlayerFactory {
public:
  explicit PublishedEngine(CTBusTonePlayerFactory& engine) : m_engine(engine) {}
  CTBusTonePlayer* getCTBusTonePlayer(const char* name, const Object& owner) override {
    return m_engine.getCTBusTonePlayer(name, owner);
  }
  const char* getTonePlayerProviderName() override { return m_engine.getTonePlayerProviderName(); }

private:
  CTBusTonePlayerFactory& m_engine;
};

// The published tone player factories, withdrawn when it goes.
class TonePlayerFactories {
public:
  TonePlayerFactories() = default;
  TonePlayerFactories(const TonePlayerFactories&) = delete;
  TonePlayerFactories& operator=(const TonePlayerFactories&) = delete;
  ~TonePlayerFactories() { RegistrationSingleton::deregister(CTBusTonePlayerFactory::szREGISTRATION_NAME); }
  void publish(CTBusTonePlayerFactory* factory) {
    RegistrationSingleton::registerInstance(CTBusTonePlayerFactory::szREGISTRATION_NAME, TSHandle<Object>(factory));
  }
};

const Media::Format s_ulaw(Media::Format::pcmu, 8000, 1);

}  // namespace

TEST_F(KTTonePlayerTest, APlayerFromAnotherThreadPlaysTheToneOnItsOwnSlotAndGivesTheSlotBack) {
  CTBusTonePlayerFactory& factory = engine();
  EXPECT_STREQ(factory.getTonePlayerProviderName(), "doduredov");
  const unsigned before = freeSlots();
  std::unique_ptr<CTBusTonePlayer> player(
      elsewhere([&] { return factory.getCTBusTonePlayer("call-t", m_owner); }));
  ASSERT_TRUE(player);
  unsigned long slot = 0;
  ASSERT_TRUE(player->getCTBusTimeslot(slot));
  EXPECT_EQ(freeSlots(), before - 1);
  const auto heard = qsim::Simulation::instance().bus().capture(static_cast<std::uint32_t>(slot));

  const LogCapture capture("quorvel.media.kt", DEBUG);
  std::uint64_t start = mark();
  EXPECT_TRUE(elsewhere([&] { return player->startPlayingTone(5, s_ulaw); }));
  tick(6);   // 120 ms: the 60 ms tone twice
  const std::vector<std::uint8_t> played = heard->bytes();
  std::vector<std::uint8_t> twice = m_tone;
  twice.insert(twice.end(), m_tone.begin(), m_tone.end());
  EXPECT_NE(std::search(played.begin(), played.end(), twice.begin(), twice.end()), played.end())
      << "tone 5 is not on the player's slot byte for byte";
  bool stopped = false;
  EXPECT_TRUE(elsewhere([&] { return player->stopPlayingTone(stopped); }));
  EXPECT_TRUE(stopped);
  // The second start plays on the bind of the first.
  EXPECT_TRUE(elsewhere([&] { return player->startPlayingTone(5, s_ulaw); }));
  EXPECT_TRUE(logged(capture, DEBUG, "Object already bound with media"));
  const auto binds = since(start, "KTApiTdmBind");
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(since(start, "KTApiMediaTonePlayerStart").size(), 2u);

  start = mark();
  elsewhere([&] { player.reset(); });
  EXPECT_EQ(since(start, "KTApiTdmUnbind").size(), 1u);
  EXPECT_EQ(since(start, "KTApiMediaClose").size(), 1u);
  EXPECT_EQ(freeSlots(), before);
}

TEST_F(KTTonePlayerTest, APlayerOfAClosedBoardDoesNothingAndGivesNothingBack) {
  std::unique_ptr<CTBusTonePlayer> player(
      elsewhere([&] { return engine().getCTBusTonePlayer("call-t", m_owner); }));
  ASSERT_TRUE(player);
  ASSERT_TRUE(player->startPlayingTone(5, s_ulaw));
  EXPECT_TRUE(m_engine.stop());
  ASSERT_TRUE(m_waiter.waitFor(Task::STOPPED_STATE));
  ASSERT_TRUE(m_engine.waitUntilDone());
  const LogCapture capture("quorvel.media.kt", DEBUG);
  const std::uint64_t start = mark();
  bool stopped = false;
  EXPECT_FALSE(player->stopPlayingTone(stopped));
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(player->startPlayingTone(5, s_ulaw));
  player.reset();
  std::vector<std::string> calls;
  for (const qsim::JournalEntry& entry : qsim::kt::journal().latest(10000))
    if (entry.sequence > start && entry.function.rfind("KTApi", 0) == 0) calls.push_back(entry.function);
  EXPECT_TRUE(calls.empty()) << calls.front();
  EXPECT_TRUE(logged(capture, ERROR, "The Doduredov board of this tone player was closed: stop of a tone not done"));
  EXPECT_EQ(engine().getCTBusTonePlayer("call-u", m_owner), nullptr);
  EXPECT_TRUE(logged(capture, ERROR, "Doduredov media engine is not in running state. Cannot provide a CT bus tone "
                                     "player (State = STOPPED)."));
  // Started again, the engine hands out its whole range: the player gave back nothing twice.
  ASSERT_TRUE(m_engine.start());
  ASSERT_TRUE(m_waiter.waitFor(Task::RUNNING_STATE, 2));
  EXPECT_EQ(freeSlots(), 3u);
}

TEST_F(KTTonePlayerTest, NoPlayerWithoutASlot) {
  std::vector<std::unique_ptr<CTBusTonePlayer>> players;
  for (int i = 0; i < 3; ++i) players.emplace_back(engine().getCTBusTonePlayer("call-t", m_owner));
  for (const auto& player : players) ASSERT_TRUE(player);
  const LogCapture capture("quorvel.media.kt", DEBUG);
  EXPECT_EQ(engine().getCTBusTonePlayer("call-t", m_owner), nullptr);
  EXPECT_TRUE(logged(capture, ERROR, "No ct bus timeslot available for tone player"));
  players.clear();
  EXPECT_EQ(freeSlots(), 3u);
}

TEST_F(KTTonePlayerTest, ASimulatedDialogicLineListeningOnThePlayersSlotHearsTheToneByteForByte) {
  std::unique_ptr<CTBusTonePlayer> player(
      elsewhere([&] { return engine().getCTBusTonePlayer("call-d", m_owner); }));
  ASSERT_TRUE(player);
  unsigned long slot = 0;
  ASSERT_TRUE(player->getCTBusTimeslot(slot));
  const int line = dt_open("dtiB1T1", 0);
  ASSERT_GT(line, 0);
  long listened = static_cast<long>(slot);
  SC_TSINFO listen{1, &listened};
  ASSERT_EQ(dt_listen(line, &listen), 0);
  EXPECT_TRUE(elsewhere([&] { return player->startPlayingTone(5, s_ulaw); }));
  tick(1);
  EXPECT_TRUE(holdsTheTone(heardOnLine())) << "the line did not hear tone 5 byte for byte";
  EXPECT_EQ(dt_unlisten(line), 0);
  EXPECT_EQ(dt_close(line), 0);
  const unsigned before = freeSlots();
  elsewhere([&] { player.reset(); });
  EXPECT_EQ(freeSlots(), before + 1);
}

TEST_F(KTTonePlayerTest, TheDialogicDeviceManagerTakesTheEnginesPlayerWhoseLineHearsTheToneByteForByte) {
  Quorvel::Testing::TestBoardNetIf netIf(Quorvel::Testing::TestBoardNetIf::configuration());
  const CountedObjPtr<DialogicDeviceManager, TSReferenceCount> manager(new DialogicDeviceManager(netIf));
  TonePlayerFactories factories;
  // The Dialogic board's own factory and the engine, both published.
  factories.publish(new DialogicCTBusTonePlayerFactory(manager));
  factories.publish(new PublishedEngine(m_engine));
  const int line = dt_open("dtiB1T1", 0);
  ASSERT_GT(line, 0);
  const unsigned before = freeSlots();

  DialogicTonePlayerHandle player;
  ASSERT_EQ(elsewhere([&] {
              return manager->acquireTonePlayerDeviceForSignaling(1, line, "call-d", "doduredov", player);
            }),
            DialogicDeviceManager::ACQUIRE_SUCCESS);
  ASSERT_FALSE(player.isNull());
  EXPECT_EQ(freeSlots(), before - 1);
  const std::uint64_t start = mark();
  EXPECT_TRUE(elsewhere([&] { return player->startTone(5); }));
  // The line listens to the slot of the engine's that the player holds,
  // where the engine plays the tone.
  const std::optional<long> listened = qsim::dlg::device("dtiB1T1").listening();
  ASSERT_TRUE(listened.has_value());
  EXPECT_GE(*listened, 10);
  EXPECT_LE(*listened, 12);
  const std::vector<unsigned> freeNow = freeSlotList();
  EXPECT_EQ(std::count(freeNow.begin(), freeNow.end(), static_cast<unsigned>(*listened)), 0);
  EXPECT_EQ(since(start, "KTApiTdmBind").size(), 1u);
  EXPECT_EQ(since(start, "KTApiMediaTonePlayerStart").size(), 1u);
  tick(1);
  EXPECT_TRUE(holdsTheTone(heardOnLine())) << "the line did not hear tone 5 byte for byte";

  bool synchronous = false;
  EXPECT_TRUE(elsewhere([&] { return player->stopTone(synchronous); }));
  EXPECT_TRUE(synchronous);
  EXPECT_FALSE(qsim::dlg::device("dtiB1T1").listening().has_value());
  elsewhere([&] { player.reset(); });
  EXPECT_EQ(freeSlots(), before);
  EXPECT_EQ(dt_close(line), 0);
  EXPECT_TRUE(manager->close());
}
