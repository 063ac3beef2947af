// The simulated voice channels' cost: CPU per playing stream per 20 ms tick
// on a manual clock, each channel playing through user I/O and listening to
// its neighbour's transmit slot with digit and tone detection on, in both
// signal modes. It sizes end-to-end tests that run on two cores.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dlgsim/control.h"
#include "dlgsim/dx.h"
#include "simmedia/Simulation.h"

namespace {

const bool kManualClock = [] { return setenv("QUORVEL_SIM_CLOCK", "manual", 1) == 0; }();

int endlessRead(intptr_t, char* buffer, unsigned count) {
  std::memset(buffer, 0x55, count);
  return static_cast<int>(count);
}

int discardWrite(intptr_t, char*, unsigned count) { return static_cast<int>(count); }

long noSeek(intptr_t, long offset, int) { return offset; }

void BM_PlayingStreams(benchmark::State& state) {
  const auto mode = state.range(0) == 0 ? qsim::SignalMode::Symbolic : qsim::SignalMode::Audio;
  const int streams = static_cast<int>(state.range(1));
  qsim::dlg::reset();
  qsim::dlg::Inventory inventory;
  std::string error;
  // Four channels a voice board, transmitting from slot 100 up.
  qsim::dlg::parseInventory("board dm3 DM3 BENCH\nvoice boards=" + std::to_string((streams + 3) / 4) + " slot=100\n",
                            inventory, error);
  if (!kManualClock || !qsim::dlg::configure(inventory)) {
    state.SkipWithError("cannot set up the boards");
    return;
  }
  qsim::dlg::setSignalDetection(mode);
  dx_setuio(DX_UIO{endlessRead, discardWrite, noSeek});
  std::vector<int> handles;
  DX_IOTT chain{.io_type = static_cast<unsigned short>(IO_UIO | IO_EOT), .io_length = -1};
  DX_XPB format{static_cast<unsigned short>(FILE_FORMAT_VOX), static_cast<unsigned short>(DATA_FORMAT_ALAW),
                static_cast<unsigned long>(DRT_8KHZ), 8};
  for (int i = 0; i < streams; ++i) {
    const std::string name = "dxxxB" + std::to_string(i / 4 + 1) + "C" + std::to_string(i % 4 + 1);
    const int handle = dx_open(name.c_str(), 0);
    long slot = 100 + (i + 1) % streams;
    SC_TSINFO slots{1, &slot};
    int size = 160;
    dx_setparm(handle, DXCH_TXDATABUFSIZE, &size);
    dx_listen(handle, &slots);
    dx_setevtmsk(handle, DM_DIGITS | DM_SILON | DM_SILOF);
    dx_blddtcad(110, 480, 30, 620, 30, 50, 5, 50, 5, 2);
    dx_addtone(handle, 0, 0);
    dx_enbtone(handle, 110, DM_TONEON | DM_TONEOFF);
    dx_playiottdata(handle, &chain, nullptr, &format, EV_ASYNC);
    handles.push_back(handle);
  }
  qsim::Clock& clock = qsim::Simulation::instance().clock();
  for (auto _ : state) clock.advance(qsim::kTickMs);
  // Seconds of CPU per stream and tick (printed with its SI prefix, "u" for microseconds).
  state.counters["cpu_per_stream_tick"] = benchmark::Counter(static_cast<double>(state.iterations()) * streams,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  qsim::dlg::reset();
}
BENCHMARK(BM_PlayingStreams)
    ->ArgNames({"audio", "streams"})
    ->ArgsProduct({{0, 1}, {1, 30, 120}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
