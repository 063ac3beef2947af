// DISCONNECTING and IDLE, the last two states of both call-leg machines,
// driven by events and by a timer scheduler the test fires.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/ParameterHashMap>

#include "InStateMachine.h"
#include "OutStateMachine.h"
#include "SipCallEvents.h"
#include "SipTestMessages.h"
#include "VoipMediaTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ManualTimerScheduler.h"

namespace Quorvel::Testing {
namespace {

// Runs the closing states of the inbound and the outbound machine through one set of expectations.
// bothMachines() supplies a maker per direction, and each maker hides its machine type behind
// EndStateCall. A test makes a call, enters a named state directly, then processes events or fires
// a timer. It judges the result by the state name, the owner's out-of-service count and the
// captured log lines. Entering must come before processing, because enter() is what gives the
// machine its scheduler and its current state.
class OutOfServiceCounter : public VoipStateMachineOwner {
public:
  void stateMachineOutOfService(const VoipStateMachineNoT&) override { ++count; }
  int count = 0;
};

// A machine of either direction started in the state the test names.
template <class Machine, class CallIfPtr>
class EndStateMachine : public Machine {
  using Timed = TimeoutStateMachine<VoipEvent, VoipNamedState<CallIfPtr>, CallLogger>;

public:
  // Starts the machine in any state without playing the call that leads there. The name must be
  // set before goToInitialState() uses it, and the scheduler must be in place by then because
  // entering DISCONNECTING starts a timer. The eINVALID event only fills the argument, as no real
  // event caused the entry.
  bool enter(const char* state, TimerScheduler& scheduler) {
    this->setInitialStateName(state);
    this->Timed::initialize(&scheduler, this);
    return this->goToInitialState(VoipEvent(EventType::eINVALID));
  }
};

// One call of a machine: its leg (one stream) unless `withLeg` is false,
// its configuration and the counts the test reads.
class EndStateCall {
public:
  virtual ~EndStateCall() = default;
  virtual VoipStateMachineNoT& machineBase() = 0;
  virtual bool enter(const char* state) = 0;
  virtual bool process(const VoipEvent& event) = 0;
  virtual std::string state() = 0;

