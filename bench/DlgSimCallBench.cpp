// Complete simulated ISDN calls per second on a manual clock: the far end
// offers, the line accepts, answers, drops and releases; then the line
// places a call the far end's policy alerts and answers, and it is cleared.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "dlgsim/control.h"
#include "dlgsim/farend.h"
#include "dlgsim/gc.h"
#include "simmedia/Simulation.h"

namespace {

const bool kManualClock = [] { return setenv("QUORVEL_SIM_CLOCK", "manual", 1) == 0; }();

// Takes every queued event; false when none of the wanted type came.
bool drain(long wanted) {
  bool seen = false;
  METAEVENT event{};
  while (sr_waitevt(0) == 0 && gc_GetMetaEvent(&event) == 0) seen = seen || event.evttype == wanted;
  return seen;
}

void BM_CompleteCalls(benchmark::State& state) {
  const bool outbound = state.range(0) != 0;
  qsim::dlg::reset();
  qsim::dlg::Inventory inventory;
  std::string error;
  qsim::dlg::parseInventory("board dm3 DM3 BENCH\nspan isdn t1 slot=0\n", inventory, error);
  LINEDEV line = 0;
  if (!kManualClock || !qsim::dlg::configure(inventory) || gc_Start(nullptr) != 0 ||
      gc_OpenEx(&line, ":N_dtiB1T1:P_ISDN", EV_ASYNC, nullptr) != 0 ||
      gc_WaitCall(line, nullptr, nullptr, -1, EV_ASYNC) != 0) {
    state.SkipWithError("cannot set up the line");
    return;
  }
  qsim::dlg::Line far = qsim::dlg::Line::at("B1-T1");
  far.policy("alert@20 answer@40");
  qsim::Clock& clock = qsim::Simulation::instance().clock();
  drain(0);
  for (auto _ : state) {
    CRN crn = 0;
    if (outbound) {
      gc_MakeCall(line, &crn, "5550100", nullptr, 0, EV_ASYNC);
      clock.advance(40);
    } else {
      crn = far.offer({.ani = "5551000", .dnis = "8001"});
      gc_AcceptCall(crn, 0, EV_ASYNC);
      gc_AnswerCall(crn, 0, EV_ASYNC);
    }
    gc_DropCall(crn, 16, EV_ASYNC);
    gc_ReleaseCallEx(crn, EV_ASYNC);
    if (!drain(GCEV_RELEASECALL)) {
      state.SkipWithError("a call did not complete");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  gc_Close(line);
  gc_Stop();
  qsim::dlg::reset();
}
BENCHMARK(BM_CompleteCalls)->Arg(0)->Arg(1)->ArgName("outbound");

}  // namespace
