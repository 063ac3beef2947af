// The KeyTrunk engine's endpoint set-up, which every SIP call pays: from
// the media framework's getEndpoint, through the media task and the
// engine's task, to the capacity answer of the receive direction; the
// release of the endpoint is queued behind it.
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

#include "KTMediaEngine.h"
#include "MediaTaskTestSupport.h"

namespace {

using namespace Quorvel;

class Running : public TaskStateObserver {
public:
  void newTaskState(const char*, Task::State state) override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
    m_changed.notify_all();
  }
  bool waitFor(Task::State state) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_state == state; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  Task::State m_state = Task::STOPPED_STATE;
};

// An engine with its board calls disabled, over a tone directory of its own.
class Bench {
public:
  Bench() : m_dir(std::filesystem::temp_directory_path() / ("kt-endpoint-bench-" + std::to_string(::getpid()))) {
    Logger("quorvel").setLogLevel(WARN);
    std::filesystem::create_directories(m_dir);
    std::ofstream(m_dir / "tone_1_ulaw.raw", std::ios::binary) << std::string(1000, '\x7f');
    auto* config = new ParameterHashMap;
    const TSHandle<ROConfiguration> handle(config);
    ParameterInfoDB::getInstance().addDefaultsToConfig(*config);
    config->setParameter("quorvel.media.defaultCtBusAudioFormat", std::string("ulaw"));
    config->setParameter("quorvel.media.kt.disableKtApiCall", true);
    config->setParameter("quorvel.media.kt.dhcp", false);
    config->setParameter("quorvel.media.kt.ipAddress", std::string("192.0.2.50"));
    config->setParameter("quorvel.media.kt.netmask", std::string("255.255.255.0"));
    config->setParameter("quorvel.media.kt.defaultIPGateway", std::string("192.0.2.1"));
    config->setParameter("quorvel.media.kt.ctBusTimeSlots", std::string("10-41"));
    config->setParameter("quorvel.media.audioToneDirectory", m_dir.string());
    Task::State current;
    m_bReady = m_engine.configure(handle) && m_engine.addTaskStateObserver(&m_running, current) && m_engine.start() &&
               m_running.waitFor(Task::RUNNING_STATE);
  }
  ~Bench() {
    m_engine.stop();
    m_running.waitFor(Task::STOPPED_STATE);
    m_engine.waitUntilDone();
    std::filesystem::remove_all(m_dir);
  }

  std::filesystem::path m_dir;
  KTMediaEngine m_engine;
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
    auto record = std::make_shared<MediaTaskTesting::SyncRecord>();
    std::unique_ptr<MediaEndpoint> endpoint(bench.m_engine.getEndpoint(
        new MediaTaskTesting::SyncCallback(record), callId.c_str(), "ept0", new SndRecvEndpointSpec));
    if (!endpoint || !endpoint->getCapacity(MediaEndpoint::RX_DIRECTION) ||
        !record->waitFor("setCapacity RX_DIRECTION")) {
      state.SkipWithError("the capacity did not come");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EndpointSetUpToCapacity)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
