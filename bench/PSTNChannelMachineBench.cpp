// One PSTN channel's call machine on its own, over instant stand-ins:
// board events routed through the machine to its board channel, whole
// outbound calls from idle back to idle, and the time from the engine's
// invite to the board's make-call request.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include <quorvel/CallLegInfoImpl>
#include <quorvel/Logger>

#include "ChannelMachineFakes.h"
#include "PSTNBoardChannel.h"
#include "PSTNChannelEvent.h"
#include "PSTNLegInfoEvent.h"
#include "PSTNMediaEvent.h"
#include "PSTNTaskChannel.h"

namespace {

using namespace Quorvel;

using Clock = std::chrono::steady_clock;

// Notes when the call was asked of it.
class StampingBoardChannel : public Testing::RecordingBoardChannel {
public:
  using RecordingBoardChannel::RecordingBoardChannel;
  bool makeCall(const ParameterTrie& routing) override {
    asked = Clock::now();
    return RecordingBoardChannel::makeCall(routing);
  }
  Clock::time_point asked;
};

PSTNLegInfoEvent newInvite() {
  CallLegInfoImpl leg;
  leg.setStringParameter("pstn.out.phoneNumber", "5551234");
  return PSTNLegInfoEvent(PSTNEvent::eCALLENG_INVITE, leg);
}

struct Line {
  explicit Line(PSTNChannel::Direction direction)
      : board(new StampingBoardChannel("B1C1", direction)), boardPtr(board), channel(netIf, boardPtr) {
    channel.goToInitialState(PSTNEventImpl(PSTNEvent::ePUT_CHANNEL_IN_SERVICE));
    channel.processEvent(PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_INITIALIZED, "B1C1"));
  }

  // The stand-ins' records would grow with the run.
  void forget(Testing::CallRecord& record) {
    board->requests.clear();
    netIf.started.clear();
    netIf.done.clear();
    netIf.reports.clear();
    netIf.mediaCallbackRequests.clear();
    netIf.container.released.clear();
    record.calls.clear();
  }
  bool bind(Testing::CallRecord& record) {
    return channel.initOutCall(new Testing::RecordingCallOut(record), "call-1",
                               PSTNStateMachine::ProxyData(&netIf.container, 7, true));
  }

  Testing::RecordingChannelNetIf netIf;
  StampingBoardChannel* board;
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
  const PSTNLegInfoEvent invite = newInvite();
  const PSTNEventImpl hangup(PSTNEvent::eCALLENG_HANGUP);
  const PSTNChannelEvent dropped(PSTNEvent::eBOARD_CALL_DROPPED, "B1C1");
  unsigned cycles = 0;
  for (auto _ : state) {
    if (!line.bind(record)) {
      state.SkipWithError("the channel refused the call");
      break;
    }
    line.channel.processEvent(invite);
    line.channel.processEvent(hangup);
    line.channel.processEvent(dropped);
    if ((++cycles & 1023U) == 0) line.forget(record);
  }
  if (std::string(line.channel.getCurrentStateName()) != "IDLE") state.SkipWithError("the call did not end in IDLE");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdleCallIdleCycle);

