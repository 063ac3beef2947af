// The SIP stack base's hot paths: its locks (spinning on tries before they
// block) against a plain mutex, alone and shared by threads; a parameter
// list parsed and written back; handle copies; identifiers.
#include <mutex>

#include <benchmark/benchmark.h>

#include <quorvel/Logger>

#include "KvHandle.h"
#include "KvMutex.h"
#include "KvParameters.h"
#include "UUID.h"

namespace {

const bool s_bQuiet = (Quorvel::Logger().setLogLevel(Quorvel::FATAL), true);

KvMutex s_KvMutex;
std::mutex s_StdMutex;
long s_Counter = 0;

// A short critical region, as the stack's are.
template <class Mutex>
void lockUnlock(benchmark::State& state, Mutex& mutex) {
  for (auto _ : state) {
    mutex.lock();
    benchmark::DoNotOptimize(++s_Counter);
    mutex.unlock();
  }
}

void BM_KvMutex(benchmark::State& state) { lockUnlock(state, s_KvMutex); }
void BM_StdMutex(benchmark::State& state) { lockUnlock(state, s_StdMutex); }
BENCHMARK(BM_KvMutex)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_StdMutex)->ThreadRange(1, 4)->UseRealTime();

void BM_ParametersParseAndWrite(benchmark::State& state) {
  for (auto _ : state) {
    KvHandle<KvParameters> list(new KvParameters("transport=tcp;lr;maddr=10.0.0.1;branch=z9hG4bK776asdhds", ";"));
    benchmark::DoNotOptimize(list->getString());
  }
}
BENCHMARK(BM_ParametersParseAndWrite);

void BM_HandleCopy(benchmark::State& state) {
  static KvHandle<KvParameters> shared(new KvParameters);
  for (auto _ : state) {
    KvHandle<KvParameters> copy(shared);
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_HandleCopy)->ThreadRange(1, 4)->UseRealTime();

void BM_Uuid(benchmark::State& state) {
  char buffer[UUID::TEXT_LENGTH + 1];
  for (auto _ : state) {
    UUID::uuid_create_string(buffer);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_Uuid)->ThreadRange(1, 4)->UseRealTime();

}  // namespace
