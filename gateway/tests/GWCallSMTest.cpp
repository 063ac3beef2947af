#include "GWCallSMImplBase.h"

#include <cstdlib>
#include <iostream>
#include <ctime>
#include <deque>
#include <functional>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallLegInfoImpl>

#include "CallEngineTestSupport.h"
#include "GWCallDetailRecord.h"
#include "GWCallEngine.h"

using namespace Quorvel;
using namespace Quorvel::GW;
using Quorvel::GW::Testing::eventually;
using Quorvel::Testing::LogCapture;

namespace {

// What the fake legs and engines were asked, in order, from every thread.
class CallLog {
public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(entry);
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }
  std::size_t count(const std::string& entry) const {
    std::size_t n = 0;
    for (const auto& e : entries()) n += e == entry ? 1 : 0;
    return n;
  }
  bool waitFor(const std::string& entry, std::size_t times = 1) const {
    return eventually([&] { return count(entry) >= times; });
  }

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

template <class Base>
class FakeLeg : public Base {
public:
  FakeLeg(CallLog& log, std::string who, const char* engineName)
      : m_log(log), m_strWho(std::move(who)), m_pEngineName(engineName) {}
  bool inviteAccepted(RingType) override { return note("inviteAccepted"); }
  bool inviteRejected(ConnectionFailureType failure) override {
    return note(std::string("inviteRejected ") + getConnFailTypeString(failure));
  }
  bool remoteConnected(Call::ConnectionType) override { return note("remoteConnected"); }
  bool remoteConnectionFailed(ConnectionFailureType failure) override {
    return note(std::string("remoteConnectionFailed ") + getConnFailTypeString(failure));
  }
  bool mediaAvailable() override { return note("mediaAvailable"); }
  bool sendInfoMsg(const std::vector<Parameter>&) override { return note("sendInfoMsg"); }
  bool hangup() override { return note("hangup"); }
  const char* getEngineName() const override { return m_pEngineName; }

protected:
  bool note(const std::string& what) {
    m_log.add(m_strWho + ": " + what);
    return true;
  }

private:
  CallLog& m_log;
  std::string m_strWho;
  const char* m_pEngineName;
};

class FakeOutLegEngine;

// Owns its callback, as a plug-in's leg does: the callback goes with the leg.
class FakeOutLeg : public FakeLeg<OutCallLeg> {
public:
  FakeOutLeg(CallLog& log, std::string who, const char* engineName, FakeOutLegEngine& engine, std::size_t index)
      : FakeLeg<OutCallLeg>(log, std::move(who), engineName), m_engine(engine), m_uiIndex(index) {}
  ~FakeOutLeg() override;
  bool invite(const CallInfo&) override { return note("invite"); }

private:
  FakeOutLegEngine& m_engine;
  std::size_t m_uiIndex;
};

// An out-leg engine whose legs' callbacks the test plays from its own
// thread while the legs live.
class FakeOutLegEngine : public OutLegEngine {
public:
  FakeOutLegEngine(CallLog& log, std::string name, const char* engineName)
      : m_log(log), m_strName(std::move(name)), m_pEngineName(engineName) {}
  OutCallLeg* getOutCallLeg(CallOutInterface* callback, const char*) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.emplace_back(callback);
    return new FakeOutLeg(m_log, m_strName, m_pEngineName, *this, m_callbacks.size() - 1);
  }
  // Plays a callback of the n-th leg obtained, unless that leg is gone.
  void play(std::size_t n, const std::function<void(CallOutInterface&)>& callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (n < m_callbacks.size() && m_callbacks[n] != nullptr) callback(*m_callbacks[n]);
  }
  void legGone(std::size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.at(n).reset();
  }

private:
  CallLog& m_log;
  std::string m_strName;
  const char* m_pEngineName;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<CallOutInterface>> m_callbacks;
};

FakeOutLeg::~FakeOutLeg() { m_engine.legGone(m_uiIndex); }

using OutEnginePtr = RoutedLegInfo::OutLegEnginePtr;

// A routing engine on its own task that answers each request with the next
// result of its script; an empty script answers a failure.
class ScriptRouter : public RoutingEngine {
public:
  ScriptRouter() { m_task.startAndWaitRunning(); }
  ~ScriptRouter() override { shutdown(); }

  void script(std::deque<RoutingResult> results) { m_results = std::move(results); }
  RoutingEngineSession* getNewSession(const CallInfo&, const CallLegInfoVector&, RoutingEngineSessionCB* callback,
                                      const char*) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.emplace_back(callback);
    return new Session(*this, callback);
  }
  void addOutLegEngine(const char*, const CountedObjPtr<OutLegEngine, TSReferenceCount>&) override {}
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }
  // Before the call engine stops: the callbacks say goodbye through its queue.
  void shutdown() {
    m_task.stopAndWait();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.clear();
  }

