// The simulated CT bus on the real clock: the CPU time one 20 ms tick
// costs with 0, 120 and 480 busy slots (each with a player and a
// listener), in both signal modes. The timeline mixes speech, tones and
// digits, which audio mode synthesises and symbolic mode posts as records.
// engine_cpu_us_per_tick is the clock thread's own CPU time, wake-up
// included (on a loaded virtual machine a bare 20 ms wake-up alone costs a
// few hundred microseconds); process_cpu_us_per_tick adds every other
// thread's.
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "simmedia/Bus.h"
#include "simmedia/Log.h"

namespace {

using namespace qsim;

// Listens and drops what it hears, as a detector that finds nothing would.
class Discard : public Listener {
public:
  void frame(uint32_t, const Frame& frame) override { benchmark::DoNotOptimize(frame[0]); }
};

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Wakes the benchmark at each tick's end, and notes the CPU time the clock's
// thread has used, which is what the ticks cost.
class TickWaiter {
public:
  void tick() {
    const double cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      ++m_ticks;
      m_engineCpu = cpu;
    }
    m_ticked.notify_all();
  }
  // The engine's CPU seconds at the end of the next tick.
  double waitNext() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t seen = m_ticks;
    m_ticked.wait(lock, [&] { return m_ticks > seen; });
    return m_engineCpu;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_ticked;
  uint64_t m_ticks = 0;
  double m_engineCpu = 0;
};

Timeline busyTimeline() {
  Timeline timeline;
  for (int i = 0; i < 60; ++i)
    timeline.speech(3000).tone(Tone{440, 480, 2000, 4000, 1}).dtmf("1234567890", 80, 80).silence(500);
  return timeline;
}

void tickCost(benchmark::State& state, SignalMode mode) {
  setLogSink([](LogLevel, const std::string&) {});
  const auto busy = static_cast<uint32_t>(state.range(0));
  TickWaiter waiter;  // outlives the clock that calls it
  Clock clock(Clock::Mode::Real);
  Bus bus(clock, BusOptions{Encoding::Mulaw, mode, nullptr});
  std::vector<std::shared_ptr<Player>> players;
  for (uint32_t slot = 0; slot < busy; ++slot) {
    players.push_back(bus.play(slot, busyTimeline()));
    bus.listen(slot, slot, std::make_shared<Discard>());
  }
  clock.addTickHandler(Phase::Consume, [&](int64_t) { waiter.tick(); });
  const double firstEngineCpu = waiter.waitNext();
  const uint64_t firstTick = clock.ticks();
  const double firstCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const uint64_t firstUnderruns = bus.counters().underruns;
  double engineCpu = firstEngineCpu;
  for (auto _ : state) engineCpu = waiter.waitNext();
  const double ticks = static_cast<double>(clock.ticks() - firstTick);
  state.counters["engine_cpu_us_per_tick"] = (engineCpu - firstEngineCpu) * 1e6 / ticks;
  state.counters["process_cpu_us_per_tick"] = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - firstCpu) * 1e6 / ticks;
  state.counters["dropped_ticks"] = static_cast<double>(clock.droppedTicks());
  state.counters["underruns"] = static_cast<double>(bus.counters().underruns - firstUnderruns);
  setLogSink({});
}

}  // namespace

BENCHMARK_CAPTURE(tickCost, symbolic, SignalMode::Symbolic)->Arg(0)->Arg(120)->Arg(480)->Iterations(100)->UseRealTime();
BENCHMARK_CAPTURE(tickCost, audio, SignalMode::Audio)->Arg(0)->Arg(120)->Arg(480)->Iterations(100)->UseRealTime();
