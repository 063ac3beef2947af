// Method requests through one task's queue, for each task kind: the one-way
// latency from post to the start of the request's call on the task thread
// (percentiles, one request in flight, back to back and after idle gaps),
// and how many requests per second one poster gets through.
//
// Run it pinned and repeated, for example
//   taskset -c 0-5 build/release/bin/task-queue-bench --benchmark_repetitions=5
// The latency benchmarks time each request by hand: their Time column is
// the mean one-way latency, and p50_us, p99_us and p999_us its percentiles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <ace/Method_Request.h>

#include <quorvel/DualThreadTaskImpl>
#include <quorvel/Logger>
#include <quorvel/ReactorTaskImpl>
#include <quorvel/StaticReactorTaskImpl>

namespace {

using Quorvel::MOCALL_SUCCESS;
using Clock = std::chrono::steady_clock;

// Counts the requests run so far; a poster waits on it.
class Progress {
public:
  void step() {
    m_done.fetch_add(1, std::memory_order_release);
    m_done.notify_one();
  }
  void waitFor(long target) {
    for (long seen = m_done.load(std::memory_order_acquire); seen < target;
         seen = m_done.load(std::memory_order_acquire)) {
      m_done.wait(seen, std::memory_order_acquire);
    }
  }

private:
  std::atomic<long> m_done{0};
};

class Signal_MO : public ACE_Method_Request {
public:
  explicit Signal_MO(Progress& progress) : m_progress(progress) {}
  int call() override {
    m_progress.step();
    return MOCALL_SUCCESS;
  }
  QUORVEL_STATIC_MEM_ACCOUNT("TaskQueueBench::Signal_MO")

private:
  Progress& m_progress;
};

// Notes when its call starts, against the time it was posted.
class Probe_MO : public ACE_Method_Request {
public:
  Probe_MO(Progress& progress, Clock::time_point postedAt, Clock::duration& latency)
      : m_progress(progress), m_postedAt(postedAt), m_latency(latency) {}
  int call() override {
    m_latency = Clock::now() - m_postedAt;
    m_progress.step();
    return MOCALL_SUCCESS;
  }
  QUORVEL_STATIC_MEM_ACCOUNT("TaskQueueBench::Probe_MO")

private:
  Progress& m_progress;
  const Clock::time_point m_postedAt;
  Clock::duration& m_latency;
};

// A task of the given kind that is RUNNING as soon as its thread starts.
template <class Kind>
class BenchTask : public Kind {
public:
  BenchTask() : Kind("bench") {}
  void onSvcEntry() override { this->setTaskState(Quorvel::Task::RUNNING_STATE); }
};

using ReactorTask = BenchTask<Quorvel::ReactorTaskImpl>;
using StaticReactorTask = BenchTask<Quorvel::StaticReactorTaskImpl>;
using DualThreadTask = BenchTask<Quorvel::DualThreadTaskImpl>;

// Started for one benchmark run, and stopped and joined after it.
template <class Task>
class RunningTask {
public:
  RunningTask() {
    Quorvel::Logger().setLogLevel(Quorvel::ERROR);   // a full queue is no news here
    m_task.start();
  }
  ~RunningTask() {
    m_task.stop();
    m_task.waitUntilDone();
  }
  Task& operator*() { return m_task; }
  Task* operator->() { return &m_task; }

private:
  Task m_task;
};

double percentileUs(std::vector<Clock::duration>& sorted, double fraction) {
  const auto index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1));
  return std::chrono::duration<double, std::micro>(sorted[index]).count();
}

// One request in flight: posted, its call started on the task thread, seen
// done, then (with a gap) the poster idles before the next post, so the
// task's thread has gone back to sleep.
template <class Task>
void OneWayLatency(benchmark::State& state) {
  RunningTask<Task> task;
  const std::chrono::microseconds gap(state.range(0));
  Progress progress;
  long posted = 0;
  // The thread started and the allocator's blocks warm, outside the figures.
  for (; posted < 1000; ++posted) task->enqueue(new Signal_MO(progress), "warm-up");
  progress.waitFor(posted);

  std::vector<Clock::duration> latencies;
  latencies.reserve(static_cast<size_t>(state.max_iterations));
  Clock::duration latency{};
  for (auto _ : state) {
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    task->enqueue(new Probe_MO(progress, Clock::now(), latency), "latency");
    progress.waitFor(++posted);
    state.SetIterationTime(std::chrono::duration<double>(latency).count());
    latencies.push_back(latency);
  }

  std::sort(latencies.begin(), latencies.end());
  state.counters["p50_us"] = percentileUs(latencies, 0.50);
  state.counters["p99_us"] = percentileUs(latencies, 0.99);
  state.counters["p999_us"] = percentileUs(latencies, 0.999);
}

// Bursts of requests from one poster; the poster waits when the queue is full.
template <class Task>
void RequestsPerSecond(benchmark::State& state) {
  RunningTask<Task> task;
  Progress progress;
  const long burst = state.range(0);
  long posted = 0;
  for (auto _ : state) {
    for (long i = 0; i < burst; ++i) task->enqueue(new Signal_MO(progress), "burst");
    posted += burst;
    progress.waitFor(posted);
  }
  state.SetItemsProcessed(posted);
}

// Fixed counts: enough samples for the 99.9th percentile, and the runs with
// gaps stay a few seconds long.
void latencyArgs(benchmark::internal::Benchmark* bench) {
  bench->ArgName("gap_us")->Arg(0)->Arg(200)->Iterations(20000)->UseManualTime();
}

void burstArgs(benchmark::internal::Benchmark* bench) { bench->Arg(100)->Arg(2048)->Arg(10000)->UseRealTime(); }

BENCHMARK_TEMPLATE(OneWayLatency, ReactorTask)->Apply(latencyArgs);
BENCHMARK_TEMPLATE(OneWayLatency, StaticReactorTask)->Apply(latencyArgs);
BENCHMARK_TEMPLATE(OneWayLatency, DualThreadTask)->Apply(latencyArgs);
BENCHMARK_TEMPLATE(RequestsPerSecond, ReactorTask)->Apply(burstArgs);
BENCHMARK_TEMPLATE(RequestsPerSecond, StaticReactorTask)->Apply(burstArgs);
BENCHMARK_TEMPLATE(RequestsPerSecond, DualThreadTask)->Apply(burstArgs);

}  // namespace