  // These live in the base so that they outlive the machine, which is a member of the derived
  // class and is destroyed first. The machine is given the addresses of the scheduler and the
  // owner.
  ManualTimerScheduler scheduler;
  OutOfServiceCounter owner;
  RecordingEndpointFactory factory;
};

template <class Machine, class CallIfPtr>
class EndStateCallOf : public EndStateCall {
public:
  // With `withLeg` false the machine keeps no leg at all, which is how the IDLE test reaches the
  // path without media. The owner is passed here, so its count covers the machine's whole life.
  EndStateCallOf(const TSHandle<ROConfiguration>& config, bool withLeg) {
    m_machine.configure(config, &owner);
    m_machine.setCallId("end-call");
    if (withLeg) {
      auto* leg = new MediaOnlyLeg(factory, config);
      // The media get the machine's own call id and the machine itself, and are initialized before
      // they are configured with their single sendrecv stream.
      leg->getMedia().initialize("end-call", &m_machine);
      EXPECT_TRUE(leg->getMedia().configure(*legInfoWith({"sendrecv"})));
      m_machine.setSipLeg(leg);
    }
  }
  VoipStateMachineNoT& machineBase() override { return m_machine; }
  bool enter(const char* state) override { return m_machine.enter(state, scheduler); }
  bool process(const VoipEvent& event) override { return m_machine.processEvent(event); }
  std::string state() override { return m_machine.getCurrentStateName(); }

private:
  EndStateMachine<Machine, CallIfPtr> m_machine;
};

using MakeCall = std::function<std::unique_ptr<EndStateCall>(const TSHandle<ROConfiguration>&, bool)>;

// The list is built on the first call and kept, so the returned reference stays valid while a test
// loops over it. The name beside each maker ends up in the failure trace.
const std::vector<std::pair<const char*, MakeCall>>& bothMachines() {
  static const std::vector<std::pair<const char*, MakeCall>> machines = {
      {"inbound",
       [](const TSHandle<ROConfiguration>& config, bool withLeg) -> std::unique_ptr<EndStateCall> {
         return std::make_unique<EndStateCallOf<InStateMachine, InCallIfPtr>>(config, withLeg);
       }},
      {"outbound",
       [](const TSHandle<ROConfiguration>& config, bool withLeg) -> std::unique_ptr<EndStateCall> {
         return std::make_unique<EndStateCallOf<OutStateMachine, OutCallIfPtr>>(config, withLeg);
       }},
  };
  return machines;
}

// Zero leaves the parameter out of the map instead of storing a time-out of 0, so the machine then
// runs on its own default.
TSHandle<ROConfiguration> disconnectingTimeout(int timeoutMs) {
  auto* map = new ParameterHashMap;
  if (timeoutMs != 0) map->setIntParameter("quorvel.sip.state.Disconnecting.timeoutMs", timeoutMs);
  return TSHandle<ROConfiguration>(map);
}

std::shared_ptr<VoipEvent> responseEvent(unsigned code) {
  return std::make_shared<SipResponseEvent>(responseWith(code, "Reason"));
}

// The 16 events each meet a fresh call of both machines, 32 runs in all. Final responses of 2xx,
// 4xx, 5xx and 6xx end the wait, while 180, 183 and 302 do not. A 180 is quiet when it arrives as
// a SipResponseEvent but draws a warning as a bare e180_RINGING event.
TEST(SipLegEndStates, DisconnectingEndsOnTheAnswerToItsByeOnly) {
  struct Case {
    const char* name;
    std::shared_ptr<VoipEvent> event;
    const char* next;
    LogLevel level;      // the line the event leaves, when `line` is set
    // Null does not mean unchecked: the run must then leave no WARN message at all.
    const char* line;
  };
  const std::vector<Case> cases = {
      {"kill", std::make_shared<VoipEvent>(EventType::eAPI_KILL), "IDLE", DEBUG, nullptr},
      {"200", std::make_shared<VoipEvent>(EventType::e200_OK), "IDLE", DEBUG, nullptr},
      {"481 event", std::make_shared<VoipEvent>(EventType::e481_CALLEG_DOESNOTEXIST), "IDLE", DEBUG, nullptr},
      {"180 stays", responseEvent(180), "DISCONNECTING", DEBUG, nullptr},
      {"183 stays", responseEvent(183), "DISCONNECTING", DEBUG, nullptr},
      {"a 2xx response", responseEvent(202), "IDLE", DEBUG, nullptr},
      {"302 unexpected", responseEvent(302), "DISCONNECTING", WARN, "unexpected event (eSIP_RESPONSE code=302)"},
      {"481", responseEvent(481), "IDLE", DEBUG, "Received a 481 in response to a BYE"},
      {"486", responseEvent(486), "IDLE", DEBUG, "Received a 486 in response to a BYE"},
      {"500", responseEvent(500), "IDLE", DEBUG, "Received a 500 in response to a BYE"},
      {"603", responseEvent(603), "IDLE", DEBUG, "Received a 603 in response to a BYE"},
      {"a crossing BYE (its answer needs the call)",
       std::make_shared<BYERequestEvent>(EventType::eBYE, KvHandle<KvSipIncomingCall>(),
                                         KvHandle<KvSipServerTransaction>(),
                                         KvHandle<KvSipRequest>()),
       "IDLE", DEBUG, nullptr},
      {"stack time-out", std::make_shared<VoipEvent>(EventType::eTERMINATED_UPON_TIMEOUT), "IDLE", INFO,
       "Got a eTERMINATED_UPON_TIMEOUT event in state DISCONNECTING (Voip CommonStateMachine). Usually due to not "
       "receiving 200 OK for a BYE request in time"},
      {"hang-up ignored", std::make_shared<VoipEvent>(EventType::eAPI_HANGUP), "DISCONNECTING", DEBUG, nullptr},
      // The interface stops: the BYE is out, its answer is not waited for.
      {"stop ends the wait", std::make_shared<VoipEvent>(EventType::eAPI_STOP), "IDLE", DEBUG, nullptr},
      {"typed 180 unexpected", std::make_shared<VoipEvent>(EventType::e180_RINGING), "DISCONNECTING", WARN,
       "unexpected event (e180_RINGING) in state DISCONNECTING"},
  };
  // Keeps an assertion that fails inside the machine from aborting the whole test program. The
  // flag is global, so the earlier value is put back after the loops.
  const bool abort = Assertion::getAbortOnAssert();
  Assertion::setAbortOnAssert(false);
  for (const auto& [machineName, make] : bothMachines()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(machineName) + ": " + c.name);
      const std::unique_ptr<EndStateCall> call = make(disconnectingTimeout(2000), true);
      // Opened before enter(), since the media are stopped on entry to DISCONNECTING and that line
      // would otherwise be missed.
      LogCapture media("quorvel.voip.VoipMedia", DEBUG);
      ASSERT_TRUE(call->enter("DISCONNECTING"));
      // Opened after enter(), so that the check for no warnings covers the event alone and not the
      // entry.
      LogCapture log("quorvel.voip.StateMachine", DEBUG);
      // True is expected even for ignored and unexpected events, so the return value says nothing
      // about a change of state.
      EXPECT_TRUE(call->process(*c.event));
      EXPECT_EQ(c.next, call->state());
      if (c.line != nullptr) {
        EXPECT_TRUE(anyMessageHas(log, c.level, c.line));
      } else {
        EXPECT_TRUE(log.messages(WARN).empty());
      }
      // The media stop once, on entry; IDLE ends the call once.
      const std::vector<std::string> mediaLines = media.messages();
      // Exactly one stop is wanted in the runs that reach IDLE too, so IDLE must not stop media
      // that DISCONNECTING has already stopped. The search text has to keep the logged spelling.
      EXPECT_EQ(1, std::count_if(mediaLines.begin(), mediaLines.end(),
                                 [](const std::string& m) { return m.find("Stoping voip stream") != std::string::npos; }));
      EXPECT_EQ(c.next == std::string("IDLE") ? 1 : 0, call->owner.count);
    }
  }
  Assertion::setAbortOnAssert(abort);
}

