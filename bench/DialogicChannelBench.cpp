// Board events through a board channel's processEvent: with an empty queue,
// and with ten events of another call waiting in it (each processed event
// offers the oldest again).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <quorvel/Logger>

#include "DialogicEvent.h"
#include "DialogicTestChannel.h"

namespace {

using namespace Quorvel;

DialogicBoardSpecificEvent channelBenchEvent(long type, long crn) {
  METAEVENT meta{};
  meta.flags = GCME_GC_EVENT;
  meta.evttype = type;
  meta.crn = crn;
  return DialogicBoardSpecificEvent("B1-T1", meta);
}

void boardEvents(benchmark::State& state) {
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  // The cost of the machine, not of writing the debug lines.
  Logger("quorvel").setLogLevel(WARN);
  Testing::RecordingChannelNetIf netIf;
  Testing::TestDialogicChannel channel(
      netIf, Dialogic::ChannelImplBase::DeviceManagerPtr(new DialogicDeviceManager(Testing::idleNetIf())));
  if (!channel.configure(Testing::channelConfig())) {
    state.SkipWithError("configure failed");
    return;
  }
  constexpr long kOtherCall = 99;
  channel.initial().defer = [](const PSTNEvent& event) {
    const auto* board = dynamic_cast<const DialogicBoardSpecificEvent*>(&event);
    return board != nullptr && board->getMetaEvent().crn == kOtherCall;
  };
  for (long i = 0; i < state.range(0); ++i) channel.processEvent(channelBenchEvent(GCEV_OFFERED, kOtherCall));
  const DialogicBoardSpecificEvent event = channelBenchEvent(GCEV_PROCEEDING, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(channel.processEvent(event));
    channel.initial().seen.clear();
  }
  if (channel.getEventQueueSize() != static_cast<unsigned>(state.range(0))) state.SkipWithError("queue changed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(boardEvents)->Arg(0)->Arg(10)->ArgName("deferred");

}  // namespace
