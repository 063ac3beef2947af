// The cost of object allocation through the process allocator against the
// system heap, side by side at 1, 2, 4 and 8 threads (the threads share the
// size classes' free lists through their thread caches), and of copying
// counted pointers.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <quorvel/CountedObjPtr>
#include <quorvel/Object>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSHandle>

namespace {

struct Small : Quorvel::Object {
  int m_iValue[6] = {};
};

void ObjectNewDelete(benchmark::State& state) {
  for (auto _ : state) {
    auto* object = new Small;
    benchmark::DoNotOptimize(object);
    delete object;
  }
}

// The same block size as the object with its size header.
void MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* block = std::malloc(sizeof(Small) + 8);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}

// Each thread count runs both, one after the other, so the two figures of a
// row are taken under the same load.
const bool s_bSideBySideRegistered = [] {
  for (int threads : {1, 2, 4, 8}) {
    benchmark::RegisterBenchmark("ObjectNewDelete", ObjectNewDelete)->Threads(threads);
    benchmark::RegisterBenchmark("MallocFree", MallocFree)->Threads(threads);
  }
  return true;
}();

void SizedAllocation(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    void* block = Quorvel::StaticMemAllocator::allocate(size, "AllocatorBench");
    benchmark::DoNotOptimize(block);
    Quorvel::StaticMemAllocator::deallocate(block, size, "AllocatorBench");
  }
}
BENCHMARK(SizedAllocation)->Arg(8)->Arg(256)->Arg(257);

void CountedObjPtrCopy(benchmark::State& state) {
  const Quorvel::CountedObjPtr<Small, Quorvel::ReferenceCount> source(new Small);
  for (auto _ : state) {
    Quorvel::CountedObjPtr<Small, Quorvel::ReferenceCount> copy(source);
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(CountedObjPtrCopy);

void TSHandleCopy(benchmark::State& state) {
  static const Quorvel::TSHandle<Small> source(new Small);
  for (auto _ : state) {
    Quorvel::TSHandle<Small> copy(source);
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(TSHandleCopy)->ThreadRange(1, 8);

}  // namespace
