// The simulated board software's event path: events per second posted with
// sr_putevt and taken with sr_waitevt and gc_GetMetaEvent, on one thread and
// from a second posting thread.
#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "dlgsim/control.h"
#include "dlgsim/gc.h"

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

}  // namespace