private:
  class Session : public RoutingEngineSession {
  public:
    Session(ScriptRouter& router, RoutingEngineSessionCB* callback) : m_router(router), m_pCallback(callback) {}
    bool getRoutingResult() override {
      // The request may run after the session is gone: it keeps what it needs.
      return m_router.m_task.enqueue(
          Quorvel::Testing::newMO([router = &m_router, callback = m_pCallback] { router->answer(*callback); }),
          "answer");
    }

  private:
    ScriptRouter& m_router;
    RoutingEngineSessionCB* m_pCallback;
  };

  // On the router's task.
  void answer(RoutingEngineSessionCB& callback) {
    if (m_results.empty()) {
      callback.getRoutingResultFailure();
      return;
    }
    const RoutingResult next = m_results.front();
    m_results.pop_front();
    callback.getRoutingResultSuccess(next);
  }

  Quorvel::Testing::RunningReactorTask m_task{"script router"};
  std::deque<RoutingResult> m_results;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<RoutingEngineSessionCB>> m_callbacks;
};

// The real engine, call machines and establishments between fake legs.
class CallSMTest : public ::testing::Test {
protected:
  explicit CallSMTest(LogLevel cdrLevel = INFO)
      : m_gwCapture("quorvel.gw", DEBUG),
        m_cdrCapture("quorvel.cdr", cdrLevel),
        m_pSip(new FakeOutLegEngine(m_log, "sip", "SIP OUT")),
        m_pPstn(new FakeOutLegEngine(m_log, "pstn", "PSTN OUT")),
        m_pRouter(new ScriptRouter),
        m_engine(ManageableTaskImplBase::getDefaultConfiguration()) {
    m_engine.setRoutingEngine(CallEngineImplNoT::RoutingEnginePtr(m_pRouter));
    Task::State current;
    m_engine.addTaskStateObserver(&m_waiter, current);
  }
  ~CallSMTest() override {
    m_pInProxy.reset();
    m_pRouter->shutdown();
    m_engine.stop();
    Quorvel::Testing::waitUntilDoneWithinBound(m_engine);
    m_engine.removeTaskStateObserver(&m_waiter);
    if (::testing::Test::HasFailure()) for (const auto& line : m_gwCapture.messages()) std::cerr << line << "\n";
    for (const auto& line : m_gwCapture.messages()) {
      EXPECT_EQ(line.find("Assertion failed ("), std::string::npos) << line;
    }
  }

  FakeOutLegEngine& sip() { return static_cast<FakeOutLegEngine&>(*m_pSip); }
  FakeOutLegEngine& pstn() { return static_cast<FakeOutLegEngine&>(*m_pPstn); }

  RoutedLegInfo routedLeg(const OutEnginePtr& engine, bool recording = false) {
    CallLegInfoImpl leg;
    leg.setParameter("gateway.out.cdr.account", ParameterValue("42"));
    leg.setParameter("gateway.out.cdr.site", ParameterValue("north"));
    return RoutedLegInfo(leg, engine, recording);
  }
  RoutingResult rule(std::vector<RoutedLegInfo> legs) {
    RoutingResult result;
    result.getRoutedLegInfoVector() = std::move(legs);
    return result;
  }

  // Offers a call from the inbound side and invites it.
  void offerCall(std::deque<RoutingResult> script) {
    m_pRouter->script(std::move(script));
    ASSERT_TRUE(m_engine.start() && m_waiter.waitFor(Task::RUNNING_STATE));
    m_pInProxy.reset(m_engine.getCall(new FakeLeg<InCallLeg>(m_log, "in", "SIP IN"), "call-1"));
    ASSERT_NE(m_pInProxy, nullptr);
    CallLegInfoImpl inLeg;
    inLeg.setParameter("sip.in.from", ParameterValue("alice"));
    m_pInProxy->invite(inLeg);
  }
  void connect(FakeOutLegEngine& engine, std::size_t n) {
    engine.play(n, [](CallOutInterface& callback) {
      callback.inviteAccepted(RingType());
      callback.remoteConnected(Call::ConnectionType());
    });
  }
  // The inbound side hangs up, and its network interface lets the proxy go.
  void inboundHangsUp() {
    m_pInProxy->remoteHungUp();
    m_pInProxy.reset();
  }
  bool callEnded() {
    return eventually([&] { return m_engine.getNumActiveCalls() == 0; });
  }
  // Every line carries the one call id; what follows it.
  std::vector<std::string> cdrLines() const {
    std::vector<std::string> lines;
    for (const auto& line : m_cdrCapture.messages()) {
      const std::string callId = "call-id=call-1 ";
      EXPECT_EQ(line.rfind(callId, 0), 0u) << line;
      lines.push_back(line.rfind(callId, 0) == 0 ? line.substr(callId.size()) : line);
    }
    return lines;
  }

