// The simulated board software's event path: events per second posted with
// sr_putevt and taken with sr_waitevt and gc_GetMetaEvent, on one thread and
// from a second posting thread; and the CPU the process spends per idle tick
// of the real clock with every line of the build's default inventory open
// (built once per release: dlgsim-event-bench, dlgsim-event-bench-60), to
// size the tests that run a gateway on a two-core machine.
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "dlgsim/control.h"
#include "dlgsim/gc.h"
#include "simmedia/Simulation.h"

namespace {

void BM_PutWaitMeta(benchmark::State& state) {
  qsim::dlg::reset();
  const long bytes = state.range(0);
  std::vector<char> data(static_cast<size_t>(bytes), 'x');
  METAEVENT event{};
  for (auto _ : state) {
    sr_putevt(1, TDX_PLAY, bytes, bytes == 0 ? nullptr : data.data(), 0);
    sr_waitevt(-1);
    gc_GetMetaEvent(&event);
    benchmark::DoNotOptimize(event.evtdatap);
  }
  state.SetItemsProcessed(state.iterations());
  qsim::dlg::reset();
}
BENCHMARK(BM_PutWaitMeta)->Arg(0)->Arg(64);

// A second thread posts as fast as the queue takes them; this one waits.
void BM_WaitFromAnotherThread(benchmark::State& state) {
  qsim::dlg::reset();
  std::atomic<bool> stop{false};
  std::thread poster([&stop] {
    while (!stop.load(std::memory_order_relaxed))
      if (qsim::dlg::counters().eventsQueued < 1024) sr_putevt(1, TDX_PLAY, 0, nullptr, 0);
  });
  METAEVENT event{};
  for (auto _ : state) {
    sr_waitevt(-1);
    gc_GetMetaEvent(&event);
    benchmark::DoNotOptimize(event.evttype);
  }
  stop = true;
  poster.join();
  state.SetItemsProcessed(state.iterations());
  qsim::dlg::reset();
}
BENCHMARK(BM_WaitFromAnotherThread)->UseRealTime();

// The line device of every time slot and analog line of the default
// inventory, numbered as the board software names them.
std::vector<std::string> defaultLines() {
  std::vector<std::string> lines;
  unsigned spans = 0, voiceBoards = 0;
  for (const qsim::dlg::PhysicalBoard& board : qsim::dlg::defaultInventory().boards)
    for (const qsim::dlg::VirtualBoard& virtualBoard : board.boards) {
      if (virtualBoard.kind == qsim::dlg::BoardKind::Span) {
        const std::string span = "dtiB" + std::to_string(++spans);
        const std::string protocol = virtualBoard.protocol == "ISDN" ? "ISDN" : "pdk_us_mf_io";
        for (unsigned t = 1; t <= virtualBoard.channels; ++t)
          lines.push_back(":N_" + span + "T" + std::to_string(t) + ":P_" + protocol);
      } else if (virtualBoard.kind == qsim::dlg::BoardKind::Voice || virtualBoard.kind == qsim::dlg::BoardKind::Analog) {
        const std::string voice = "dxxxB" + std::to_string(++voiceBoards);
        if (virtualBoard.kind != qsim::dlg::BoardKind::Analog) continue;
        for (unsigned c = 1; c <= virtualBoard.channels; ++c)
          lines.push_back(":V_" + voice + "C" + std::to_string(c) + ":P_pdk_na_an_io");
      }
    }
  return lines;
}

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One iteration: a second of the real clock with nothing to do but tick.
void BM_IdleTickEveryLineOpen(benchmark::State& state) {
  qsim::Clock& clock = qsim::Simulation::instance().clock();
  if (clock.mode() != qsim::Clock::Mode::Real) {
    state.SkipWithError("QUORVEL_SIM_CLOCK must be real (the default)");
    return;
  }
  qsim::dlg::reset();
  gc_Start(nullptr);
  std::vector<LINEDEV> opened;
  for (const std::string& line : defaultLines()) {
    LINEDEV device = 0;
    if (gc_OpenEx(&device, line.c_str(), EV_SYNC, nullptr) == 0) opened.push_back(device);
  }
  while (sr_waitevt(0) == 0) {
  }
  double cpu = 0;
  uint64_t ticks = 0;
  for (auto _ : state) {
    const double cpuBefore = processCpuSeconds();
    const uint64_t ticksBefore = clock.ticks();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu += processCpuSeconds() - cpuBefore;
    ticks += clock.ticks() - ticksBefore;
  }
  state.counters["lines"] = static_cast<double>(opened.size());
  state.counters["cpu_us_per_tick"] = ticks == 0 ? 0 : cpu * 1e6 / static_cast<double>(ticks);
  state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / static_cast<double>(state.iterations());
  for (LINEDEV device : opened) gc_Close(device);
  gc_Stop();
  qsim::dlg::reset();
}
BENCHMARK(BM_IdleTickEveryLineOpen)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
