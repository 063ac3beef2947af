// The KeyTrunk engine's endpoint set-up, which every SIP call pays: from
// the media framework's getEndpoint, through the media task and the
// engine's task, to the capacity answer of the receive direction; the
// release of the endpoint is queued behind it. And the media set-up of a
// send-receive endpoint on the simulated board: the RTP connection, the
// binds of both directions and their start.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include <quorvel/Logger>
#include <quorvel/ParameterHashMap>
#include <quorvel/ParameterInfoDB>
#include <quorvel/SndRecvEndpointSpec>
#include <quorvel/TSHandle>
#include <quorvel/TaskStateObserver>

#include <quorvel/CTBusPeerData>

#include "KTEndpoint.h"
#include "KTMediaEngine.h"
#include "KTMediaEngineImpl.h"
#include "KTProxyEvents.h"
#include "MediaTestSupport.h"
#include "RtpMediaConfig.h"
#include "quorvel-testing/LoopbackPort.h"
#include "MediaTaskTestSupport.h"

namespace {

using namespace Quorvel;

// Keeps the latest state a task reported, so that another thread can block until a given one is
// reached. Earlier states are overwritten: a state the task has already left can no longer be
// waited for.
class Running : public TaskStateObserver {
public:
  void newTaskState(const char*, Task::State state) override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
    m_changed.notify_all();
  }
  // The predicate reads the stored state, so a change reported before the call is not lost and
  // spurious wake-ups do no harm. Returns false when the state has not come within 30 seconds.
  bool waitFor(Task::State state) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_state == state; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Until the first report a wait for STOPPED_STATE therefore succeeds at once, which keeps ~Bench
  // from hanging on an engine that never started.
  Task::State m_state = Task::STOPPED_STATE;
};

// An engine over a tone directory of its own: with its board calls
// disabled, or on the simulated board at a loopback address.
class Bench {
public:
  // An empty address disables the board calls and configures a placeholder address; any other
  // enables them and is used as the board's own. A failure does not throw but leaves m_bReady
  // false, which callers check before using the engine.
  explicit Bench(const std::string& boardAddress = {})
      : m_dir(std::filesystem::temp_directory_path() / ("kt-endpoint-bench-" + std::to_string(::getpid()))) {
    Logger("quorvel").setLogLevel(WARN);
    // The directory, the tone file and the image must exist before configure() below, as the
    // configuration refers to them by path. The process id in the directory's name keeps
    // concurrent runs apart.
    std::filesystem::create_directories(m_dir);
    std::ofstream(m_dir / "tone_1_ulaw.raw", std::ios::binary) << std::string(1000, '\x7f');
    std::ofstream(m_dir / "image.bin", std::ios::binary) << std::string(64, '\x7f');
    auto* config = new ParameterHashMap;
    // The handle takes the object over at once; the raw pointer is kept only because the settings
    // below need the writable type.
    const TSHandle<ROConfiguration> handle(config);
    // Defaults go in first so that the settings below override them; in the other order they could
    // replace the values of the bench.
    ParameterInfoDB::getInstance().addDefaultsToConfig(*config);
    config->setParameter("quorvel.media.defaultCtBusAudioFormat", std::string("ulaw"));
    config->setParameter("quorvel.media.kt.disableKtApiCall", boardAddress.empty());
    config->setParameter("quorvel.media.kt.dhcp", false);
    config->setParameter("quorvel.media.kt.ipAddress", boardAddress.empty() ? std::string("192.0.2.50") : boardAddress);
    config->setParameter("quorvel.registry.ktMediaFile", (m_dir / "image.bin").string());
    config->setParameter("quorvel.media.kt.netmask", std::string("255.255.255.0"));
    config->setParameter("quorvel.media.kt.defaultIPGateway", std::string("192.0.2.1"));
    config->setParameter("quorvel.media.kt.ctBusTimeSlots", std::string("10-41"));
    config->setParameter("quorvel.media.audioToneDirectory", m_dir.string());
    Task::State current;
    m_config = handle;
    // The observer is registered before start(), so the change to RUNNING_STATE cannot be missed.
    // The chain stops at the first step that fails, and no later step is tried.
    m_bReady = m_engine.configure(handle) && m_engine.addTaskStateObserver(&m_running, current) && m_engine.start() &&
               m_running.waitFor(Task::RUNNING_STATE);
  }
  ~Bench() {
    // The order matters: the engine is asked to stop, its state and then its task are waited for,
    // and only then is the directory it was configured with removed.
    m_engine.stop();
    m_running.waitFor(Task::STOPPED_STATE);
    m_engine.waitUntilDone();
    std::filesystem::remove_all(m_dir);
  }

  std::filesystem::path m_dir;
  TSHandle<ROConfiguration> m_config;
  KTMediaEngine m_engine;
  // Declared after m_engine and so destroyed before it, while the engine has been given its
  // address: the task must have ended by the time the destructor's body returns.
  Running m_running;
  bool m_bReady = false;
};