  CallLog m_log;
  LogCapture m_gwCapture;
  LogCapture m_cdrCapture;
  OutEnginePtr m_pSip;
  OutEnginePtr m_pPstn;
  ScriptRouter* m_pRouter;
  CallEngineImpl<CallSM> m_engine;
  Quorvel::Testing::StateWaiter m_waiter;
  std::unique_ptr<CallInInterface> m_pInProxy;
};

bool startsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

TEST_F(CallSMTest, AConnectedCallHungUpByTheInboundSideWritesItsCdrInOrder) {
  offerCall({rule({routedLeg(m_pSip)})});
  ASSERT_TRUE(m_log.waitFor("sip: invite"));
  connect(sip(), 0);
  ASSERT_TRUE(m_log.waitFor("in: remoteConnected"));
  inboundHangsUp();
  ASSERT_TRUE(m_log.waitFor("sip: hangup"));
  ASSERT_TRUE(callEnded());
  ASSERT_TRUE(eventually([&] { return cdrLines().size() == 7; })) << ::testing::PrintToString(cdrLines());
  const auto lines = cdrLines();
  EXPECT_TRUE(startsWith(lines[0], "Call started "));
  EXPECT_EQ(lines[1], "SIP IN");
  EXPECT_EQ(lines[2], "SIP OUT");
  EXPECT_EQ(std::set<std::string>(lines.begin() + 3, lines.begin() + 5),
            (std::set<std::string>{"CDR Header: account Value: 42", "CDR Header: site Value: north"}));
  EXPECT_TRUE(startsWith(lines[5], "Call Connected "));
  EXPECT_TRUE(startsWith(lines[6], "Call ended "));
}

TEST_F(CallSMTest, TheOutSideHangingUpEndsTheCall) {
  offerCall({rule({routedLeg(m_pPstn)})});
  ASSERT_TRUE(m_log.waitFor("pstn: invite"));
  connect(pstn(), 0);
  ASSERT_TRUE(m_log.waitFor("in: remoteConnected"));
  pstn().play(0, [](CallOutInterface& callback) { callback.remoteHungUp(); });
  ASSERT_TRUE(m_log.waitFor("in: hangup"));
  ASSERT_TRUE(callEnded());
  EXPECT_EQ(m_log.count("pstn: hangup"), 0u);
}

TEST_F(CallSMTest, ACallRefusedBeforeAnyOutLegWritesStartAndEndOnly) {
  offerCall({});
  ASSERT_TRUE(m_log.waitFor("in: inviteRejected NO_MATCHING_RULE_CONN_FAILURE"));
  ASSERT_TRUE(callEnded());
  ASSERT_TRUE(eventually([&] { return cdrLines().size() == 3; })) << ::testing::PrintToString(cdrLines());
  const auto lines = cdrLines();
  EXPECT_TRUE(startsWith(lines[0], "Call started "));
  EXPECT_EQ(lines[1], "SIP IN");
  EXPECT_TRUE(startsWith(lines[2], "Call ended "));
}

TEST_F(CallSMTest, ABusyLegThenTheNextResultConnects) {
  offerCall({rule({routedLeg(m_pSip)}), rule({routedLeg(m_pPstn)})});
  ASSERT_TRUE(m_log.waitFor("sip: invite"));
  sip().play(0, [](CallOutInterface& callback) { callback.inviteRejected(ConnectionFailureType(BUSY_CONN_FAILURE)); });
  ASSERT_TRUE(m_log.waitFor("pstn: invite"));
  connect(pstn(), 0);
  ASSERT_TRUE(m_log.waitFor("in: remoteConnected"));
  EXPECT_EQ(m_log.count("in: inviteRejected BUSY_CONN_FAILURE"), 0u);
}

TEST_F(CallSMTest, AThreeLegRuleTriesEveryLeg) {
  offerCall({rule({routedLeg(m_pSip), routedLeg(m_pPstn), routedLeg(m_pSip)})});
  ASSERT_TRUE(m_log.waitFor("sip: invite"));
  connect(sip(), 0);
  ASSERT_TRUE(m_log.waitFor("pstn: invite"));
  connect(pstn(), 0);
  ASSERT_TRUE(m_log.waitFor("sip: invite", 2));
  // The inbound side hears of the connection once, with the last leg.
  EXPECT_EQ(m_log.count("in: remoteConnected"), 0u);
  connect(sip(), 1);
  ASSERT_TRUE(m_log.waitFor("in: remoteConnected"));
  // Three parties are left when the inbound one hangs up; the call ends
  // with the last but one.
  inboundHangsUp();
  sip().play(0, [](CallOutInterface& callback) { callback.remoteHungUp(); });
  pstn().play(0, [](CallOutInterface& callback) { callback.remoteHungUp(); });
  ASSERT_TRUE(m_log.waitFor("sip: hangup"));
  ASSERT_TRUE(callEnded());
  EXPECT_EQ(m_log.count("in: remoteConnected"), 1u);
}

