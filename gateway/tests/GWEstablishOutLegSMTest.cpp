/*
 * Steps one establishment by hand through its search for an out leg, on a single thread and with
 * timers that run out only when told to. The fixture plays the routing engine and the out leg by
 * sending the events they would cause, while a scripted call machine hands out proxy data and
 * remembers the latest, so that each event can be addressed to the session or leg in use. Session,
 * out leg and initiator write to one shared log, which therefore shows the order of effects
 * between them. A run is start(), then an invitation, then routing and leg events;
 * resetStateData() makes the object ready for another.
 */
#include "GWEstablishOutLegSM.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallLegInfoImpl>
#include <quorvel/OverloadConnectionFailureType>
#include <quorvel/ParameterTrie>
#include <quorvel-testing/AgreeingCallLeg.h>
#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/ManualTimerScheduler.h>

#include "GWCallLegWrapper.h"
#include "GWCallOutProxyFactory.h"
#include "GWRoutingSessionFactory.h"

using namespace Quorvel;
using namespace Quorvel::GW;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::ManualTimerScheduler;

namespace {

using Log = std::vector<std::string>;

// A callback proxy that goes nowhere: the test plays the out leg's
// callbacks as events.
class NullCallOut : public CallOutInterface {
public:
  bool redirectionRequested(const CallLegInfoVector&) override { return true; }
  bool inviteProceeding() override { return true; }
  bool inviteAccepted(RingType) override { return true; }
  bool inviteRejected(ConnectionFailureType) override { return true; }
  bool remoteConnected(Call::ConnectionType) override { return true; }
  bool remoteConnectionFailed(ConnectionFailureType) override { return true; }
  bool transfer(const CallLegInfo&) override { return true; }
  bool remoteHungUp() override { return true; }
  bool mediaAvailable() override { return true; }
  bool receivedInfoMsg(const std::vector<Parameter>&) override { return true; }
  bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return true; }
};

// Notes the two commands that matter here, invite and hangup, and reports success for both. It
// owns the callback it was given, so the callback dies with the leg.
class ScriptOutLeg : public Quorvel::Testing::AgreeingCallLeg<OutCallLeg> {
public:
  ScriptOutLeg(Log& log, CallOutInterface* callback) : m_log(log), m_pCallback(callback) {}
  bool invite(const CallInfo&) override { return note("invite"); }
  bool hangup() override { return note("hangup"); }
  const char* getEngineName() const override { return "SIP OUT"; }

private:
  bool note(const char* what) {
    m_log.push_back(std::string("out: ") + what);
    return true;
  }
  Log& m_log;
  std::unique_ptr<CallOutInterface> m_pCallback;
};

class ScriptOutLegEngine : public OutLegEngine {
public:
  explicit ScriptOutLegEngine(Log& log) : m_log(log) {}
  // Refused, as an engine whose queue is full does: the callback goes.
  OutCallLeg* getOutCallLeg(CallOutInterface* callback, const char*) override {
    // Each refusal uses up one count: with m_uiRefusals at 1 the first request gets null and the
    // second a leg. The callback is disposed of on either path, here by the leg that takes it.
    if (m_uiRefusals == 0) return new ScriptOutLeg(m_log, callback);
    --m_uiRefusals;
    delete callback;
    return nullptr;
  }

  // The next requests that are refused.
  unsigned m_uiRefusals = 0;

private:
  Log& m_log;
};

// Only notes that it was asked. The answer comes later, when the test calls routed() or
// routingFails().
class ScriptSession : public RoutingEngineSession {
public:
  explicit ScriptSession(Log& log) : m_log(log) {}
  bool getRoutingResult() override {
    m_log.push_back("route: ask");
    return true;
  }

private:
  Log& m_log;
};

