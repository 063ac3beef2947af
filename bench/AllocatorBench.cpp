// The cost of object allocation through the process allocator against the
// system heap, from one thread and from several (per-class locks), and of
// copying counted pointers.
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
BENCHMARK(ObjectNewDelete)->ThreadRange(1, 8);

void MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* block = std::malloc(sizeof(Small) + 8);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}
BENCHMARK(MallocFree)->ThreadRange(1, 8);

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
