// One PSTN channel's call machine on its own, over instant stand-ins:
// board events routed through the machine to its board channel, and whole
// outbound calls from idle back to idle.
#include <string>

#include <benchmark/benchmark.h>

#include <quorvel/Logger>

#include "ChannelMachineFakes.h"
#include "PSTNChannelEvent.h"
#include "PSTNTaskChannel.h"

namespace {

using namespace Quorvel;

struct Line {
  explicit Line(PSTNChannel::Direction direction)
      : board(new Testing::RecordingBoardChannel("B1C1", direction)), boardPtr(board), channel(netIf, boardPtr) {
    channel.goToInitialState(PSTNEventImpl(PSTNEvent::ePUT_CHANNEL_IN_SERVICE));
    channel.processEvent(PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_INITIALIZED, "B1C1"));
  }

  Testing::RecordingChannelNetIf netIf;
  Testing::RecordingBoardChannel* board;
  PSTNBidirStateMachine::BoardChannelPtr boardPtr;
  PSTNTaskChannel channel;
};

void BM_BoardEventsRouted(benchmark::State& state) {
  Logger("quorvel").setLogLevel(ERROR);
  Line line(PSTNChannel::BIDIR);
  const PSTNChannelEvent event(PSTNEvent::eBOARD_SPECIFIC, "B1C1");
  for (auto _ : state) benchmark::DoNotOptimize(line.channel.processEvent(event));
  if (line.board->numBoardEvents != state.iterations()) state.SkipWithError("events were lost");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoardEventsRouted);

// Bound, invited, hung up by the engine, dropped by the board, idle again.
void BM_IdleCallIdleCycle(benchmark::State& state) {
  Logger("quorvel").setLogLevel(ERROR);
  Line line(PSTNChannel::OUT);
  Testing::CallRecord record;
  const PSTNEventImpl invite(PSTNEvent::eCALLENG_INVITE);
  const PSTNEventImpl hangup(PSTNEvent::eCALLENG_HANGUP);
  const PSTNChannelEvent dropped(PSTNEvent::eBOARD_CALL_DROPPED, "B1C1");
  const PSTNStateMachine::ProxyData binding(&line.netIf.container, 7, true);
  unsigned cycles = 0;
  for (auto _ : state) {
    if (!line.channel.initOutCall(new Testing::RecordingCallOut(record), "call-1", binding)) {
      state.SkipWithError("the channel refused the call");
      break;
    }
    line.channel.processEvent(invite);
    line.channel.processEvent(hangup);
    line.channel.processEvent(dropped);
    // The stand-ins' records would grow with the run.
    if ((++cycles & 1023U) == 0) {
      line.board->requests.clear();
      line.netIf.started.clear();
      line.netIf.done.clear();
      line.netIf.container.released.clear();
      record.calls.clear();
    }
  }
  if (std::string(line.channel.getCurrentStateName()) != "IDLE") state.SkipWithError("the call did not end in IDLE");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdleCallIdleCycle);

}  // namespace
