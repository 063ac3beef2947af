// The cost of a log site: disabled sites must cost a level test only.
#include <benchmark/benchmark.h>
#include <log4cplus/nullappender.h>

#include <quorvel/Logger>
#include <quorvel/TraceScope>

namespace {

Quorvel::Logger& benchLogger() {
  static Quorvel::Logger logger = [] {
    Quorvel::Logger l("quorvel.bench.Logging");
    l.setAdditivity(false);
    l.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    l.setLogLevel(Quorvel::INFO);
    return l;
  }();
  return logger;
}

void DisabledSite(benchmark::State& state) {
  auto& logger = benchLogger();
  for (auto _ : state) QUORVEL_DEBUG(logger, "value " << 42 << " text");
}
BENCHMARK(DisabledSite);

void EnabledSite(benchmark::State& state) {
  auto& logger = benchLogger();
  for (auto _ : state) QUORVEL_INFO(logger, "value " << 42 << " text");
}
BENCHMARK(EnabledSite);

void InactiveTraceScope(benchmark::State& state) {
  auto& logger = benchLogger();
  for (auto _ : state) {
    Quorvel::TraceScope scope(logger, "Bench::scope");
    benchmark::DoNotOptimize(&scope);
  }
}
BENCHMARK(InactiveTraceScope);

}  // namespace
