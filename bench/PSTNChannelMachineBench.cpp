// One PSTN channel's call machine on its own, over instant stand-ins:
// board events routed through the machine to its board channel, whole
// outbound calls from idle back to idle, and the time from the engine's
// invite to the board's make-call request.
#include <chrono>
#include <initializer_list>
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

// Outbound calls one after the other on an OUT line, each bound to a new
// call-out interface, carried by `call` and back in IDLE after it.
template <class Call>
void outboundCalls(benchmark::State& state, Call call) {
  Logger("quorvel").setLogLevel(ERROR);
  Line line(PSTNChannel::OUT);
  Testing::CallRecord record;
  unsigned cycles = 0;
  for (auto _ : state) {
    if (!line.bind(record)) {
      state.SkipWithError("the channel refused the call");
      break;
    }
    call(line);
    if ((++cycles & 1023U) == 0) line.forget(record);
  }
  if (std::string(line.channel.getCurrentStateName()) != "IDLE") state.SkipWithError("the call did not end in IDLE");
  state.SetItemsProcessed(state.iterations());
}

const PSTNEventImpl kHangUp(PSTNEvent::eCALLENG_HANGUP);
const PSTNChannelEvent kDropped(PSTNEvent::eBOARD_CALL_DROPPED, "B1C1");

// Invited, hung up by the engine, dropped by the board.
void BM_IdleCallIdleCycle(benchmark::State& state) {
  const PSTNLegInfoEvent invite = newInvite();
  outboundCalls(state, [&](Line& line) {
    for (const PSTNEvent* event : std::initializer_list<const PSTNEvent*>{&invite, &kHangUp, &kDropped}) {
      line.channel.processEvent(*event);
    }
  });
}
BENCHMARK(BM_IdleCallIdleCycle);

PSTNMediaStatusEvent mediaStatus(PSTNEvent::EventType type, MediaEndpoint::Direction direction) {
  return PSTNMediaStatusEvent(type, direction, MediaEndpointCallback::EPT_OP_OK);
}

// A whole outbound call: invited, alerted, answered, its media started,
// hung up by the engine, its media stopped, dropped by the board.
void BM_OutboundCallCycle(benchmark::State& state) {
  const PSTNLegInfoEvent invite = newInvite();
  const PSTNChannelEvent alerting(PSTNEvent::eBOARD_ALERTING, "B1C1");
  const PSTNBoardChannel::ConnectionEvent answered("B1C1", Call::NOTENABLED_CONNECT);
  const PSTNMediaStatusEvent configured = mediaStatus(PSTNEvent::eMEDIA_CONFIG_STATUS, MediaEndpoint::RXTX_DIRECTION);
  const PSTNMediaStatusEvent startedTx = mediaStatus(PSTNEvent::eMEDIA_START_STATUS, MediaEndpoint::TX_DIRECTION);
  const PSTNMediaStatusEvent startedRx = mediaStatus(PSTNEvent::eMEDIA_START_STATUS, MediaEndpoint::RX_DIRECTION);
  const PSTNMediaStatusEvent stoppedTx = mediaStatus(PSTNEvent::eMEDIA_STOP_STATUS, MediaEndpoint::TX_DIRECTION);
  const PSTNMediaStatusEvent stoppedRx = mediaStatus(PSTNEvent::eMEDIA_STOP_STATUS, MediaEndpoint::RX_DIRECTION);
  // The media machine's reports, delivered as the network interface does.
  const PSTNEventImpl mediaStarted(PSTNEvent::eCALLENG_MEDIA_STARTED);
  const PSTNEventImpl mediaStopped(PSTNEvent::eCALLENG_MEDIA_STOPPED);
  bool connected = true;
  outboundCalls(state, [&](Line& line) {
    for (const PSTNEvent* event : std::initializer_list<const PSTNEvent*>{
             &invite, &alerting, &answered, &configured, &startedTx, &startedRx, &mediaStarted, &kHangUp, &stoppedTx,
             &stoppedRx, &mediaStopped, &kDropped}) {
      line.channel.processEvent(*event);
      if (event == &answered) connected = connected && line.channel.getCurrentStateName() == std::string("CONNECTED");
    }
  });
  if (!connected) state.SkipWithError("a call was never answered");
}
BENCHMARK(BM_OutboundCallCycle);

// From the engine's invite entering the channel to the board's make-call
// request; the release after it is not timed.
void BM_InviteToMakeCall(benchmark::State& state) {
  const PSTNLegInfoEvent invite = newInvite();
  outboundCalls(state, [&](Line& line) {
    const Clock::time_point start = Clock::now();
    line.channel.processEvent(invite);
    state.SetIterationTime(std::chrono::duration<double>(line.board->asked - start).count());
    line.channel.processEvent(kHangUp);
    line.channel.processEvent(kDropped);
  });
}
BENCHMARK(BM_InviteToMakeCall)->UseManualTime();

}  // namespace