// What the initiator hears: the type, and the failure a report carries.
class InitiatorLeg : public CallLegWrapperInterface {
public:
  explicit InitiatorLeg(Log& log) : m_log(log), m_proxyData(nullptr, 100, true) {}
  bool processEvent(const CallEngineEvent& event) override {
    // Gives entries such as "initiator: outINVITE_REJECTED BUSY_CONN_FAILURE", or the type alone
    // when the event carries no failure.
    std::string entry = std::string("initiator: ") + event.getTypeString();
    if (const auto* failure = dynamic_cast<const ConnFailureEvent*>(&event)) {
      entry += std::string(" ") + getConnFailTypeString(failure->getFailure());
      // The failure type alone does not tell an overload from other shortages of resources, so it
      // is marked separately.
      if (isOverload(failure->getFailure())) entry += " (overload)";
    }
    m_log.push_back(entry);
    return true;
  }
  bool sendInfoMsg(const std::vector<Parameter>&) override { return true; }
  const CallSMProxyData& getProxyData() const override { return m_proxyData; }
  CallSMProxyData& getProxyData() override { return m_proxyData; }
  bool isConnected() const override { return false; }
  bool isInFinalState() const override { return true; }
  bool isRecordingLeg() const override { return false; }

private:
  Log& m_log;
  CallSMProxyData m_proxyData;
};

// The call machine around one establishment: proxies and sessions on
// demand, timeouts delivered as the call machine delivers them.
class ScriptCallSM : public CallSMInterface {
public:
  ScriptCallSM(Log& log, EstablishOutLegSM& establish) : m_log(log), m_establish(establish) {}

  bool processTimeout(const ACE_Time_Value& time, const TimeoutData* data) override {
    // Relies on the timer's data being a GWTimeoutState, since the result of the cast is used
    // directly. Its proxy data tells the establishment which of its proxies the timeout belongs
    // to.
    const auto* state = dynamic_cast<const GWTimeoutState*>(data);
    return m_establish.processEvent(TmoutEvent(time, data, state->getProxyData()));
  }
  bool initialize(const char*, InCallLeg*, const CallSMProxyData&, CallEngineImplNoT*, TimerScheduler*,
                  ObjectPool<EstablishOutLegSM>*, RoutingSessionFactory*, CallOutProxyFactory*,
                  ROConfiguration*) override {
    return true;
  }
  void setStartTime(const ACE_Time_Value&) override {}
  const ACE_Time_Value& getStartTime() const override { return m_time; }
  CallOutInterface* newCallOutProxy(const CallSMProxyData&, CallSMProxyData& outProxyData) override {
    // Legs and sessions draw from the same counter, so no two proxies share a number. In a first
    // run the session gets 10 and the out leg 11.
    outProxyData = CallSMProxyData(nullptr, m_uiNextId++, true);
    // Only the latest is kept, so outLeg() speaks for the newest leg and an earlier one can no
    // longer be played.
    m_outProxyData = outProxyData;
    return new NullCallOut;
  }
  RoutingEngineSession* newRoutingSession(const CallSMProxyData&, const CallInfo&, const CallLegInfoVector& legs,
                                          CallSMProxyData& outProxyData) override {
    // Returns before anything is logged or numbered, so a refused session leaves no trace in the
    // log.
    if (m_bNoSession) return nullptr;
    // The number of legs tells a first search from one for the several targets of a redirection.
    m_log.push_back("route: session for " + std::to_string(legs.size()) + " leg(s)");
    outProxyData = CallSMProxyData(nullptr, m_uiNextId++, true);
    m_routingProxyData = outProxyData;
    return new ScriptSession(m_log);
  }
  void disableProxy(CallSMProxyData&) override {}
  void establishProxyDisabled(const CallSMProxyData& proxyData) override {
    // The number lets a test tell whether a routing session's proxy or a leg's was let go.
    m_log.push_back("disabled " + std::to_string(proxyData.getProxyID()));
  }
  const char* getName() const override { return "SM-test"; }
  const char* getCallId() const override { return "call-1"; }
  void stop() override {}
  bool processEvent(const CallEngineEvent&) override { return true; }

  CallSMProxyData m_outProxyData;
  CallSMProxyData m_routingProxyData;
  // The routing engine opens no session.
  bool m_bNoSession = false;

private:
  Log& m_log;
  EstablishOutLegSM& m_establish;
  // Not reset between runs, so a late event from an earlier run cannot match a new proxy by
  // number.
  unsigned m_uiNextId = 10;
  ACE_Time_Value m_time;
};

// Without arguments it gives an empty leg info, for tests in which the leg's parameters do not
// matter.
CallLegInfoImpl legWith(const char* name = nullptr, const char* value = nullptr) {
  CallLegInfoImpl info;
  if (name != nullptr) info.setParameter(name, ParameterValue(value));
  return info;
}

