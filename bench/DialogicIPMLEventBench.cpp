// The IP media engine: device events from the board to the endpoint machine
// that holds the device, through the event thread (its SRL wait, the device
// manager's dispatch, the post to the engine's queue) and the engine's
// thread, in bursts of 64 events on one lent device; and the set-up of an
// endpoint, from its creation to IDLE, on a board that completes at once.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <dlgsim/control.h>
#include <dlgsim/ipm.h>
#include <dlgsim/srl.h>

#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/ParameterHashMap>
#include <quorvel/ParameterInfoDB>

#include "DialogicIPMLMediaEngine.h"
#include "quorvel-testing/CapturingAppender.h"

namespace {

using namespace Quorvel;
using namespace Quorvel::Dialogic;
using Quorvel::Testing::LogCapture;

class BenchCallback : public MediaEngineEndpointCallback {
public:
  bool setCapacity(MediaEndpoint::Direction, MediaEndpointCapacity* capacity) override {
    delete capacity;
    return true;
  }
  bool getCapacityFailure(MediaEndpoint::Direction) override { return true; }
  bool configureStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool startStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool stopStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool notifyEvent(MediaNotificationEvent*) override { return true; }
  bool sendPeerData(MediaEndpoint::Direction, MediaPeerData* peerData) override {
    delete peerData;
    return true;
  }
};

// A started engine over one IP media channel; false when it did not start.
bool startEngine(IPMLMediaEngine& engine, benchmark::State& state) {
  qsim::dlg::reset();
  qsim::dlg::Inventory inventory;
  std::string error;
  qsim::dlg::parseInventory("board dm3 DM3 SIM\nipm channels=1 slot=600\n", inventory, error);
  qsim::dlg::configure(inventory);
  auto* map = new ParameterHashMap;
  ParameterInfoDB::getInstance().addDefaultsToConfig(*map);
  if (!engine.configure(TSHandle<ROConfiguration>(map)) || !engine.start()) {
    state.SkipWithError("the engine did not start");
    return false;
  }
  while (engine.getTaskState() != Task::RUNNING_STATE) std::this_thread::yield();
  return true;
}

void stopEngine(IPMLMediaEngine& engine) {
  engine.stop();
  engine.waitUntilDone();
  qsim::dlg::reset();
}

void BM_DeviceEventsToTheEndpointMachine(benchmark::State& state) {
  constexpr int kBurst = 64;
  // Where the device's handle and the machine's receipt of each event show.
  LogCapture lent("quorvel.pstn.dialogic.IPML.deviceManager", DEBUG);
  LogCapture received("quorvel.pstn.dialogic.IPML.eptSM", WARN);
  IPMLMediaEngine engine;
  if (!startEngine(engine, state)) return;
  std::unique_ptr<MediaEngineEndpointNoT> endpoint(engine.newEngineEndpoint("call", 0, new BenchCallback, nullptr, "b"));
  const std::string prefix = "Acquired IPML device with handle ";
  if (!lent.waitForCount(DEBUG, prefix, 1)) {
    state.SkipWithError("no device was lent");
    return;
  }
  int handle = -1;
  for (const std::string& message : lent.messages(DEBUG)) {
    if (message.rfind(prefix, 0) == 0) handle = std::stoi(message.substr(prefix.size()));
  }
  for (auto _ : state) {
    received.clear();
    for (int i = 0; i < kBurst; ++i) sr_putevt(handle, IPMEV_STOPPED, 0, nullptr, 0);
    if (!received.waitForCount(WARN, "unexpected event (IPMEV_STOPPED", kBurst)) {
      state.SkipWithError("events were lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  endpoint.reset();
  stopEngine(engine);
}
BENCHMARK(BM_DeviceEventsToTheEndpointMachine)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Says when a stop request was answered: a stop made at once waits for
// IDLE, which answers it.
class SetUpCallback : public BenchCallback {
public:
  struct Answers {
    std::mutex mutex;
    std::condition_variable answered;
    unsigned count = 0;
  };
  explicit SetUpCallback(Answers& answers) : m_answers(answers) {}
  bool stopStatus(MediaEndpoint::Direction, EptOpStatus) override {
    const std::lock_guard<std::mutex> lock(m_answers.mutex);
    ++m_answers.count;
    m_answers.answered.notify_all();
    return true;
  }

private:
  Answers& m_answers;
};

// From the creation of the endpoint to IDLE: a device lent, its receive
// slot sent to the peer, its QoS thresholds set and (for the first
// endpoint on the device) its events enabled. The endpoint's end is not
// timed; the device it gives back serves the next.
void BM_EndpointSetUpToIdle(benchmark::State& state) {
  IPMLMediaEngine engine;
  if (!startEngine(engine, state)) return;
  SetUpCallback::Answers answers;
  for (auto _ : state) {
    std::unique_ptr<MediaEngineEndpointNoT> endpoint(
        engine.newEngineEndpoint("call", 0, new SetUpCallback(answers), nullptr, "b"));
    endpoint->stop(MediaEndpoint::RX_DIRECTION);
    std::unique_lock<std::mutex> lock(answers.mutex);
    if (!answers.answered.wait_for(lock, std::chrono::seconds(30), [&] { return answers.count > 0; })) {
      state.SkipWithError("the endpoint never reached IDLE");
      break;
    }
    answers.count = 0;
    lock.unlock();
    state.PauseTiming();
    endpoint.reset();
    state.ResumeTiming();
  }
  stopEngine(engine);
}
BENCHMARK(BM_EndpointSetUpToIdle)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
