// The dynamic routing engine on the path of every call, from the caller's
// thread: getNewSession, one getRoutingResult, and the wait for the answer
// that the engine's thread gives; the session is then deleted. Once with the
// routing cache hot (high traffic: the stored rules serve), once with a
// fetch of the rules per call from a scripted HTTP server on 127.0.0.1.
// Logging as in production: the "quorvel" root at WARN.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <quorvel/CallInfoImpl>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/Logger>
#include <quorvel/ParameterHashMap>

#include "GWRoutingEngine.h"
#include "TestServers.h"

namespace {

using namespace Quorvel;

class NoOutLegEngine : public OutLegEngine {
public:
  OutCallLeg* getOutCallLeg(CallOutInterface*, const char*) override { return nullptr; }
};

// Counts answers; the caller waits for the next one.
class Answers {
public:
  void add() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    m_changed.notify_all();
  }
  void waitFor(long count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_count >= count; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  long m_count = 0;
};

class AnswerCallback : public RoutingEngineSessionCB {
public:
  explicit AnswerCallback(Answers& answers) : m_answers(answers) {}
  bool getRoutingResultSuccess(const RoutingResult&) override { return m_answers.add(), true; }
  bool getRoutingResultFailure() override { return m_answers.add(), true; }

private:
  Answers& m_answers;
};

void routeCalls(benchmark::State& state, bool cacheHot) {
  Logger().setLogLevel(WARN);
  Testing::ScriptedServer server;
  if (!server.running()) {
    state.SkipWithError("the scripted server did not start");
    return;
  }
  server.script("rules", 200, {},
                "<routing_rules><rule name='r' outbound_interface='pstn' qvalue='1'><out_leg name='o'/></rule>"
                "</routing_rules>");
  GWRoutingEngine engine;
  engine.addOutLegEngine("pstn", OutLegEnginePtr(new NoOutLegEngine));
  auto* config = new ParameterHashMap;
  config->setStringParameter("quorvel.gw.routingRulesUrl", server.url("/scripted/rules").c_str());
  config->setBoolParameter("quorvel.gw.performRoutingRuleQueryAtStartup", false);
  config->setIntParameter("quorvel.gw.maxRoutingRulesMatches", 1);
  // Hot: high traffic from the first evaluation, and no flush during the run.
  config->setIntParameter("quorvel.gw.routing.cacheFlushTimeoutSec", cacheHot ? 3600 : 0);
  config->setFloatParameter("quorvel.gw.routing.cacheCallRateThreshold", 0.0f);
  if (!engine.configure(TSHandle<ROConfiguration>(config)) || !engine.start()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  while (!engine.isRunning()) std::this_thread::yield();

  CallLegInfoVector legs;
  CallLegInfoImpl leg;
  leg.setStringParameter("to", "sip:100@gw");
  legs.emplace_back(leg);
  const CallInfoImpl callInfo;
  Answers answers;
  long asked = 0;
  auto call = [&] {
    std::unique_ptr<RoutingEngineSession> session(
        engine.getNewSession(callInfo, legs, new AnswerCallback(answers), "bench-call"));
    session->getRoutingResult();
    answers.waitFor(++asked);
  };
  call();  // stores the rules, and warms the pool
  for (auto _ : state) call();
  state.SetItemsProcessed(state.iterations());
  engine.stop();
  engine.waitUntilDone();
}

void BM_DynamicRoutingCacheHot(benchmark::State& state) { routeCalls(state, true); }
void BM_DynamicRoutingFetchPerCall(benchmark::State& state) { routeCalls(state, false); }

}  // namespace

BENCHMARK(BM_DynamicRoutingCacheHot)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DynamicRoutingFetchPerCall)->Unit(benchmark::kMicrosecond)->UseRealTime();
