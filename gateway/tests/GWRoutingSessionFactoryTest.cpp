/*
 * Drives the routing session factory of a call inside a running call engine, with a scripted
 * routing engine plugged into it. A test hands over a script, opens the call "routed", creates a
 * session on the engine thread and asks it for results. Each request is queued on the scripted
 * engine's own task, which pops one answer and then calls or deletes the callback the factory
 * supplied. The effects show up as entries in the call journal, so the tests note the number of
 * entries first, wait for more and compare from that index on.
 */
#include "GWRoutingSessionFactory.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include <quorvel/CallInfoImpl>

#include "CallEngineTestSupport.h"

using namespace Quorvel;
using namespace Quorvel::GW;
using namespace Quorvel::GW::Testing;

namespace {

// Stands in for the routing engine: answers each request of a session on
// a task of its own, as its script says.
class ScriptedRoutingEngine : public RoutingEngine {
public:
  enum Answer { SUCCESS, FAILURE, UNAVAILABLE, DROP_CALLBACK };

  explicit ScriptedRoutingEngine(std::deque<Answer> script) : m_script(std::move(script)) {
    m_result.setRuleName("to-pstn");
    // The rule name and these two legs come back in the journal as "rule=to-pstn legs=2".
    m_result.getRoutedLegInfoVector().resize(2);
    m_task.startAndWaitRunning();
  }
  ~ScriptedRoutingEngine() override {
    // The task stops before the callback is deleted, because answer() uses the callback on that
    // task.
    m_task.stopAndWait();
    delete m_pCallback;
  }

  // The engine keeps the callback and deletes it itself, while the session returned belongs to the
  // caller.
  RoutingEngineSession* getNewSession(const CallInfo& /*callInfo*/, const CallLegInfoVector& /*inLegs*/,
                                      RoutingEngineSessionCB* callback, const char* /*callId*/) override {
    m_pCallback = callback;
    return new Session(*this);
  }
  void addOutLegEngine(const char*, const CountedObjPtr<OutLegEngine, TSReferenceCount>&) override {}
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }

private:
  class Session : public RoutingEngineSession {
  public:
    explicit Session(ScriptedRoutingEngine& engine) : m_engine(engine) {}
    // The return value only tells whether the request was queued; the answer follows later on the
    // engine's task.
    bool getRoutingResult() override {
      return m_engine.m_task.enqueue(Quorvel::Testing::newMO([this] { m_engine.answer(); }), "answer");
    }

  private:
    ScriptedRoutingEngine& m_engine;
  };

  // On the routing engine's task.
  void answer() {
    // The script must still hold an answer here, since front() on an empty deque is undefined: a
    // test lists one answer for each request it makes.
    const Answer next = m_script.front();
    m_script.pop_front();
    switch (next) {
      case SUCCESS:
        m_pCallback->getRoutingResultSuccess(m_result);
        break;
      case FAILURE:
        m_pCallback->getRoutingResultFailure();
        break;
      case UNAVAILABLE:
        m_pCallback->getRoutingResultUnavailable();
        break;
      case DROP_CALLBACK:
        delete m_pCallback;
        // Cleared so that the destructor does not delete the callback a second time.
        m_pCallback = nullptr;
        break;
    }
  }

  Quorvel::Testing::RunningReactorTask m_task{"scripted routing engine"};
  std::deque<Answer> m_script;
  RoutingResult m_result;
  RoutingEngineSessionCB* m_pCallback = nullptr;
};

class RoutingSessionFactoryTest : public ::testing::Test, public CallEngineFixture {
protected:
  // The routing engine is set before start(), and the call is opened and drained before a test
  // takes its first count of journal entries.
  void startWith(std::deque<ScriptedRoutingEngine::Answer> script) {
    m_pRoutingEngine = new ScriptedRoutingEngine(std::move(script));
    m_engine.setRoutingEngine(CallEngineImplNoT::RoutingEnginePtr(m_pRoutingEngine));
    ASSERT_TRUE(start());
    m_pInProxy.reset(m_engine.getCall(new RecordingInLeg, "routed"));
    drain();
  }
  void TearDown() override {
    m_pInProxy.reset();
    drain();
  }

  // What an establishment does on the engine thread: a session for the call.
  std::unique_ptr<RoutingEngineSession> newSession(const std::string& callSMName, CallSMProxyData& proxyData) {
    // The lambda writes to this local through a reference, so the helper relies on
    // onEngineThread() returning only after the lambda has run. The factory is that of "routed"
    // whatever callSMName says, which lets a test pass the name of a call that does not exist.
    RoutingEngineSession* session = nullptr;
    onEngineThread([&] {
      const CallInfoImpl callInfo;
      session = callSM("routed").getRoutingSessionFactory().newSession(callSMName.c_str(), callInfo, {}, "routed",
                                                                        proxyData);
    });
    return std::unique_ptr<RoutingEngineSession>(session);
  }
  std::vector<std::string> entriesFrom(std::size_t first) const {
    const auto entries = CallJournal::instance().entries("routed");
    // With 5 entries and first = 3 this gives the last two; the size check keeps begin() + first
    // from running past the end.
    return entries.size() > first ? std::vector<std::string>(entries.begin() + first, entries.end())
                                  : std::vector<std::string>();
  }
  // Waits until the call has that many entries.
  bool waitForEntries(std::size_t count) {
    return eventually([&] { return CallJournal::instance().entries("routed").size() >= count; });
  }

