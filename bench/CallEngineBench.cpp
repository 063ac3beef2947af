// The road of every call's input: a leg's proxy posts an event on its own
// thread, and the call engine hands it to the call's machine on the engine
// thread. Measured: how many events per second one proxy gets through to
// the machine, and the one-way latency from the post to the machine's
// processEvent (percentiles, one event in flight, back to back and after
// idle gaps). Then whole calls through the real call machines, routed and
// answered at once: calls per second, and the bytes that the memory
// accounts hold per connected call (run with QUORVEL_MEM_ACCOUNTING=1 for
// that one).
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

#include <quorvel/CallLegInfoImpl>
#include <quorvel/Logger>
#include <quorvel/MemAccountInfo>
#include <quorvel/RoutingResult>
#include <quorvel/StaticAccountMemAllocator>
#include <quorvel/StaticMemAllocator>
#include <quorvel/UUID>

#include "GWCallEngineImpl.h"
#include "GWCallSMImplBase.h"
#include "quorvel-testing/AgreeingCallLeg.h"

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

using NullInLeg = Quorvel::Testing::AgreeingCallLeg<InCallLeg>;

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

// Whole calls. Every party answers at once, from the engine's thread: the
// router with one leg, the out leg accepting and connecting as soon as it
// is invited.
class InstantRouter : public RoutingEngine {
public:
  explicit InstantRouter(const RoutedLegInfo::OutLegEnginePtr& outLegEngine) {
    m_result.getRoutedLegInfoVector().emplace_back(CallLegInfoImpl(), outLegEngine, false);
  }
  RoutingEngineSession* getNewSession(const CallInfo&, const CallLegInfoVector&, RoutingEngineSessionCB* callback,
                                      const char*) override {
    return new Session(m_result, callback);
  }
  void addOutLegEngine(const char*, const CountedObjPtr<OutLegEngine, TSReferenceCount>&) override {}
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }

private:
  class Session : public RoutingEngineSession {
  public:
    Session(const RoutingResult& result, RoutingEngineSessionCB* callback) : m_result(result), m_pCallback(callback) {}
    bool getRoutingResult() override { return m_pCallback->getRoutingResultSuccess(m_result); }

  private:
    const RoutingResult& m_result;
    std::unique_ptr<RoutingEngineSessionCB> m_pCallback;
  };

  RoutingResult m_result;
};

class AnsweringOutLeg : public OutCallLeg {
public:
  explicit AnsweringOutLeg(CallOutInterface* callback) : m_pCallback(callback) {}
  bool invite(const CallInfo&) override {
    return m_pCallback->inviteAccepted(RingType()) && m_pCallback->remoteConnected(Call::ConnectionType());
  }
  bool hangup() override { return true; }
  bool mediaAvailable() override { return true; }
  bool sendInfoMsg(const std::vector<Parameter>&) override { return true; }

private:
  std::unique_ptr<CallOutInterface> m_pCallback;
};

class AnsweringOutLegEngine : public OutLegEngine {
public:
  OutCallLeg* getOutCallLeg(CallOutInterface* callback, const char*) override { return new AnsweringOutLeg(callback); }
};

// How many calls the inbound side has seen connected, and ended (its leg
// gone); the bench thread sleeps on them.
struct CallCounts {
  std::atomic<long> m_connected{0};
  std::atomic<long> m_ended{0};

  static void bump(std::atomic<long>& count) {
    count.fetch_add(1, std::memory_order_release);
    count.notify_all();
  }
  static void waitFor(const std::atomic<long>& count, long target) {
    for (long seen = count.load(std::memory_order_acquire); seen < target;
         seen = count.load(std::memory_order_acquire)) {
      count.wait(seen, std::memory_order_acquire);
    }
  }
};

class CountingInLeg : public NullInLeg {
public:
  explicit CountingInLeg(CallCounts& counts) : m_counts(counts) {}
  ~CountingInLeg() override { CallCounts::bump(m_counts.m_ended); }
  bool remoteConnected(Call::ConnectionType) override {
    CallCounts::bump(m_counts.m_connected);
    return true;
  }

private:
  CallCounts& m_counts;
};

// A started engine with real call machines, for one benchmark run.
class RoutedCalls {
public:
  RoutedCalls() : m_engine(ManageableTaskImplBase::getDefaultConfiguration()) {
    Logger().setLogLevel(ERROR);   // no CDR lines on the console
    const RoutedLegInfo::OutLegEnginePtr outLegEngine(new AnsweringOutLegEngine);
    m_engine.setRoutingEngine(CallEngineImplNoT::RoutingEnginePtr(new InstantRouter(outLegEngine)));
    m_engine.start();
  }
  ~RoutedCalls() {
    m_engine.stop();
    m_engine.waitUntilDone();
  }

  // Offers and invites `count` calls and waits until they are connected.
  void connect(long count) {
    const long target = m_counts.m_connected.load() + count;
    for (long i = 0; i < count; ++i) {
      m_proxies.emplace_back(m_engine.getCall(new CountingInLeg(m_counts), "bench"));
      m_proxies.back()->invite(m_inLeg);
    }
    CallCounts::waitFor(m_counts.m_connected, target);
  }
  // Every inbound side hangs up; waits until their legs are gone.
  void hangUpAll() {
    const long target = m_counts.m_ended.load() + static_cast<long>(m_proxies.size());
    for (auto& proxy : m_proxies) proxy->remoteHungUp();
    m_proxies.clear();
    CallCounts::waitFor(m_counts.m_ended, target);
  }

private:
  CallEngineImpl<CallSM> m_engine;
  CallLegInfoImpl m_inLeg;
  CallCounts m_counts;
  std::vector<std::unique_ptr<CallInInterface>> m_proxies;
};

// Calls routed, connected and hung up, `batch` of them in flight at once.
void CallsPerSecond(benchmark::State& state) {
  RoutedCalls calls;
  const long batch = state.range(0);
  for (auto _ : state) {
    calls.connect(batch);
    calls.hangUpAll();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

long accountedBytes() {
  MemAccountInfoHash accounts;
  StaticAccountMemAllocator::getMemAccountInfo(accounts);
  long bytes = 0;
  for (const auto& [name, info] : accounts) bytes += info.m_iBytesAllocated;
  return bytes;
}

// What the memory accounts hold for each connected call (its machine and
// establishment from the pools, legs, wrappers, proxies), from the balances
// before and after `count` calls were connected on a fresh engine.
void MemoryPerActiveCall(benchmark::State& state) {
  if (!StaticMemAllocator::isMemAccountingOn()) {
    state.SkipWithError("QUORVEL_MEM_ACCOUNTING is not set");
    return;
  }
  const long count = state.range(0);
  double bytesPerCall = 0;
  for (auto _ : state) {
    RoutedCalls calls;
    const long before = accountedBytes();
    calls.connect(count);
    bytesPerCall = static_cast<double>(accountedBytes() - before) / static_cast<double>(count);
    calls.hangUpAll();
  }
  state.counters["bytes_per_call"] = bytesPerCall;
}

BENCHMARK(EventsPerSecond)->ArgNames({"info", "burst"})->ArgsProduct({{0, 1}, {100, 10000}})->UseRealTime();
BENCHMARK(PostToProcessLatency)->ArgName("gap_us")->Arg(0)->Arg(200)->Iterations(20000)->UseManualTime();
BENCHMARK(CallsPerSecond)->ArgName("in_flight")->Arg(1)->Arg(10)->Arg(100)->UseRealTime();
BENCHMARK(MemoryPerActiveCall)->ArgName("calls")->Arg(1000)->Iterations(3)->UseRealTime();

}  // namespace
