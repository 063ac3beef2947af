// Method requests through one reactor task's queue: the latency from post
// to run, and how many requests per second one poster gets through.
#include <benchmark/benchmark.h>

#include <atomic>

#include <ace/Method_Request.h>

#include <quorvel/Logger>
#include <quorvel/ReactorTaskImpl>

namespace {

using Quorvel::MOCALL_SUCCESS;

class Signal_MO : public ACE_Method_Request {
public:
  explicit Signal_MO(std::atomic<long>& done) : m_done(done) {}
  int call() override {
    m_done.fetch_add(1, std::memory_order_release);
    m_done.notify_one();
    return MOCALL_SUCCESS;
  }
  QUORVEL_STATIC_MEM_ACCOUNT("TaskQueueBench::Signal_MO")

private:
  std::atomic<long>& m_done;
};

class BenchTask : public Quorvel::ReactorTaskImpl {
public:
  BenchTask() : ReactorTaskImpl("bench") {}
  void onSvcEntry() override { setTaskState(RUNNING_STATE); }
};

void waitFor(std::atomic<long>& done, long target) {
  for (long seen = done.load(std::memory_order_acquire); seen < target; seen = done.load(std::memory_order_acquire)) {
    done.wait(seen, std::memory_order_acquire);
  }
}

// One request at a time: posted, run on the task's thread, seen done.
void PostToRunLatency(benchmark::State& state) {
  Quorvel::Logger().setLogLevel(Quorvel::ERROR);   // a full queue is no news here
  BenchTask task;
  task.start();
  std::atomic<long> done{0};
  long posted = 0;
  for (auto _ : state) {
    task.enqueue(new Signal_MO(done), "latency");
    waitFor(done, ++posted);
  }
  task.stop();
  task.waitUntilDone();
}
BENCHMARK(PostToRunLatency)->UseRealTime();

// Bursts of requests from one poster; the poster waits when the queue is full.
void RequestsPerSecond(benchmark::State& state) {
  Quorvel::Logger().setLogLevel(Quorvel::ERROR);   // a full queue is no news here
  BenchTask task;
  task.start();
  std::atomic<long> done{0};
  const long burst = state.range(0);
  long posted = 0;
  for (auto _ : state) {
    for (long i = 0; i < burst; ++i) task.enqueue(new Signal_MO(done), "burst");
    posted += burst;
    waitFor(done, posted);
  }
  state.SetItemsProcessed(posted);
  task.stop();
  task.waitUntilDone();
}
BENCHMARK(RequestsPerSecond)->Arg(100)->Arg(2048)->Arg(10000)->UseRealTime();

}  // namespace
