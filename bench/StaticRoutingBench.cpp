// Routing decisions per second of the static routing engine, on the path of
// every call: a session made for one inbound leg, its results asked for
// until the failure, the session deleted. Each rule has a condition on the
// DNIS with a capture and an out leg whose number is built from it; the
// call's DNIS matches the middle rule only, so every rule is tried and one
// result is built. Logging as in production: the "quorvel" root at WARN.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <quorvel/CallInfoImpl>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/Logger>
#include <quorvel/ParameterHashMap>

#include "GWStaticRoutingEngine.h"

namespace {

using namespace Quorvel;

class NoOutLegs : public OutLegEngine {
public:
  OutCallLeg* getOutCallLeg(CallOutInterface*, const char*) override { return nullptr; }
};

class CountingCallback : public RoutingEngineSessionCB {
public:
  explicit CountingCallback(int& answers) : m_answers(answers) {}
  bool getRoutingResultSuccess(const RoutingResult&) override { return ++m_answers, true; }
  bool getRoutingResultFailure() override { return false; }

private:
  int& m_answers;
};

// The DNIS prefix of rule i: a distinct three-digit number after 7.
std::string prefix(int i) {
  char text[8];
  std::snprintf(text, sizeof text, "7%03d", i);
  return text;
}

std::string rulesDocument(int count) {
  std::string text = "<routing_rules>";
  for (int i = 0; i < count; ++i)
    text += "<rule name='r" + std::to_string(i) + "' outbound_interface='pstn' qvalue='0.5'>"
            "<condition param='pstn.in.dnis' expr='^" + prefix(i) + "(\\d{4})$'/>"
            "<out_leg name='o'><param name='pstn.out.phoneNumber' expr='9%1'/></out_leg></rule>";
  return text + "</routing_rules>";
}

void BM_StaticRoutingDecision(benchmark::State& state) {
  Logger().setLogLevel(WARN);
  const int count = static_cast<int>(state.range(0));
  const std::string path =
      (std::filesystem::temp_directory_path() / ("routing-bench-" + std::to_string(::getpid()) + ".xml")).string();
  std::ofstream(path) << rulesDocument(count);
  GWStaticRoutingEngine engine;
  engine.addOutLegEngine("pstn", OutLegEnginePtr(new NoOutLegs));
  auto* config = new ParameterHashMap;
  config->setStringParameter("quorvel.gw.staticRoutingEngine.RulesFile", path.c_str());
  const bool configured = engine.configure(TSHandle<ROConfiguration>(config));
  std::remove(path.c_str());
  if (!configured) {
    state.SkipWithError("the rules did not load");
    return;
  }
  CallLegInfoVector inLegs;
  CallLegInfoImpl inLeg;
  inLeg.setStringParameter("pstn.in.dnis", (prefix(count / 2) + "1234").c_str());
  inLeg.setStringParameter("pstn.in.ani", "5145550000");
  inLegs.emplace_back(inLeg);
  const CallInfoImpl callInfo;
  int answers = 0;
  for (auto _ : state) {
    const std::unique_ptr<RoutingEngineSession> session(
        engine.getNewSession(callInfo, inLegs, new CountingCallback(answers), "4a1f6c2e-0b7d-4c1e-9f3a-5d2b8e6c7a90"));
    session->getRoutingResult();
    session->getRoutingResult();
  }
  if (answers != state.iterations()) state.SkipWithError("a call was not routed");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_StaticRoutingDecision)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