// No answer arrives here; the test fires the timer by hand, so nothing waits for two real seconds.
TEST(SipLegEndStates, DisconnectingGivesUpWhenItsTimerFires) {
  for (const auto& [machineName, make] : bothMachines()) {
    SCOPED_TRACE(machineName);
    const std::unique_ptr<EndStateCall> call = make(disconnectingTimeout(2000), true);
    ASSERT_TRUE(call->enter("DISCONNECTING"));
    ASSERT_EQ(1U, call->scheduler.m_timers.size());
    const long timer = call->scheduler.m_timers.begin()->first;
    // The parameter is in milliseconds and ACE_Time_Value counts seconds: 2000 ms becomes
    // ACE_Time_Value(2).
    EXPECT_EQ(ACE_Time_Value(2), call->scheduler.m_delays.at(timer));
    LogCapture log("quorvel.voip.StateMachine", WARN);
    EXPECT_TRUE(call->scheduler.fire(timer));
    EXPECT_EQ("IDLE", call->state());
    EXPECT_TRUE(
        anyMessageHas(log, WARN, "Timeout in state DISCONNECTING (2000ms). Was waiting for a response to a BYE."));
    EXPECT_EQ(1, call->owner.count);
  }
}

// A kill in INITIAL leads to IDLE with the media not yet stopped, so here the stop falls to IDLE.
// The time-out is left unset because no disconnect timer is under test.
TEST(SipLegEndStates, IdleStopsMediaStillRunningAndEndsTheCallOnce) {
  for (const auto& [machineName, make] : bothMachines()) {
    for (const bool withLeg : {true, false}) {
      SCOPED_TRACE(std::string(machineName) + (withLeg ? " with a leg" : " without a leg"));
      const std::unique_ptr<EndStateCall> call = make(disconnectingTimeout(0), withLeg);
      ASSERT_TRUE(call->enter("INITIAL"));
      LogCapture media("quorvel.voip.VoipMedia", DEBUG);
      LogCapture log("quorvel.voip.StateMachine", TRACE);
      EXPECT_TRUE(call->process(VoipEvent(EventType::eAPI_KILL)));
      EXPECT_EQ("IDLE", call->state());
      EXPECT_EQ(1, call->owner.count);
      // Works both ways: the stop line must appear with a leg and must be absent without one.
      EXPECT_EQ(withLeg, anyMessageHas(media, DEBUG, "Stoping voip stream"));
      // A missing leg is a normal case for IDLE and must not trip an assertion.
      EXPECT_TRUE(log.failedAssertions().empty());
      // Nothing leaves IDLE, and the call ends only once.
      for (const EventType::eTYPE type : {EventType::eBYE, EventType::eAPI_KILL, EventType::e200_OK}) {
        // Late events are still reported as processed, yet must neither change the state nor raise
        // the owner's count again.
        EXPECT_TRUE(call->process(VoipEvent(type)));
      }
      EXPECT_EQ("IDLE", call->state());
      EXPECT_EQ(1, call->owner.count);
      EXPECT_TRUE(log.messages(WARN).empty());
      // Shows that IDLE's own handler ran, which is why the capture is opened at TRACE.
      EXPECT_TRUE(anyMessageHas(log, TRACE, "Idle::processEvent_i"));
    }
  }
}

}  // namespace
}  // namespace Quorvel::Testing
