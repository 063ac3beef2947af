// Outbound call set-up on the plug-in task: from the call engine's invite
// reaching the outbound call-leg machine to the INVITE handed to the SIP
// stack, the media's capacity given as soon as the machine asks for it.
// The plug-in runs in this process on a loopback port over a media engine
// whose endpoints only record; a socket plays the callee and refuses each
// call with 486. The leg's acquisition before, and the refusal and release
// after each set-up, are not timed. Items are calls.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>

#include <quorvel/CallInfoImpl>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/TaskObjectProxy>

#include "LegWire.h"
#include "OutCallEvents.h"
#include "SipNetIfTestSupport.h"

namespace {

using namespace Quorvel;
using namespace Quorvel::Testing;

// The call engine's side of the legs: counts the refusals, which come on
// the plug-in task.
class Refusals {
public:
  void add() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    m_changed.notify_all();
  }
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_count >= count; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_count = 0;
};

class RefusedCallOut : public RecordingCallOut {
public:
  explicit RefusedCallOut(Refusals& refusals) : RecordingCallOut(m_failures), m_refusals(refusals) {}
  bool inviteRejected(ConnectionFailureType failure) override {
    RecordingCallOut::inviteRejected(failure);
    m_refusals.add();
    return true;
  }

private:
  std::vector<ConnectionFailureEnum> m_failures;
  Refusals& m_refusals;
};

void BM_OutboundSetUpToTheInvite(benchmark::State& state) {
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::FATAL_LOG_LEVEL);
  Assertion::setAbortOnAssert(false);
  auto* media = new RecordingMediaEngine;
  media->makeEndpoints = true;
  // T1 well above the callee's answer: the INVITE is not repeated.
  NetIfRun run(media,
               "quorvel.rtp.encodingList = pcmu G729 pcma\nquorvel.media.rtp.packetSizeMs = 20\n"
               "quorvel.sip.TimerT1 = 500\nquorvel.sip.TimerT2 = 4000\n");
  if (!run.start()) {
    state.SkipWithError("the plug-in did not start");
    return;
  }
  KvSipLlTest::PlainSocket callee(SOCK_DGRAM);
  CallLegInfoImpl routed;
  routed.setStringParameter("sip.out.requestUri", ("sip:callee@127.0.0.1:" + std::to_string(callee.port())).c_str());
  routed.setStringParameter("media.rtp.stream0", "sendrecv");
  CallInfoImpl call;
  call.addLegInfo(routed);
  auto& slot = run.calls().getOutSMPool().getProxyDataAt(SipCallTask::OUT_CALL_LEG_PROXIES);
  Refusals refusals;
  std::set<std::string> answered;  // Call-IDs: a late repeat of their INVITE is passed over
  std::size_t calls = 0;
  for (auto _ : state) {
    const std::string callId = "bench-" + std::to_string(calls++);
    std::unique_ptr<OutCallLeg> leg(run.netIf->getOutCallLeg(new RefusedCallOut(refusals), callId.c_str()));
    const unsigned proxyId = dynamic_cast<TaskObjectProxyNoT&>(*leg).getID();
    double seconds = 0;
    std::string reached;
    run.onTask([&] {
      const SipCallTask::OutSMPtr machine = activeOutMachine(run.calls(), callId);
      if (machine.isNull()) return;
      const auto start = std::chrono::steady_clock::now();
      machine->processEvent(InviteEvent(TaskObjectProxyData<OutStateMachine>(&slot, proxyId, true), call));
      machine->processEvent(
          VoipSetCapacityMediaEvent(0, MediaEndpoint::RX_DIRECTION, new MediaEndpointCapacity(endpointCapacity())));
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      reached = machine->getCurrentStateName();
    });
    state.SetIterationTime(seconds);
    if (reached != "INVITING") {
      state.SkipWithError(("ended in " + (reached.empty() ? std::string("no machine") : reached)).c_str());
      break;
    }
    std::string invite;
    while (invite.empty()) {
      const std::string message = callee.receive(30000);
      if (message.empty()) break;
      const std::string id = LegWire::headerLine(message, "Call-ID");
      if (message.rfind("INVITE ", 0) == 0 && answered.insert(id).second) invite = message;
    }
    if (invite.empty()) {
      state.SkipWithError("the callee got no INVITE");
      break;
    }
    callee.sendTo(run.port(), LegWire::refusal(invite, "486 Busy Here"));
    if (!refusals.waitFor(calls)) {
      state.SkipWithError("the call engine was not told of the 486");
      break;
    }
    leg.reset();
  }
  state.SetItemsProcessed(state.iterations());
}
// Few calls: each leaves the stack's transactions until their lifetime ends.
BENCHMARK(BM_OutboundSetUpToTheInvite)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
