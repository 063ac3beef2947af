// The PSTN media engine over the board plug-in's device manager on the
// simulated board: what an endpoint of a line plays from memory is what the
// line's far end hears.
#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/dt.h>
#include <dlgsim/dx.h>
#include <dlgsim/gc.h>
#include <dlgsim/srl.h>
#include <simmedia/Bus.h>
#include <simmedia/Simulation.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quorvel-testing/CapturingAppender.h>

#include "DialogicDeviceManager.h"
#include "DialogicDeviceManagerTestSupport.h"
#include "DialogicTestChannel.h"
#include "PSTNMediaTestSupport.h"

namespace Quorvel {
namespace {

// Before anything makes the simulation: a manual clock.
const bool kEngineSimEnvironment = [] {
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  return true;
}();

using PSTNMediaTesting::Journal;
using PSTNMediaTesting::PeerDataShelf;
using PSTNMediaTesting::RecordingCallback;
using PSTNMediaTesting::RecordingStatus;
using Testing::FakeGCChannel;
using Testing::flexibleDevice;

constexpr int kLineDev = 9;

// A prompt of distinct bytes, none of them silence, handed to the board in
// the chunks it asks for.
class Prompt : public InMemoryAudioCallback {
public:
  explicit Prompt(std::size_t size) {
    bytes.resize(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(1 + (i * 7) % 250);
  }
  Media::Format::Type getPlaybackFormat() const override { return Media::Format::pcmu; }
  Media::Format::Type getRecordFormat() const override { return Media::Format::pcmu; }
  int read(char* buffer, unsigned count) override {
    const std::size_t n = std::min<std::size_t>(count, bytes.size() - m_served);
    std::memcpy(buffer, bytes.data() + m_served, n);
    m_served += n;
    return static_cast<int>(n);
  }
  int write(const char*, unsigned count) override { return static_cast<int>(count); }

  std::vector<std::uint8_t> bytes;

private:
  std::size_t m_served = 0;
};

// A span whose dtiB1T1 is line 9, a pooled half-duplex voice device, and the
// PSTN media engine started over the device manager.
class DialogicPSTNMediaEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(kEngineSimEnvironment);
    qsim::dlg::reset();
    ASSERT_EQ(gc_Start(nullptr), 0);
    m_bStarted = true;
    qsim::dlg::Inventory inventory;
    std::string error;
    ASSERT_TRUE(qsim::dlg::parseInventory("board dm3 DM3 SIM\nspan isdn e1 slot=0\nvoice slot=100 csp=0\n", inventory,
                                          error))
        << error;
    ASSERT_TRUE(qsim::dlg::configure(inventory));
    m_network = dt_open("dtiB1T1", 0);
    ASSERT_GT(m_network, 0);

    m_manager = ManagerPtr(new DialogicDeviceManager(Testing::idleNetIf()));
    auto* config = new ParameterHashMap;
    config->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "half-duplex");
    config->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "doduredov");
    ASSERT_TRUE(m_manager->configure(TSHandle<ROConfiguration>(config)));
    ASSERT_TRUE(m_manager->insertMediaDeviceInPool(flexibleDevice("dxxxB1C2", false)));
    ASSERT_TRUE(m_manager->notifyChannelOpen(
        FakeGCChannel("B1-T1", kLineDev, Dialogic::DM3, PSTN::ISDN_SIGNALING, 0, m_network)));

    m_engine = std::make_unique<PSTNMediaEngine>();
    ASSERT_TRUE(m_engine->configure(TSHandle<ROConfiguration>(new ParameterHashMap)));
    m_engine->setMediaDeviceFactory(CountedObjPtr<MediaDeviceFactory, TSReferenceCount>(m_manager));
    ASSERT_TRUE(m_engine->start());
    PSTNMediaTesting::runOn(m_engine->getImpl(), [] {});
  }

  void TearDown() override {
    if (m_engine) {
      m_engine->stop();
      m_engine->waitUntilDone();
      m_engine.reset();
    }
    if (!m_manager.isNull()) {
      EXPECT_TRUE(m_manager->notifyChannelClose(kLineDev, "B1-T1"));
      EXPECT_TRUE(m_manager->close());
      m_manager = ManagerPtr();
    }
    if (m_network > 0) dt_close(m_network);
    if (m_bStarted) gc_Stop();
    qsim::dlg::reset();
  }

  // Hands the board's pending events to the manager as the board thread
  // does; the terminations of the plays among them.
  std::vector<long> pumpPlayEnds() {
    std::vector<long> ends;
    METAEVENT event{};
    while (sr_waitevt(0) != -1) {
      if (gc_GetMetaEvent(&event) != 0) break;
      if (event.evttype == TDX_PLAY) ends.push_back(ATDX_TERMMSK(static_cast<int>(event.evtdev)));
      Testing::handOnVoiceEvent(*m_manager, event);
    }
    return ends;
  }

  using ManagerPtr = CountedObjPtr<DialogicDeviceManager, TSReferenceCount>;
  bool m_bStarted = false;
  int m_network = 0;
  ManagerPtr m_manager;
  std::unique_ptr<PSTNMediaEngine> m_engine;
};

