// The media engine task, the single thread of all media of the process:
// how long a two-engine call takes from getEndpoint to the start statuses
// of both users, and how many endpoint requests and engine answers it
// carries per second.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include <quorvel/CTBusPeerData>
#include <quorvel/Logger>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/MediaEngineEndpoint>
#include <quorvel/MediaEngineEndpointImpl>
#include <quorvel/MediaEngineSendPeerDataImpl>
#include <quorvel/MediaEngineTask>
#include <quorvel/MediaNotificationEvent>

namespace {

using namespace Quorvel;

// Counts the answers its users got; a waiter is woken at each.
class AnswerCounter {
public:
  void add() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    m_changed.notify_all();
  }
  // False when the count was not reached within a second.
  bool waitFor(long count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(1), [&] { return m_count >= count; });
  }
  void reset() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_count = 0;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  long m_count = 0;
};

// Counts start statuses, capacities and its own end.
class CountingCallback : public MediaEndpointCallback {
public:
  explicit CountingCallback(AnswerCounter& counter) : m_counter(counter) {}
  ~CountingCallback() override { m_counter.add(); }
  bool setCapacity(MediaEndpoint::Direction, MediaEndpointCapacity* capacity) override {
    delete capacity;
    m_counter.add();
    return true;
  }
  bool getCapacityFailure(MediaEndpoint::Direction) override { return true; }
  bool configureStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool startStatus(MediaEndpoint::Direction, EptOpStatus) override {
    m_counter.add();
    return true;
  }
  bool stopStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool notifyEvent(MediaNotificationEvent* notification) override {
    delete notification;
    return true;
  }

private:
  AnswerCounter& m_counter;
};

// Answers every request at once, on the media task's thread.
class AnsweringEndpoint : public MediaEngineEndpoint<CTBusPeerData>, public MediaEngineEndpointImpl {
public:
  AnsweringEndpoint(MediaEndpointSpec* spec, const char* id, MediaEngineEndpointCallback* callback,
                    unsigned long timeslot)
      : MediaEngineEndpointImpl(spec, id), m_pCallback(callback), m_timeslot(timeslot) {}
  using MediaEngineEndpointNoT::configure;
  using MediaEngineEndpointNoT::start;

  bool getCapacity(Direction direction) override {
    return m_pCallback->setCapacity(direction, new MediaEndpointCapacity);
  }
  bool configure(Direction direction, MediaEndpointConfig* config, const MediaCallData&) override {
    delete config;
    return m_pCallback->configureStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }
  bool start(Direction direction, const MediaCallData&) override {
    if (direction == RX_DIRECTION) m_pCallback->sendPeerData(direction, new CTBusPeerData(m_timeslot));
    return m_pCallback->startStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }
  bool stop(Direction direction) override {
    return m_pCallback->stopStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }
  bool sendPeerData(Direction, const CTBusPeerData&) override { return true; }

private:
  std::unique_ptr<MediaEngineEndpointCallback> m_pCallback;
  unsigned long m_timeslot;
};

class AnsweringEngine : public MediaEngineSendPeerDataImpl<CTBusPeerData> {
public:
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }
  MediaEngineEndpointNoT* newEngineEndpoint(const char*, unsigned int index, MediaEngineEndpointCallback* callback,
                                            MediaEndpointSpec* spec, const char* id) override {
    return new AnsweringEndpoint(spec, id, callback, index);
  }
  bool start() override { return true; }
  bool stop() override { return true; }
  bool kill() override { return true; }
  bool waitUntilDone() override { return true; }
};

// The task and two engines, quiet, for the life of one benchmark.
class BenchTask {
public:
  BenchTask() {
    Logger("quorvel").setLogLevel(WARN);
    m_task.start();
  }
  ~BenchTask() {
    m_task.stop();
    m_task.waitUntilDone();
  }

  std::unique_ptr<MediaEndpoint> get(AnsweringEngine& engine, const std::string& name, const char* id) {
    return std::unique_ptr<MediaEndpoint>(
        m_task.getEndpoint(&engine, new CountingCallback(m_counter), name.c_str(), id, nullptr));
  }

  AnsweringEngine m_engineA;
  AnsweringEngine m_engineB;
  MediaEngineTask m_task;
  AnswerCounter m_counter;
};

void configureAndStart(MediaEndpoint& endpoint) {
  for (auto direction : {MediaEndpoint::RX_DIRECTION, MediaEndpoint::TX_DIRECTION}) {
    endpoint.configure(direction, nullptr);
    endpoint.start(direction);
  }
}

// From getEndpoint to the four start statuses of a call of two engines;
// the teardown that follows is not timed.
void BM_TwoEngineCallToStarted(benchmark::State& state) {
  BenchTask bench;
  long n = 0;
  for (auto _ : state) {
    bench.m_counter.reset();
    const auto begin = std::chrono::steady_clock::now();
    auto a = bench.get(bench.m_engineA, "bench-" + std::to_string(n), "a");
    auto b = bench.get(bench.m_engineB, "bench-" + std::to_string(n++), "b");
    configureAndStart(*a);
    configureAndStart(*b);
    if (!bench.m_counter.waitFor(4)) state.SkipWithError("the start statuses did not come");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    a.reset();
    b.reset();
    if (!bench.m_counter.waitFor(6)) state.SkipWithError("the callbacks did not go");
  }
}
BENCHMARK(BM_TwoEngineCallToStarted)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A capacity request goes through the task to the engine endpoint, whose
// answer comes back through the task to the user: two events each.
void BM_EventsThroughTheTask(benchmark::State& state) {
  BenchTask bench;
  auto a = bench.get(bench.m_engineA, "bench", "a");
  const long batch = state.range(0);
  for (auto _ : state) {
    bench.m_counter.reset();
    for (long i = 0; i < batch; ++i) a->getCapacity(MediaEndpoint::RX_DIRECTION);
    if (!bench.m_counter.waitFor(batch)) state.SkipWithError("the capacities did not come");
  }
  state.SetItemsProcessed(2 * batch * state.iterations());
}
BENCHMARK(BM_EventsThroughTheTask)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