void BM_EndpointSetUpToCapacity(benchmark::State& state) {
  Bench bench;
  if (!bench.m_bReady) {
    state.SkipWithError("the engine did not start");
    return;
  }
  long call = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const std::string callId = "call-" + std::to_string(++call);
    // Each call gets a record of its own, so a late answer to an earlier call cannot satisfy this
    // wait. Shared ownership lets the callback go on using it after the iteration has ended.
    auto record = std::make_shared<MediaTaskTesting::SyncRecord>();
    std::unique_ptr<MediaEndpoint> endpoint(bench.m_engine.getEndpoint(
        new MediaTaskTesting::SyncCallback(record), callId.c_str(), "ept0", new SndRecvEndpointSpec));
    // Evaluated left to right: a missing endpoint or a refused request ends the run without
    // waiting for an answer that would not come.
    if (!endpoint || !endpoint->getCapacity(MediaEndpoint::RX_DIRECTION) ||
        !record->waitFor("setCapacity RX_DIRECTION")) {
      state.SkipWithError("the capacity did not come");
      return;
    }
    // The time is taken before the endpoint goes out of scope, so its release is not part of the
    // figure.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  state.SetItemsProcessed(state.iterations());
}
// Manual time makes the benchmark use the seconds given to SetIterationTime rather than its own
// timer.
BENCHMARK(BM_EndpointSetUpToCapacity)->UseManualTime()->Unit(benchmark::kMicrosecond);

RtpMediaConfig rtpConfig(const char* address, unsigned port) {
  RtpMediaConfig config;
  config.setIPv4(address);
  config.setUdpPort(port);
  return config;
}

// Copies the settings into a new MediaEndpointConfig, which the event carries to the endpoint. The
// result is the endpoint's own answer to the event, so a refusal shows up in the caller's chain.
bool configure(KTEndpoint& endpoint, MediaEndpoint::Direction direction, const RtpMediaConfig& config) {
  auto* out = new MediaEndpointConfig;
  config.copyInto(*out);
  return endpoint.processEvent(KTConfigureEvent(KTEventType::eCONFIGURE, direction, out, 1));
}

// Receive, then transmit to the started peer's slot; each
// endpoint is killed (untimed) before the next.
void BM_SendReceiveMediaSetUp(benchmark::State& state) {
  const std::string address = Testing::freeLoopbackAddress();
  Bench bench(address);
  if (!bench.m_bReady) {
    state.SkipWithError("the engine did not start");
    return;
  }
  KTMediaEngineImpl& engine = bench.m_engine.getImpl();
  auto record = std::make_shared<MediaTesting::CallbackRecord>();
  // Endpoint 0 of a two-endpoint call whose endpoint 1 plays on slot 20.
  MediaCallData call = MediaTesting::sendReceiveCall(2);
  // Done once, before the loop: the peer's receive side is already started when each new endpoint
  // is told to transmit, and the same call data serves every iteration.
  MediaTesting::startReceiveSide(call, 1, new CTBusPeerData(20));
  for (auto _ : state) {
    state.PauseTiming();
    // Media object and endpoint are made anew each time, since a started endpoint could not be set
    // up again from the beginning. The endpoint is declared second and so destroyed first, before
    // this reference to its media is dropped.
    CountedObjPtr<KTMediaObject, ReferenceCount> media(
        new KTMediaObject("call-1", &engine, engine.getBoardInstance(), 1));
    KTEndpoint endpoint;
    // The media object is configured before initialize() hands it to the endpoint, and both
    // directions are configured only after that. Any failure leaves made false, and the timed part
    // then starts nothing.
    const bool made = media->configure(*bench.m_config) && endpoint.configure(*bench.m_config) &&
                      endpoint.initialize("call-1", engine,
                                          KTUnmadeEndpoints::CallbackPtr(new MediaTesting::RecordingCallback(record)),
                                          0, new SndRecvEndpointSpec, media, 1, address.c_str()) &&
                      configure(endpoint, MediaEndpoint::RX_DIRECTION, rtpConfig(address.c_str(), 0)) &&
                      configure(endpoint, MediaEndpoint::TX_DIRECTION, rtpConfig("127.0.0.1", 40000));
    state.ResumeTiming();
    // No wait is needed: the state is read straight after the two start events. Both must be
    // accepted, receive first, and the state name must confirm that the two directions run
    // together.
    const bool started =
        made &&
        endpoint.processEvent(
            KTMediaCallDataEvent(KTEventType::eSTART, MediaEndpoint::RX_DIRECTION, call, 1)) &&
        endpoint.processEvent(
            KTMediaCallDataEvent(KTEventType::eSTART, MediaEndpoint::TX_DIRECTION, call, 1)) &&
        std::string(endpoint.getCurrentStateName()) == "RECEIVING-TRANSMITTING";
    state.PauseTiming();
    endpoint.kill();
    // The record is shared by all iterations, so it is emptied here to keep it from growing with
    // their number.
    record->answers.clear();
    record->peerData.clear();
    state.ResumeTiming();
    if (!started) {
      state.SkipWithError("the endpoint did not stream both ways");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendReceiveMediaSetUp)->Unit(benchmark::kMicrosecond);

}  // namespace