class EstablishOutLegSMTest : public ::testing::Test {
protected:
  // The call machine keeps references to the log and the establishment, so both have to be
  // declared before it.
  EstablishOutLegSMTest() : m_capture("quorvel", TRACE), m_callSM(m_log, m_establish) {}

public:
  // The plays of the failure table.

  void SetUp() override {
    m_pScriptEngine = new ScriptOutLegEngine(m_log);
    // This pointer owns the engine; the plain one beside it only serves to set the refusals.
    m_pEngine = RoutedLegInfo::OutLegEnginePtr(m_pScriptEngine);
  }
  void TearDown() override {
    // Reset before the log is searched, so that an assertion raised while the state is let go
    // counts too.
    m_establish.resetStateData();
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(unexpectedAssertions().empty()) << unexpectedAssertions().front();
  }

  std::vector<std::string> unexpectedAssertions() const {
    std::vector<std::string> found;
    for (const auto& line : m_capture.messages()) {
      if (line.find("Assertion failed (") != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }

  bool start(bool transfer = false) {
    const CallLegWrapperPtr initiator(new InitiatorLeg(m_log));
    // The configuration is passed here, so limits have to be set before start() to count for the
    // run.
    return m_establish.initialize(initiator, &m_callSM, &m_scheduler, CallSMProxyData(nullptr, 0, true), transfer,
                                  true, m_config);
  }
  bool invite() {
    // Carries number 100, the one that InitiatorLeg reports as its own, so the event comes from
    // the initiator.
    return m_establish.processEvent(LegInfoEvent(CallEngineEvent::INVITE, CallSMProxyData(nullptr, 100, true),
                                                 legWith("sip.in.from", "alice")));
  }
  RoutingResult result(const CallLegInfoImpl& leg = legWith(), unsigned legs = 1) {
    RoutingResult routing;
    for (unsigned i = 0; i < legs; ++i) routing.getRoutedLegInfoVector().emplace_back(leg, m_pEngine, false);
    return routing;
  }
  bool routed(const RoutingResult& routing) {
    // Addressed to the session opened last, so an invitation or a redirection must have opened one
    // before.
    return m_establish.processEvent(RoutingResultEvent(m_callSM.m_routingProxyData, routing));
  }
  bool routingFails() {
    return m_establish.processEvent(EventImpl(CallEngineEvent::reGET_ROUTING_RESULT_FAILURE,
                                              m_callSM.m_routingProxyData));
  }
  // Picks the event class that belongs to the type: a failure for rejections and failed
  // connections, a ring type for the acceptance, and a plain event otherwise. The failure argument
  // is ignored for the other types.
  bool outLeg(CallEngineEvent::EventType type, ConnectionFailureEnum failure = UNDEF_CONN_FAILURE) {
    if (type == CallEngineEvent::outINVITE_REJECTED || type == CallEngineEvent::outCONNECTION_FAILED) {
      return m_establish.processEvent(
          ConnFailureEvent(type, m_callSM.m_outProxyData, ConnectionFailureType(failure)));
    }
    if (type == CallEngineEvent::outINVITE_ACCEPTED) {
      return m_establish.processEvent(RingTypeEvent(type, m_callSM.m_outProxyData, RingType()));
    }
    return m_establish.processEvent(EventImpl(type, m_callSM.m_outProxyData));
  }
  // Ends the run of the only timer armed.
  bool fireOnlyTimer() { return m_scheduler.fire(onlyTimer()); }
  void setLimit(const char* key, int ms) { m_config.setIntParameter(key, ms); }
  void openNoRoutingSession() { m_callSM.m_bNoSession = true; }
  void refuseLegs(unsigned count) { m_pScriptEngine->m_uiRefusals = count; }

protected:
  long onlyTimer() const {
    // More than one timer fails the test as well, since "the only timer" would then be ambiguous.
    EXPECT_EQ(m_scheduler.m_timers.size(), 1u);
    // An empty map has no first element to read, so -1 stands for no timer.
    return m_scheduler.m_timers.empty() ? -1 : m_scheduler.m_timers.begin()->first;
  }
  bool logged(const std::string& text) const {
    for (const auto& line : m_capture.messages()) {
      // Finds a part of a line, unlike heard(), which wants the whole entry.
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool heard(const std::string& entry) const {
    for (const auto& line : m_log) {
      if (line == entry) return true;
    }
    return false;
  }

  LogCapture m_capture;
  Log m_log;
  ManualTimerScheduler m_scheduler;
  EstablishOutLegSM m_establish;
  ScriptCallSM m_callSM;
  ParameterTrie m_config;
  RoutedLegInfo::OutLegEnginePtr m_pEngine;
  ScriptOutLegEngine* m_pScriptEngine = nullptr;   // m_pEngine's
};

// The path without any failure: invitation, routing result, acceptance, connection, and then the
// handover of both legs to the caller.
TEST_F(EstablishOutLegSMTest, RoutedInvitedAndConnectedHandsTheOutLegOver) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(invite());
  EXPECT_STREQ(m_establish.getCurrentStateName(), "GET_ROUTING_RESULT");
  ASSERT_TRUE(routed(result()));
  EXPECT_STREQ(m_establish.getCurrentStateName(), "INVITING");
  ASSERT_TRUE(outLeg(CallEngineEvent::outINVITE_ACCEPTED));
  ASSERT_TRUE(outLeg(CallEngineEvent::outCONNECTED));
  EXPECT_TRUE(m_establish.isInFinalState());
  EXPECT_TRUE(m_establish.outLegIsConnected());
  EXPECT_TRUE(heard("out: invite"));
  EXPECT_TRUE(heard("initiator: outINVITE_ACCEPTED"));
  EXPECT_TRUE(heard("initiator: outCONNECTED"));
  // The accepted invitation needs no further routing result.
  EXPECT_FALSE(m_establish.getRoutingResult() == nullptr);
  // The routing session is closed along the way, although the last routing result is still
  // available.
  EXPECT_TRUE(heard("disabled " + std::to_string(m_callSM.m_routingProxyData.getProxyID())));
  std::unique_ptr<OutCallLeg> leg;
  CallSMProxyData proxyData;
  // Fills both arguments: the caller now owns the leg and holds the proxy data under which its
  // events arrive.
  m_establish.releaseOutLeg(leg, proxyData);
  EXPECT_NE(leg, nullptr);
  EXPECT_TRUE(proxyData.proxyActive());
  EXPECT_FALSE(m_establish.releaseInitiatorLeg().isNull());
  // True only once the initiator has been released as well, which is what the line before does.
  EXPECT_TRUE(m_establish.isInitiatorLegOver());
}

// What the initiator hears when the search ends without a connected leg.
struct FailureCase {
  // Shown with any failed check of this row, as all rows run in one test.
  const char* name;
  // Before the establishment starts: its limits, its call machine.
  std::function<void(EstablishOutLegSMTest&)> arrange;
  // Runs after the establishment was started and invited, so a row begins with the routing
  // engine's answer or a timeout.
  std::function<void(EstablishOutLegSMTest&)> play;
  // The initiator's last word, or null when it hears nothing.
  const char* heard;
  const char* finalState;
};

TEST_F(EstablishOutLegSMTest, WhatTheInitiatorHearsOfEachFailure) {
  const auto nothing = [](EstablishOutLegSMTest&) {};
  const auto limit = [](const char* key) {
    // The key is captured as a pointer, which is fine for the string literals passed in. The 1000
    // ms never have to pass, as the timers are fired by hand.
    return [key](EstablishOutLegSMTest& t) { t.setLimit(key, 1000); };
  };
  const std::vector<FailureCase> cases = {
      {"first routing failure", nothing, [](EstablishOutLegSMTest& t) { t.routingFails(); },
       "initiator: outINVITE_REJECTED NO_MATCHING_RULE_CONN_FAILURE", "GET_ROUTING_RESULT_FAILURE"},
      {"busy leg then no result", nothing,
       [](EstablishOutLegSMTest& t) {
         // The leg's failure outlasts the failed search: the initiator hears that the line was
         // busy, and not that no rule matched as in the first row.
         t.routed(t.result());
         t.outLeg(CallEngineEvent::outINVITE_REJECTED, BUSY_CONN_FAILURE);
         t.routingFails();
       },
       "initiator: outINVITE_REJECTED BUSY_CONN_FAILURE", "GET_ROUTING_RESULT_FAILURE"},
      {"empty routing result", nothing, [](EstablishOutLegSMTest& t) { t.routed(RoutingResult()); },
       "initiator: outINVITE_REJECTED UNDEF_CONN_FAILURE", "GET_ROUTING_RESULT_FAILURE"},
      {"no routing session", [](EstablishOutLegSMTest& t) { t.openNoRoutingSession(); }, nothing,
       "initiator: outINVITE_REJECTED UNKNOWN_CONN_FAILURE", "GET_ROUTING_RESULT_FAILURE"},
      {"ring time-out then no result", limit("quorvel.gw.ringTimeoutMs"),
       [](EstablishOutLegSMTest& t) {
         t.routed(t.result());
         // Running out of ringing time sends the establishment back to routing, so the initiator
         // hears nothing until that fails too.
         t.fireOnlyTimer();
         t.routingFails();
       },
       "initiator: outINVITE_REJECTED NO_ANSWER_CONN_FAILURE", "GET_ROUTING_RESULT_FAILURE"},
      {"all-leg limit while ringing", limit("quorvel.gw.allLegConnectionTimeoutMs"),
       [](EstablishOutLegSMTest& t) {
         t.routed(t.result());
         // Acceptance changes how a later failure is told: as outCONNECTION_FAILED instead of
         // outINVITE_REJECTED, and at once, without a further routing answer. The row after this
         // one shows the same for a failure of the leg itself.
         t.outLeg(CallEngineEvent::outINVITE_ACCEPTED);
         t.fireOnlyTimer();
       },
       "initiator: outCONNECTION_FAILED NO_ANSWER_CONN_FAILURE", "REMOTE_CONNECTION_FAILED"},
      {"accepted then connection failure", nothing,
       [](EstablishOutLegSMTest& t) {
         t.routed(t.result());
         t.outLeg(CallEngineEvent::outINVITE_ACCEPTED);
         t.outLeg(CallEngineEvent::outCONNECTION_FAILED, BUSY_CONN_FAILURE);
       },
       "initiator: outCONNECTION_FAILED BUSY_CONN_FAILURE", "REMOTE_CONNECTION_FAILED"},
      {"sixty seconds without routing answer", nothing, [](EstablishOutLegSMTest& t) { t.fireOnlyTimer(); },
       nullptr, "GET_ROUTING_RESULT_FAILURE"},
      // An engine out of room is no missing rule: the caller may try again.
      {"the out-leg engine refuses for overload, then no result", [](EstablishOutLegSMTest& t) { t.refuseLegs(1); },
       [](EstablishOutLegSMTest& t) {
         // The engine hands out no leg for this result, and the establishment goes on to wait for
         // another routing answer.
         t.routed(t.result());
         t.routingFails();
       },
       "initiator: outINVITE_REJECTED NO_RESOURCE_CONN_FAILURE (overload)", "GET_ROUTING_RESULT_FAILURE"},
      {"a refused leg, then a busy one", [](EstablishOutLegSMTest& t) { t.refuseLegs(1); },
       [](EstablishOutLegSMTest& t) {
         t.routed(t.result());
         // The first result was refused, so only this one gets a leg. Its busy failure then
         // replaces the overload as what the initiator is told.
         t.routed(t.result());
         t.outLeg(CallEngineEvent::outINVITE_REJECTED, BUSY_CONN_FAILURE);
         t.routingFails();
       },
       "initiator: outINVITE_REJECTED BUSY_CONN_FAILURE", "GET_ROUTING_RESULT_FAILURE"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_log.clear();
    // A new configuration, so that a limit from an earlier row does not arm a timer in this one.
    m_config = ParameterTrie();
    m_callSM.m_bNoSession = false;
    // Set back before arrange, which may ask for refusals again.
    refuseLegs(0);
    c.arrange(*this);
    ASSERT_TRUE(start());
    // The result is not checked: in the row without a routing session the search already ends
    // here.
    invite();
    c.play(*this);
    std::string last = "<nothing>";
    for (const auto& entry : m_log) {
      // The last matching entry wins, so reports on the way, such as an acceptance, are passed
      // over. The initiator's own INVITE is left out, or it would count as its last word in the
      // row where it hears nothing.
      if (entry.rfind("initiator: ", 0) == 0 && entry != "initiator: INVITE") last = entry;
    }
    EXPECT_EQ(last, c.heard != nullptr ? c.heard : "<nothing>") << ::testing::PrintToString(m_log);
    EXPECT_STREQ(m_establish.getCurrentStateName(), c.finalState);
    // The same object serves all rows, so its state has to be cleared before the next start.
    m_establish.resetStateData();
  }
  // The captured log is not cleared between rows, so this and the next check look at all the runs
  // together.
  EXPECT_TRUE(logged("Received an empty RoutingResult"));
  EXPECT_TRUE(logged("unexpected event (type=reGET_ROUTING_RESULT_SUCCESS) in function "
                     "EstablishOutLegSMStateData::setConnFailType. ignoring"));
}

TEST_F(EstablishOutLegSMTest, WithoutLimitsNoTimerIsArmedWhileInviting) {
  ASSERT_TRUE(start());
  EXPECT_TRUE(logged("Setting the ring timeout to infinity"));
  EXPECT_TRUE(logged("Setting the connection timeout to infinity"));
  EXPECT_TRUE(logged("Setting the all-leg connection timeout to infinity"));
  ASSERT_TRUE(invite());
  ASSERT_TRUE(routed(result()));
  // The invitation had armed the timer that guards the wait for routing, so an empty list also
  // shows that the routing answer cancelled it.
  EXPECT_TRUE(m_scheduler.m_timers.empty());
  ASSERT_TRUE(outLeg(CallEngineEvent::outINVITE_ACCEPTED));
  EXPECT_TRUE(m_scheduler.m_timers.empty());
}

TEST_F(EstablishOutLegSMTest, ALegWithoutRingLimitOverridesTheConfiguredOne) {
  // Both a zero and a text that is no number mean "no limit" and switch off the configured 500 ms;
  // neither falls back to it.
  for (const char* value : {"0", "abc"}) {
    SCOPED_TRACE(value);
    m_config.setIntParameter("quorvel.gw.ringTimeoutMs", 500);
    // Cleared so that the message found below cannot come from the pass before.
    m_capture.clear();
    ASSERT_TRUE(start());
    ASSERT_TRUE(invite());
    ASSERT_TRUE(routed(result(legWith("quorvel.gw.ringTimeoutMs", value))));
    EXPECT_TRUE(logged("For this OutLeg, no ring timeout"));
    EXPECT_TRUE(m_scheduler.m_timers.empty());
    m_establish.resetStateData();
  }
}

TEST_F(EstablishOutLegSMTest, AShorterConnectionLimitIsArmedAndTheNextResultTried) {
  m_config.setIntParameter("quorvel.gw.ringTimeoutMs", 5000);
  m_config.setIntParameter("quorvel.gw.connectionTimeoutMs", 2000);
  ASSERT_TRUE(start());
  ASSERT_TRUE(invite());
  ASSERT_TRUE(routed(result()));
  const long timer = onlyTimer();
  // Of the 5000 ms for ringing and the 2000 ms for connecting, the one that ends first is armed,
  // and a single timer serves both.
  EXPECT_EQ(m_scheduler.m_delays[timer].msec(), 2000);
  m_log.clear();
  ASSERT_TRUE(m_scheduler.fire(timer));
  EXPECT_TRUE(logged("Connection timeout of 2000 ms (defined by quorvel.gw.connectionTimeoutMs) reached in state "
                     "INVITING : cancelling out call in progress"));
  // The exact order counts: the leg is hung up, then its proxy is disabled, and only then is
  // routing asked again. No other leg has been made yet, so m_outProxyData still names this one.
  EXPECT_EQ(m_log, (Log{"out: hangup", "disabled " + std::to_string(m_callSM.m_outProxyData.getProxyID()),
                        "route: ask"}));
  EXPECT_STREQ(m_establish.getCurrentStateName(), "GET_ROUTING_RESULT");
}

TEST_F(EstablishOutLegSMTest, AnAcceptanceAfterTheConnectionLimitFailsAtOnce) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(invite());
  // The leg's own limit of 1 ms has run out by the time it accepts.
  ASSERT_TRUE(routed(result(legWith("quorvel.gw.connectionTimeoutMs", "1"))));
  // Real time has to pass here, because the manual scheduler controls when timers fire but not the
  // clock that the establishment reads.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(outLeg(CallEngineEvent::outINVITE_ACCEPTED));
  const long timer = onlyTimer();
  // The time left would be negative, and it is cut to zero. The failure thus still comes through
  // the timer and not from within the acceptance.
  EXPECT_EQ(m_scheduler.m_delays[timer], ACE_Time_Value::zero);
  m_log.clear();
  ASSERT_TRUE(m_scheduler.fire(timer));
  EXPECT_EQ(m_log.front(), "out: hangup");
  // The leg had already accepted, so this is a failed connection and no further result is tried.
  EXPECT_TRUE(heard("initiator: outCONNECTION_FAILED NO_ANSWER_CONN_FAILURE"));
  EXPECT_STREQ(m_establish.getCurrentStateName(), "REMOTE_CONNECTION_FAILED");
}

TEST_F(EstablishOutLegSMTest, RoutingSilentForSixtySecondsEndsWithoutTellingTheInitiator) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(invite());
  const long timer = onlyTimer();
  EXPECT_EQ(m_scheduler.m_delays[timer].sec(), 60);
  // Removes the entries of the invitation, so that the loop below sees only what the timeout
  // caused.
  m_log.clear();
  ASSERT_TRUE(m_scheduler.fire(timer));
  EXPECT_STREQ(m_establish.getCurrentStateName(), "GET_ROUTING_RESULT_FAILURE");
  for (const auto& line : m_log) EXPECT_EQ(line.find("initiator:"), std::string::npos) << line;
}

TEST_F(EstablishOutLegSMTest, ARedirectionOfAnAcceptedLegIsRoutedAnew) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(invite());
  ASSERT_TRUE(routed(result()));
  ASSERT_TRUE(outLeg(CallEngineEvent::outINVITE_ACCEPTED));
  // A copy, because opening the new session overwrites the call machine's record of the old one.
  const CallSMProxyData oldRouting = m_callSM.m_routingProxyData;
  CallLegInfoVector targets;
  targets.emplace_back(legWith("sip.out.to", "bob"));
  targets.emplace_back(legWith("sip.out.to", "carol"));
  m_log.clear();
  ASSERT_TRUE(m_establish.processEvent(
      RedirectionInfoEvent(CallEngineEvent::outREDIRECTION_REQUESTED, m_callSM.m_outProxyData, targets)));
  // An exact comparison, so it also shows that the redirection neither hangs up the old leg nor
  // disables a proxy before routing is asked. Both targets go to one new session.
  EXPECT_EQ(m_log, (Log{"route: session for 2 leg(s)", "route: ask"}));
  EXPECT_NE(m_callSM.m_routingProxyData.getProxyID(), oldRouting.getProxyID());
  // Sent to the new session's proxy, which replaced the old one in the call machine.
  ASSERT_TRUE(routed(result()));
  EXPECT_STREQ(m_establish.getCurrentStateName(), "INVITING");
}

TEST_F(EstablishOutLegSMTest, AHandedRoutedLegThatRejectsPassesTheRejectionOn) {
  ASSERT_TRUE(start());
  // An invitation that brings its own routed leg skips routing altogether and goes straight to
  // inviting that leg.
  ASSERT_TRUE(m_establish.processEvent(RoutedLegInfoEvent(CallEngineEvent::INVITE, CallSMProxyData(nullptr, 100, true),
                                                          RoutedLegInfo(legWith(), m_pEngine, false))));
  EXPECT_STREQ(m_establish.getCurrentStateName(), "INVITING");
  ASSERT_TRUE(outLeg(CallEngineEvent::outINVITE_REJECTED, BUSY_CONN_FAILURE));
  // With no routing session to ask for another leg, the rejection goes to the initiator at once.
  EXPECT_TRUE(heard("initiator: outINVITE_REJECTED BUSY_CONN_FAILURE"));
  EXPECT_STREQ(m_establish.getCurrentStateName(), "REMOTE_CONNECTION_FAILED");
  for (const auto& line : m_log) EXPECT_EQ(line.find("route:"), std::string::npos) << line;
}

TEST_F(EstablishOutLegSMTest, AFinalEstablishmentRefusesEvents) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(invite());
  ASSERT_TRUE(routingFails());
  // The failed search has already ended the establishment. No event may bring it back, not even a
  // connection, and the refusal shows as false.
  EXPECT_FALSE(outLeg(CallEngineEvent::outCONNECTED));
  EXPECT_TRUE(logged("EstablishOutLegSM::FinalState::processEvent_i should never be called, the CallSM is supposed "
                     "to have taken over"));
}

}  // namespace
