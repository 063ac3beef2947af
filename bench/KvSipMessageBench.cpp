// Parsing, and parsing then serialising, the SIP messages of one dialog
// (INVITE with SDP, 100, 180, 200 with SDP, ACK, BYE): one item is one
// message. The folder of the messages is the first argument after the
// benchmark flags. Logging stays at WARN, so the trace scopes cost a level
// test only. Before the runs it prints the heap allocations (count and
// bytes, counted in operator new) that parsing the first message takes.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include <quorvel/Logger>

#include "KvSipMessageFiles.h"

namespace {

std::atomic<unsigned long> fs_Allocations{0};
std::atomic<unsigned long> fs_AllocatedBytes{0};

}  // namespace

// g++ pairs the library's own new and delete expressions with these and
// would see malloc's block freed by a delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  fs_Allocations.fetch_add(1, std::memory_order_relaxed);
  fs_AllocatedBytes.fetch_add(size, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

std::vector<KvHandle<KvByteArray>> fs_Messages;

// Counted on a second parse, after what the first makes once.
void printAllocations(const KvByteArray* message) {
  KvSipBench::parse(message);
  const unsigned long count = fs_Allocations.load();
  const unsigned long bytes = fs_AllocatedBytes.load();
  KvSipBench::parse(message);
  std::printf("parsing the first message: %lu allocations, %lu bytes\n", fs_Allocations.load() - count,
              fs_AllocatedBytes.load() - bytes);
}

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
  printAllocations(fs_Messages.front().get());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs_Messages.clear();
  return 0;
}
