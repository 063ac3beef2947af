// Inbound call set-up on the plug-in's side: from the stack's new call
// handed to the inbound call-leg machine to the 200 handed to the leg (and
// by it to the stack), the call engine accepting and answering at once and
// the media's capacity in. The SIP stack runs in this process on a
// loopback port, a socket plays the caller; the caller's INVITE before and
// the ACK and BYE after each set-up are not timed. Items are calls.
#include <benchmark/benchmark.h>

#include <log4cplus/logger.h>

#include "DrivenInMachine.h"
#include "LegWire.h"

namespace {

using namespace Quorvel;
using namespace Quorvel::Testing;

void BM_InboundSetUpToThe200(benchmark::State& state) {
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::FATAL_LOG_LEVEL);
  Assertion::setAbortOnAssert(false);
  // The stack starts once a process: one run of this benchmark, a fixed
  // number of calls.
  LegWire wire;
  const TSHandle<ROConfiguration> config = LegWire::optionsConfig();
  for (auto _ : state) {
    state.PauseTiming();
    const HandedCalls::Handed handed = wire.invite(true);
    DrivenInMachine driven(config);
    state.ResumeTiming();

    driven.called(handed.call, handed.invite);
    driven.giveCapacity();
    driven.machine->processEvent(InviteAcceptedEvent(RingType(1)));
    driven.machine->processEvent(RemoteConnEvent(Call::PVD_CONNECT));

    state.PauseTiming();
    if (driven.state() != "ANSWERING") {
      state.SkipWithError(("ended in " + driven.state()).c_str());
      break;
    }
    wire.confirm(wire.nextOfCall(handed, "SIP/2.0 200"), handed);
    driven.machine->kill();
    wire.answer(wire.nextOfCall(handed, "BYE "));
    handed.user->log.waitFor("terminated 200", 1, std::chrono::seconds(30));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  // Its threads end before the process's statics go.
  SipStack::instance()->stop();
  SipStack::instance()->waitUntilDone();
}
// Few calls: each leaves the stack's transactions until their lifetime ends.
BENCHMARK(BM_InboundSetUpToThe200)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