  ScriptedRoutingEngine* m_pRoutingEngine = nullptr;
  std::unique_ptr<CallInInterface> m_pInProxy;
};

}  // namespace

// Without rules, the failure carries the gateway's own want: an overload's.
TEST_F(RoutingSessionFactoryTest, AnswersArriveAsEventsAddressedToTheCallbackProxy) {
  startWith({ScriptedRoutingEngine::SUCCESS, ScriptedRoutingEngine::FAILURE, ScriptedRoutingEngine::UNAVAILABLE});
  CallSMProxyData proxyData;
  const auto session = newSession(callSMName("routed"), proxyData);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(proxyData.proxyActive());
  // Counted after the session exists, so that entries from setting up do not enter the comparison.
  const std::size_t before = CallJournal::instance().entries("routed").size();

  for (std::size_t answer = 1; answer <= 3; ++answer) {
    ASSERT_TRUE(session->getRoutingResult());
    // Waiting for each answer before the next request ties every entry to one step of the script.
    ASSERT_TRUE(waitForEntries(before + answer));
  }
  EXPECT_EQ(entriesFrom(before),
            (std::vector<std::string>{"reGET_ROUTING_RESULT_SUCCESS rule=to-pstn legs=2", "reGET_ROUTING_RESULT_FAILURE",
                                      "reGET_ROUTING_RESULT_FAILURE failure=2 detail=overload"}));
  const auto destinations = CallJournal::instance().destinations("routed");
  // Destinations are read with the same indexes as the entries, so the three new ones start at
  // before.
  for (std::size_t i = before; i < before + 3; ++i) EXPECT_TRUE(destinations[i].getConstRef() == proxyData) << i;
}

TEST_F(RoutingSessionFactoryTest, ACallbackDeletedUnansweredDisablesItsProxyInTheCall) {
  startWith({ScriptedRoutingEngine::DROP_CALLBACK});
  CallSMProxyData proxyData;
  const auto session = newSession(callSMName("routed"), proxyData);
  const std::size_t before = CallJournal::instance().entries("routed").size();

  ASSERT_TRUE(session->getRoutingResult());
  ASSERT_TRUE(waitForEntries(before + 1));
  EXPECT_EQ(entriesFrom(before), std::vector<std::string>{"disableProxy"});
  EXPECT_TRUE(CallJournal::instance().destinations("routed")[before].getConstRef() == proxyData);
  // Losing the callback disables the proxy but does not end the call.
  EXPECT_EQ(m_engine.getNumActiveCalls(), 1U);
}

TEST_F(RoutingSessionFactoryTest, AnUnknownCallGetsNoSession) {
  // An empty script is enough, since without a session no request reaches the engine.
  startWith({});
  CallSMProxyData proxyData(nullptr, 5, true);
  EXPECT_EQ(newSession("SMgone", proxyData), nullptr);
  EXPECT_TRUE(m_capture.contains(ERROR, "unable to retrieve call SMgone in call engine's call hash"));
  EXPECT_TRUE(proxyData.getObjContainer().isNull());
  EXPECT_FALSE(proxyData.proxyActive());
}

// Uses the fixture as a local object because no routing engine may be set here. The missing engine
// shows as exactly one captured assertion whose text starts with the condition, and the caller
// gets null. The proxy is released and drained by hand, as there is no TearDown() to do it.
TEST(RoutingSessionFactoryWithoutRoutingEngine, GivesNoSession) {
  CallEngineFixture fixture;
  ASSERT_TRUE(fixture.start());
  std::unique_ptr<CallInInterface> inProxy(fixture.engine().getCall(new RecordingInLeg, "unrouted"));
  fixture.drain();
  CallSMProxyData proxyData;
  RoutingEngineSession* session = nullptr;
  fixture.onEngineThread([&] {
    session = fixture.callSM("unrouted").getRoutingSessionFactory().newSession(
        fixture.callSMName("unrouted").c_str(), CallInfoImpl(), {}, "unrouted", proxyData);
  });
  EXPECT_EQ(session, nullptr);
  EXPECT_FALSE(proxyData.proxyActive());
  ASSERT_EQ(fixture.capture().failedAssertions().size(), 1U);
  EXPECT_EQ(fixture.capture().failedAssertions()[0].find("Assertion failed (!m_callEngine.m_pRoutingEngine.isNull())"), 0U);
  inProxy.reset();
  fixture.drain();
}
