// Parsing, and parsing then serialising, the SIP messages of one dialog
// (INVITE with SDP, 100, 180, 200 with SDP, ACK, BYE): one item is one
// message. The folder of the messages is the first argument after the
// benchmark flags. Logging stays at WARN, so the trace scopes cost a level
// test only.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include <quorvel/Logger>

#include "KvSipMessageFiles.h"

namespace {

std::vector<KvHandle<KvByteArray>> fs_Messages;

void setCounters(benchmark::State& state) {
  std::size_t bytes = 0;
  for (const auto& message : fs_Messages) bytes += message->length();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fs_Messages.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_SipParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& message : fs_Messages) benchmark::DoNotOptimize(KvSipBench::parse(message.get()).get());
  }
  setCounters(state);
}
BENCHMARK(BM_SipParse);

void BM_SipParseSerialize(benchmark::State& state) {
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(4096));
  for (auto _ : state) {
    for (const auto& message : fs_Messages)
      benchmark::DoNotOptimize(KvSipBench::parseAndSerialize(message.get(), *out));
  }
  setCounters(state);
}
BENCHMARK(BM_SipParseSerialize);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Quorvel::Logger().setLogLevel(Quorvel::WARN);
  fs_Messages = KvSipBench::readMessages(argc > 1 ? argv[1] : KVSIP_BENCH_MESSAGES);
  if (fs_Messages.empty()) {
    std::fprintf(stderr, "no .sip messages in %s\n", argc > 1 ? argv[1] : KVSIP_BENCH_MESSAGES);
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs_Messages.clear();
  return 0;
}