// A whole outbound call: invited, alerted, answered, its media started,
// hung up by the engine, its media stopped, dropped by the board.
void BM_OutboundCallCycle(benchmark::State& state) {
  Logger("quorvel").setLogLevel(ERROR);
  Line line(PSTNChannel::OUT);
  Testing::CallRecord record;
  const PSTNLegInfoEvent invite = newInvite();
  const PSTNChannelEvent alerting(PSTNEvent::eBOARD_ALERTING, "B1C1");
  const PSTNBoardChannel::ConnectionEvent answered("B1C1", Call::NOTENABLED_CONNECT);
  const PSTNMediaStatusEvent configured(PSTNEvent::eMEDIA_CONFIG_STATUS, MediaEndpoint::RXTX_DIRECTION,
                                        MediaEndpointCallback::EPT_OP_OK);
  const PSTNMediaStatusEvent startedTx(PSTNEvent::eMEDIA_START_STATUS, MediaEndpoint::TX_DIRECTION,
                                       MediaEndpointCallback::EPT_OP_OK);
  const PSTNMediaStatusEvent startedRx(PSTNEvent::eMEDIA_START_STATUS, MediaEndpoint::RX_DIRECTION,
                                       MediaEndpointCallback::EPT_OP_OK);
  const PSTNMediaStatusEvent stoppedTx(PSTNEvent::eMEDIA_STOP_STATUS, MediaEndpoint::TX_DIRECTION,
                                       MediaEndpointCallback::EPT_OP_OK);
  const PSTNMediaStatusEvent stoppedRx(PSTNEvent::eMEDIA_STOP_STATUS, MediaEndpoint::RX_DIRECTION,
                                       MediaEndpointCallback::EPT_OP_OK);
  // The media machine's reports, delivered as the network interface does.
  const PSTNEventImpl mediaStarted(PSTNEvent::eCALLENG_MEDIA_STARTED);
  const PSTNEventImpl mediaStopped(PSTNEvent::eCALLENG_MEDIA_STOPPED);
  const PSTNEventImpl hangup(PSTNEvent::eCALLENG_HANGUP);
  const PSTNChannelEvent dropped(PSTNEvent::eBOARD_CALL_DROPPED, "B1C1");
  unsigned cycles = 0;
  for (auto _ : state) {
    if (!line.bind(record)) {
      state.SkipWithError("the channel refused the call");
      break;
    }
    for (const PSTNEvent* event : {static_cast<const PSTNEvent*>(&invite), static_cast<const PSTNEvent*>(&alerting),
                                   static_cast<const PSTNEvent*>(&answered), static_cast<const PSTNEvent*>(&configured),
                                   static_cast<const PSTNEvent*>(&startedTx), static_cast<const PSTNEvent*>(&startedRx),
                                   static_cast<const PSTNEvent*>(&mediaStarted), static_cast<const PSTNEvent*>(&hangup),
                                   static_cast<const PSTNEvent*>(&stoppedTx), static_cast<const PSTNEvent*>(&stoppedRx),
                                   static_cast<const PSTNEvent*>(&mediaStopped),
                                   static_cast<const PSTNEvent*>(&dropped)}) {
      line.channel.processEvent(*event);
    }
    if ((++cycles & 1023U) == 0) line.forget(record);
  }
  if (std::string(line.channel.getCurrentStateName()) != "IDLE") state.SkipWithError("the call did not end in IDLE");
  if (record.connectionType != Call::NOTENABLED_CONNECT) state.SkipWithError("the call was never answered");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutboundCallCycle);

// From the engine's invite entering the channel to the board's make-call
// request; the release after it is not timed.
void BM_InviteToMakeCall(benchmark::State& state) {
  Logger("quorvel").setLogLevel(ERROR);
  Line line(PSTNChannel::OUT);
  Testing::CallRecord record;
  const PSTNLegInfoEvent invite = newInvite();
  const PSTNEventImpl hangup(PSTNEvent::eCALLENG_HANGUP);
  const PSTNChannelEvent dropped(PSTNEvent::eBOARD_CALL_DROPPED, "B1C1");
  unsigned cycles = 0;
  for (auto _ : state) {
    if (!line.bind(record)) {
      state.SkipWithError("the channel refused the call");
      break;
    }
    const Clock::time_point start = Clock::now();
    line.channel.processEvent(invite);
    state.SetIterationTime(std::chrono::duration<double>(line.board->asked - start).count());
    line.channel.processEvent(hangup);
    line.channel.processEvent(dropped);
    if ((++cycles & 1023U) == 0) line.forget(record);
  }
  if (std::string(line.channel.getCurrentStateName()) != "IDLE") state.SkipWithError("the call did not end in IDLE");
}
BENCHMARK(BM_InviteToMakeCall)->UseManualTime();

}  // namespace
