// The road of every call's input: a leg's proxy posts an event on its own
// thread, and the call engine hands it to the call's machine on the engine
// thread. Measured: how many events per second one proxy gets through to
// the machine, and the one-way latency from the post to the machine's
// processEvent (percentiles, one event in flight, back to back and after
// idle gaps).
//
// Run it pinned and repeated, for example
//   taskset -c 0-5 build/release/bin/call-engine-bench --benchmark_repetitions=5
// The latency benchmarks time each event by hand: their Time column is the
// mean one-way latency, and p50_us, p99_us and p999_us its percentiles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <quorvel/Logger>
#include <quorvel/UUID>

#include "GWCallEngineImpl.h"

namespace {

using namespace Quorvel;
using namespace Quorvel::GW;
using Clock = std::chrono::steady_clock;

// What the bench's machines report to the poster.
struct Progress {
  std::atomic<long> m_processed{0};
  // Written by the poster before the post, read by the machine after it.
  Clock::time_point m_postedAt;
  Clock::duration m_latency{};

  void waitFor(long target) {
    for (long seen = m_processed.load(std::memory_order_acquire); seen < target;
         seen = m_processed.load(std::memory_order_acquire)) {
      m_processed.wait(seen, std::memory_order_acquire);
    }
  }
  static Progress& instance() {
    static Progress progress;
    return progress;
  }
};

class NullInLeg : public InCallLeg {
public:
  bool inviteAccepted(RingType) override { return true; }
  bool inviteRejected(ConnectionFailureType) override { return true; }
  bool remoteConnected(Call::ConnectionType) override { return true; }
  bool remoteConnectionFailed(ConnectionFailureType) override { return true; }
  bool mediaAvailable() override { return true; }
  bool sendInfoMsg(const std::vector<Parameter>&) override { return true; }
};

// A call machine that only counts its events and notes their latency.
class CountingCallSM : public CallSMInterface {
public:
  bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override { return true; }
  bool initialize(const char*, InCallLeg* inLeg, const CallSMProxyData&, CallEngineImplNoT*, TimerScheduler*,
                  ObjectPool<EstablishOutLegSM>*, RoutingSessionFactory*, CallOutProxyFactory*,
                  ROConfiguration*) override {
    m_pInLeg.reset(inLeg);
    return true;
  }
  void setStartTime(const ACE_Time_Value& time) override { m_startTime = time; }
  const ACE_Time_Value& getStartTime() const override { return m_startTime; }
  CallOutInterface* newCallOutProxy(const CallSMProxyData&, CallSMProxyData&) override { return nullptr; }
  RoutingEngineSession* newRoutingSession(const CallSMProxyData&, const CallInfo&, const CallLegInfoVector&,
                                          CallSMProxyData&) override {
    return nullptr;
  }
  void disableProxy(CallSMProxyData& proxyData) override {
    proxyData.getObjContainer()->releaseObject(proxyData.getProxyID());
    proxyData.setProxyActive(false);
  }
  void establishProxyDisabled(const CallSMProxyData&) override {}
  const char* getName() const override { return m_strName.c_str(); }
  const char* getCallId() const override { return ""; }
  void stop() override { m_pInLeg.reset(); }
  bool processEvent(const CallEngineEvent&) override {
    Progress& progress = Progress::instance();
    progress.m_latency = Clock::now() - progress.m_postedAt;
    progress.m_processed.fetch_add(1, std::memory_order_release);
    progress.m_processed.notify_one();
    return true;
  }

private:
  std::string m_strName = "SM" + std::string(UUID());
  std::unique_ptr<InCallLeg> m_pInLeg;
  ACE_Time_Value m_startTime;
};

// A started engine with one call, for one benchmark run.
class RunningCall {
public:
  RunningCall() : m_engine(ManageableTaskImplBase::getDefaultConfiguration()) {
    Logger().setLogLevel(ERROR);   // a full queue is no news here
    m_engine.start();
    m_pProxy.reset(m_engine.getCall(new NullInLeg, "bench"));
  }
  ~RunningCall() {
    m_pProxy.reset();
    m_engine.stop();
    m_engine.waitUntilDone();
  }
  CallInInterface& proxy() { return *m_pProxy; }

private:
  CallEngineImpl<CountingCallSM> m_engine;
  std::unique_ptr<CallInInterface> m_pProxy;
};

double percentileUs(std::vector<Clock::duration>& sorted, double fraction) {
  const auto index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1));
  return std::chrono::duration<double, std::micro>(sorted[index]).count();
}

std::vector<Parameter> infoParameters() {
  Parameter digits;
  digits.setName("digits");
  digits.setValue(ParameterValue("1234"));
  return {digits};
}

// Bursts of events through one proxy; the proxy waits when the queue is full.
// Argument 0: media-available events (no data); 1: INFO messages (a copied vector).
void EventsPerSecond(benchmark::State& state) {
  RunningCall call;
  Progress& progress = Progress::instance();
  const bool info = state.range(0) == 1;
  const std::vector<Parameter> parameters = infoParameters();
  const long burst = state.range(1);
  long posted = progress.m_processed.load();
  for (auto _ : state) {
    for (long i = 0; i < burst; ++i) info ? call.proxy().receivedInfoMsg(parameters) : call.proxy().mediaAvailable();
    posted += burst;
    progress.waitFor(posted);
  }
  state.SetItemsProcessed(state.iterations() * burst);
}

// One event in flight: posted, processed by the machine, seen done, then
// (with a gap) the poster idles so the engine's thread goes back to sleep.
void PostToProcessLatency(benchmark::State& state) {
  RunningCall call;
  Progress& progress = Progress::instance();
  const std::chrono::microseconds gap(state.range(0));
  long posted = progress.m_processed.load();
  for (int i = 0; i < 1000; ++i, ++posted) call.proxy().mediaAvailable();
  progress.waitFor(posted);

  std::vector<Clock::duration> latencies;
  latencies.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    progress.m_postedAt = Clock::now();
    call.proxy().mediaAvailable();
    progress.waitFor(++posted);
    state.SetIterationTime(std::chrono::duration<double>(progress.m_latency).count());
    latencies.push_back(progress.m_latency);
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["p50_us"] = percentileUs(latencies, 0.50);
  state.counters["p99_us"] = percentileUs(latencies, 0.99);
  state.counters["p999_us"] = percentileUs(latencies, 0.999);
}

BENCHMARK(EventsPerSecond)->ArgNames({"info", "burst"})->ArgsProduct({{0, 1}, {100, 10000}})->UseRealTime();
BENCHMARK(PostToProcessLatency)->ArgName("gap_us")->Arg(0)->Arg(200)->Iterations(20000)->UseManualTime();

}  // namespace
