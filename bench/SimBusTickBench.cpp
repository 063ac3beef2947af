// The simulated CT bus on the real clock: the CPU time one 20 ms tick
// costs with 0, 120 and 480 busy slots (each with a player and a
// listener), in both signal modes. The timeline mixes speech, tones and
// digits, which audio mode synthesises and symbolic mode posts as records.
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

// Wakes the benchmark at each tick's end.
class TickWaiter {
public:
  void tick() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      ++m_ticks;
    }
    m_ticked.notify_all();
  }
  void waitNext() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t seen = m_ticks;
    m_ticked.wait(lock, [&] { return m_ticks > seen; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_ticked;
  uint64_t m_ticks = 0;
};

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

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
  waiter.waitNext();
  const uint64_t firstTick = clock.ticks();
  const double firstCpu = processCpuSeconds();
  for (auto _ : state) waiter.waitNext();
  const double ticks = static_cast<double>(clock.ticks() - firstTick);
  state.counters["cpu_us_per_tick"] = (processCpuSeconds() - firstCpu) * 1e6 / ticks;
  state.counters["dropped_ticks"] = static_cast<double>(clock.droppedTicks());
  state.counters["underruns"] = static_cast<double>(bus.counters().underruns);
  setLogSink({});
}

}  // namespace

BENCHMARK_CAPTURE(tickCost, symbolic, SignalMode::Symbolic)->Arg(0)->Arg(120)->Arg(480)->Iterations(100)->UseRealTime();
BENCHMARK_CAPTURE(tickCost, audio, SignalMode::Audio)->Arg(0)->Arg(120)->Arg(480)->Iterations(100)->UseRealTime();