// The endpoint of line 9 is configured, its in-memory device takes the
// prompt, and the endpoint's start plays it on a device of the pool routed
// to the line: the far end hears every byte of it, in order, and the board
// ends the play by itself at the end of the data.
TEST_F(DialogicPSTNMediaEngineTest, APromptPlayedOnAnEndpointReachesTheFarEndByteForByte) {
  Testing::LogCapture log("quorvel", DEBUG);
  auto journal = std::make_shared<Journal>();
  auto shelf = std::make_shared<PeerDataShelf>();
  std::unique_ptr<MediaEngineEndpointNoT> endpoint(m_engine->getImpl().newEngineEndpoint(
      "call-1", 0, new RecordingCallback(journal, "line", shelf), nullptr, "line"));
  auto* config = new MediaEndpointConfig;
  config->setIntParameter("Line Dev", kLineDev);
  ASSERT_TRUE(endpoint->configure(MediaEndpoint::TX_DIRECTION, config));
  ASSERT_TRUE(journal->waitFor("line configureStatus TX_DIRECTION EPT_OP_OK"));
  ASSERT_EQ(journal->count("line sendPeerData TX_DIRECTION in-memory call-1/0"), 1u);

  std::unique_ptr<InMemoryMediaDevice> driver(shelf->at(0)->getInMemoryMediaDevice());
  ASSERT_NE(driver, nullptr);
  auto* prompt = new Prompt(16000);
  const std::vector<std::uint8_t> expected = prompt->bytes;
  ASSERT_TRUE(driver->startPlayback(InMemoryMediaDevice::AudioCallbackPtr(prompt), new RecordingStatus(journal, "play")));
  ASSERT_TRUE(journal->waitFor("play opSuccess"));
  EXPECT_EQ(qsim::dlg::device("dtiB1T1").listening(), std::nullopt) << "nothing is played before the start";

  ASSERT_TRUE(endpoint->start(MediaEndpoint::TX_DIRECTION, MediaCallData()));
  ASSERT_TRUE(journal->waitFor("line startStatus TX_DIRECTION EPT_OP_OK"));
  const std::optional<long> heardSlot = qsim::dlg::device("dtiB1T1").listening();
  ASSERT_EQ(heardSlot, 101) << "the line hears the pooled voice device";
  // The clock has not moved since the play started: the capture hears it all.
  const std::shared_ptr<qsim::Capture> farEnd =
      qsim::Simulation::instance().bus().capture(static_cast<std::uint32_t>(*heardSlot));
  // Two seconds of 8 kHz samples, and some.
  qsim::Simulation::instance().clock().advance(2500);
  const std::vector<std::uint8_t> heard = farEnd->bytes();
  const auto found = std::search(heard.begin(), heard.end(), expected.begin(), expected.end());
  ASSERT_NE(found, heard.end()) << "the far end heard " << heard.size() << " bytes without the whole prompt";
  const std::uint8_t silence = qsim::silenceByte(qsim::Simulation::instance().bus().encoding());
  EXPECT_TRUE(std::all_of(heard.begin(), found, [&](std::uint8_t byte) { return byte == silence; }))
      << "only silence before the prompt";

  const std::vector<long> ends = pumpPlayEnds();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0] & TM_EOD, TM_EOD);
  EXPECT_EQ(log.failedAssertions(), std::vector<std::string>());
  // The board ended the play by itself; the endpoint goes with its call.
  endpoint.reset();
}

}  // namespace
}  // namespace Quorvel
