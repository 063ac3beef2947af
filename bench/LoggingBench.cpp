// The cost of a log site: disabled sites must cost a level test only. And
// the cost of a line written to a file: by log4cplus's file appender, and
// by the gateway's, which makes room on the disk before a call record line.
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/nullappender.h>
#include <log4cplus/spi/loggingevent.h>

#include <quorvel/FileAppender>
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

// Argument 0: log4cplus's file appender; 1: the gateway's, another line;
// 2: the gateway's, a call record line. The file is in $TMPDIR (/tmp).
void FileLine(benchmark::State& state) {
  const char* folder = std::getenv("TMPDIR");
  const std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/quorvel-logging-bench.log";
  log4cplus::helpers::Properties properties;
  properties.setProperty("File", path);
  properties.setProperty("layout", "log4cplus::PatternLayout");
  properties.setProperty("layout.ConversionPattern", "%D{%Y-%m-%d %H:%M:%S.%q} %c - %m%n");
  log4cplus::SharedAppenderPtr appender(state.range(0) == 0
                                            ? static_cast<log4cplus::Appender*>(new log4cplus::FileAppender(properties))
                                            : new Quorvel::FileAppender(properties));
  const log4cplus::spi::InternalLoggingEvent event(state.range(0) == 2 ? "quorvel.cdr" : "quorvel.bench.Logging",
                                                   Quorvel::INFO, "call-id=1798440052-238734-2145174067-28 SIP OUT",
                                                   nullptr, -1);
  for (auto _ : state) appender->doAppend(event);
  appender->close();
  ::unlink(path.c_str());
}
BENCHMARK(FileLine)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
