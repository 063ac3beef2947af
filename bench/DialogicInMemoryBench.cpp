// An in-memory media device acquired for a line and released again, as the
// PSTN media engine does for every prompt: the request check, a pooled voice
// device taken by name order, its CT-bus routing to the line, the media table
// entry, then the release that files the device back into the pool. With 120
// and 480 pooled voice devices, from one thread and from four (each its own
// line).
#include <benchmark/benchmark.h>

#include <dlgsim/control.h>
#include <dlgsim/dt.h>
#include <dlgsim/gc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <quorvel/Logger>
#include <quorvel/ParameterHashMap>

#include "DialogicDeviceManager.h"
#include "DialogicDeviceManagerTestSupport.h"
#include "DialogicTestChannel.h"

namespace {

using namespace Quorvel;

constexpr int kLines = 4;
constexpr int kFirstLine = 9;

// One board with an E1 span for the lines and the voice boards of the pool
// (four devices each), and a manager whose pool holds them all.
class InMemoryBoard {
public:
  explicit InMemoryBoard(long devices) : m_devices(devices) {
    setenv("QUORVEL_SIM_CLOCK", "manual", 0);
    qsim::dlg::reset();
    qsim::dlg::Inventory inventory;
    std::string error;
    // The inventory takes at most 64 voice boards a line.
    std::string text = "board dm3 DM3 SIM\nspan isdn e1 slot=0\n";
    for (long first = 0; first < devices / 4; first += 60)
      text += "voice boards=" + std::to_string(std::min(60L, devices / 4 - first)) +
              " slot=" + std::to_string(100 + 4 * first) + " csp=0\n";
    m_ok = qsim::dlg::parseInventory(text, inventory, error) && qsim::dlg::configure(inventory) &&
           gc_Start(nullptr) == 0;
    if (!m_ok) return;
    m_manager = std::make_unique<DialogicDeviceManager>(Testing::idleNetIf());
    auto* config = new ParameterHashMap;
    config->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "half-duplex");
    config->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "doduredov");
    m_ok = m_manager->configure(TSHandle<ROConfiguration>(config));
    for (long board = 1; m_ok && board <= devices / 4; ++board)
      for (int channel = 1; m_ok && channel <= 4; ++channel)
        m_ok = m_manager->insertMediaDeviceInPool(Testing::flexibleDevice(
            "dxxxB" + std::to_string(board) + "C" + std::to_string(channel), false));
    for (int line = 0; m_ok && line < kLines; ++line) {
      const int network = dt_open(("dtiB1T" + std::to_string(line + 1)).c_str(), 0);
      m_networks.push_back(network);
      const std::string name = "B1-T" + std::to_string(line + 1);
      m_ok = network > 0 && m_manager->notifyChannelOpen(Testing::FakeGCChannel(
                                name, kFirstLine + line, Dialogic::DM3, PSTN::ISDN_SIGNALING, line, network));
    }
  }
  ~InMemoryBoard() {
    for (int line = 0; m_manager && line < static_cast<int>(m_networks.size()); ++line)
      m_manager->notifyChannelClose(kFirstLine + line, ("B1-T" + std::to_string(line + 1)).c_str());
    if (m_manager) m_manager->close();
    m_manager.reset();
    for (int network : m_networks)
      if (network > 0) dt_close(network);
    gc_Stop();
    qsim::dlg::reset();
  }
  InMemoryBoard(const InMemoryBoard&) = delete;
  InMemoryBoard& operator=(const InMemoryBoard&) = delete;

  bool ok() const { return m_ok; }
  long devices() const { return m_devices; }
  DialogicDeviceManager& manager() { return *m_manager; }

private:
  long m_devices;
  bool m_ok = false;
  std::unique_ptr<DialogicDeviceManager> m_manager;
  std::vector<int> m_networks;
};

// The board of the running benchmark, made by whichever of its threads
// comes first.
std::mutex g_boardMutex;
std::unique_ptr<InMemoryBoard> g_board;

InMemoryBoard& boardFor(long devices) {
  std::lock_guard<std::mutex> guard(g_boardMutex);
  if (!g_board || g_board->devices() != devices) {
    g_board.reset();
    g_board = std::make_unique<InMemoryBoard>(devices);
  }
  return *g_board;
}

void inMemoryAcquireRelease(benchmark::State& state) {
  // The cost of the acquisition, not of writing the debug lines.
  Logger("quorvel").setLogLevel(WARN);
  // Once every thread has left the loop the board goes, before the
  // simulation's own statics do.
  struct Teardown {
    bool last;
    ~Teardown() {
      if (!last) return;
      std::lock_guard<std::mutex> guard(g_boardMutex);
      g_board.reset();
    }
  } teardown{state.thread_index() == 0};
  InMemoryBoard& board = boardFor(state.range(0));
  if (!board.ok()) {
    state.SkipWithError("the simulated board could not be set up");
    return;
  }
  ParameterHashMap request;
  request.setIntParameter("Line Dev", kFirstLine + state.thread_index());
  MediaDeviceFactory& factory = board.manager();
  for (auto _ : state) {
    MediaDeviceFactory::DeviceHandle device;
    if (factory.acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, request, device) != 0) {
      state.SkipWithError("acquisition refused");
      break;
    }
    benchmark::DoNotOptimize(device.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(inMemoryAcquireRelease)->Arg(120)->Arg(480)->ArgName("voiceDevices")->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