TEST_F(CallSMTest, ARecordingLegDoesNotKeepTheCallUpWhenAPartyHangsUp) {
  offerCall({rule({routedLeg(m_pSip), routedLeg(m_pPstn, true)})});
  ASSERT_TRUE(m_log.waitFor("sip: invite"));
  connect(sip(), 0);
  ASSERT_TRUE(m_log.waitFor("pstn: invite"));
  connect(pstn(), 0);
  ASSERT_TRUE(m_log.waitFor("in: remoteConnected"));
  inboundHangsUp();
  ASSERT_TRUE(m_log.waitFor("sip: hangup"));
  ASSERT_TRUE(m_log.waitFor("pstn: hangup"));
  ASSERT_TRUE(callEnded());
}

TEST_F(CallSMTest, AFailedLegOfAMultiLegRuleDropsTheLegsStillQueued) {
  offerCall({rule({routedLeg(m_pSip), routedLeg(m_pPstn), routedLeg(m_pPstn)})});
  ASSERT_TRUE(m_log.waitFor("sip: invite"));
  connect(sip(), 0);
  ASSERT_TRUE(m_log.waitFor("pstn: invite"));
  pstn().play(0, [](CallOutInterface& callback) { callback.inviteRejected(ConnectionFailureType(BUSY_CONN_FAILURE)); });
  ASSERT_TRUE(m_log.waitFor("in: inviteRejected BUSY_CONN_FAILURE"));
  ASSERT_TRUE(m_log.waitFor("sip: hangup"));
  m_pInProxy.reset();
  ASSERT_TRUE(callEnded());
  EXPECT_EQ(m_log.count("pstn: invite"), 1u);
}

TEST_F(CallSMTest, TheTransferTargetHearsWhenTheOtherPartyHangsUpFirst) {
  offerCall({rule({routedLeg(m_pSip)}), rule({routedLeg(m_pPstn)})});
  ASSERT_TRUE(m_log.waitFor("sip: invite"));
  connect(sip(), 0);
  ASSERT_TRUE(m_log.waitFor("in: remoteConnected"));
  CallLegInfoImpl target;
  target.setParameter("transfer", ParameterValue("carol"));
  sip().play(0, [&](CallOutInterface& callback) { callback.transfer(target); });
  ASSERT_TRUE(m_log.waitFor("pstn: invite"));
  // The transferring leg is the only establishment's initiator: the
  // establishment hears of it rather than the call ending.
  inboundHangsUp();
  ASSERT_TRUE(m_log.waitFor("pstn: hangup"));
  ASSERT_TRUE(m_log.waitFor("sip: hangup"));
  ASSERT_TRUE(callEnded());
  ASSERT_TRUE(m_gwCapture.waitFor(DEBUG, "call-id=call-1 EstablishOutLegSM processing type=TRANSFER_LEG_A_HUNGUP",
                                  std::chrono::milliseconds(100)));
}

class CallSMWithoutCdrTest : public CallSMTest {
protected:
  CallSMWithoutCdrTest() : CallSMTest(WARN) {}
};

TEST_F(CallSMWithoutCdrTest, WritesNoCdrLine) {
  offerCall({rule({routedLeg(m_pSip)})});
  ASSERT_TRUE(m_log.waitFor("sip: invite"));
  connect(sip(), 0);
  inboundHangsUp();
  ASSERT_TRUE(callEnded());
  EXPECT_TRUE(cdrLines().empty()) << ::testing::PrintToString(cdrLines());
}

TEST(CallDetailRecord, TheTimeReadsAsTheLocaleDateAndTime) {
  const char* previous = std::getenv("TZ");
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(cdrTime(1173967500), "Thu Mar 15 14:05:00 2007");
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(GWCallEngineFacade, KeepsItsTaskNameAcrossARun) {
  GWCallEngine engine;
  EXPECT_STREQ(engine.getTaskName(), "Gateway Call Engine");
  ASSERT_TRUE(engine.start());
  EXPECT_STREQ(engine.getTaskName(), "Gateway Call Engine");
  ASSERT_TRUE(engine.stop());
  ASSERT_TRUE(Quorvel::Testing::waitUntilDoneWithinBound(engine));
  EXPECT_STREQ(engine.getTaskName(), "Gateway Call Engine");
  EXPECT_EQ(engine.getNumActiveCalls(), 0u);
}

}  // namespace
