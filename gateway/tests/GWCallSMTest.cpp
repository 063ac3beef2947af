/*
 * Runs whole calls through the real engine between fake legs and checks what the legs were told
 * and which call detail lines were written. A test scripts the router's results, offers a call
 * from the inbound side, then plays callbacks on out legs chosen by engine and index. The work
 * happens on other threads, so tests wait for a log entry before playing a step that depends on
 * it. Further tests use the static routing engine with a rules file, write per-call log files, or
 * drive a lone call machine, and the last ones check the time format and the engine facade.
 */
#include "GWCallSMImplBase.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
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
#include <quorvel/CallLogger>
#include <quorvel/ParameterHashMap>
#include <quorvel/ParameterTrie>
#include <quorvel/StackObjectPool>
#include <quorvel-testing/CallLogFiles.h>
#include <quorvel-testing/ManualTimerScheduler.h>
#include <quorvel-testing/TempDir.h>

#include "CallEngineTestSupport.h"
#include "CallSMTestSupport.h"
#include "GWCallDetailRecord.h"
#include "GWCallEngine.h"
#include "GWStaticRoutingEngine.h"
#include "RoutingTestSupport.h"

using namespace Quorvel;
using namespace Quorvel::GW;
using namespace Quorvel::GW::Testing;
using Quorvel::Testing::LogCapture;

namespace {

// The real engine, call machines and establishments between fake legs.
class CallSMTest : public ::testing::Test {
protected:
  // The detail lines are written at INFO, so a capture opened at WARN sees none of them; derived
  // fixtures pass the level for that.
  explicit CallSMTest(LogLevel cdrLevel = INFO)
      : m_gwCapture("quorvel.gw", DEBUG),
        m_cdrCapture("quorvel.cdr", cdrLevel),
        m_pSip(new FakeOutLegEngine(m_log, "sip", "SIP OUT")),
        m_pPstn(new FakeOutLegEngine(m_log, "pstn", "PSTN OUT")),
        m_pRouter(new ScriptRouter),
        m_pRouterOwner(m_pRouter),
        m_engine(ManageableTaskImplBase::getDefaultConfiguration()) {
    m_engine.setRoutingEngine(m_pRouterOwner);
    Task::State current;
    // Registered before any start, so that offerCall cannot miss the change to RUNNING_STATE. The
    // state handed back here is not needed.
    m_engine.addTaskStateObserver(&m_waiter, current);
  }
  // The order matters: the inbound proxy goes while the engine still runs, then the router is shut
  // down, then the engine is stopped and waited for. The checks on the captured log come last, so
  // they also cover what the shutdown wrote.
  ~CallSMTest() override {
    m_pInProxy.reset();
    m_pRouter->shutdown();
    m_engine.stop();
    Quorvel::Testing::waitUntilDoneWithinBound(m_engine);
    // The waiter is declared after the engine and is therefore destroyed first; the engine must
    // not keep a pointer to it.
    m_engine.removeTaskStateObserver(&m_waiter);
    if (::testing::Test::HasFailure()) for (const auto& line : m_gwCapture.messages()) std::cerr << line << "\n";
    // An internal assertion logged at any time fails the test, even when all of its own checks
    // passed.
    for (const auto& line : m_gwCapture.messages()) {
      EXPECT_EQ(line.find("Assertion failed ("), std::string::npos) << line;
    }
  }

  // The cast holds because the constructor puts a FakeOutLegEngine into this pointer; the same
  // goes for pstn().
  FakeOutLegEngine& sip() { return static_cast<FakeOutLegEngine&>(*m_pSip); }
  FakeOutLegEngine& pstn() { return static_cast<FakeOutLegEngine&>(*m_pPstn); }

  // The two parameters come out as the detail lines "CDR Header: account Value: 42" and "CDR
  // Header: site Value: north", which is why a call with one such leg has two header lines.
  RoutedLegInfo routedLeg(const OutEnginePtr& engine, bool recording = false) {
    CallLegInfoImpl leg;
    leg.setParameter("gateway.out.cdr.account", ParameterValue("42"));
    leg.setParameter("gateway.out.cdr.site", ParameterValue("north"));
    return RoutedLegInfo(leg, engine, recording);
  }
  // The legs of one result belong together and are all to be connected, whereas several results in
  // a script are alternatives, used one after the other.
  RoutingResult rule(std::vector<RoutedLegInfo> legs) {
    RoutingResult result;
    result.getRoutedLegInfoVector() = std::move(legs);
    return result;
  }

  // Offers a call from the inbound side and invites it.
  void offerCall(std::deque<std::optional<RoutingResult>> script) {
    // Scripted before the engine starts, so the answers are there when the invitation asks for
    // routing. An empty script means that no rule matches.
    m_pRouter->script(std::move(script));
    // An ASSERT in a helper leaves only the helper; the test itself goes on to its next line.
    ASSERT_TRUE(m_engine.start() && m_waiter.waitFor(Task::RUNNING_STATE));
    // The identifier given here is the one that cdrLines() and callFileLines() look for.
    m_pInProxy.reset(m_engine.getCall(new FakeLeg<InCallLeg>(m_log, "in", "SIP IN"), "call-1"));
    ASSERT_NE(m_pInProxy, nullptr);
    CallLegInfoImpl inLeg;
    inLeg.setParameter("sip.in.from", ParameterValue("alice"));
    m_pInProxy->invite(inLeg);
  }
  // The index counts the legs of that engine alone, from zero. With legs on sip, pstn and sip, the
  // third leg of the rule is connect(sip(), 1).
  void connect(FakeOutLegEngine& engine, std::size_t n) {
    engine.play(n, [](CallOutInterface& callback) {
      callback.inviteAccepted(RingType());
      callback.remoteConnected(Call::ConnectionType());
    });
  }
  // The first out leg of that engine connects, then hangs up: the call ends.
  void outSideHangsUpOnceConnected(FakeOutLegEngine& engine, const std::string& engineName) {
    ASSERT_TRUE(m_log.waitFor(engineName + ": invite"));
    connect(engine, 0);
    // Waiting here makes sure that the hangup meets a connected call and not one still being set
    // up.
    ASSERT_TRUE(m_log.waitFor("in: remoteConnected"));
    engine.play(0, [](CallOutInterface& callback) { callback.remoteHungUp(); });
    ASSERT_TRUE(m_log.waitFor("in: hangup"));
    ASSERT_TRUE(callEnded());
  }
  // The inbound side hangs up, and its network interface lets the proxy go.
  void inboundHangsUp() {
    m_pInProxy->remoteHungUp();
    m_pInProxy.reset();
  }
  bool callEnded() {
    // Polled, because the engine drops the call on its own thread some time after the last leg was
    // told.
    return eventually([&] { return m_engine.getNumActiveCalls() == 0; });
  }
  // Every line carries the one call id; what follows it.
  std::vector<std::string> cdrLines() const {
    std::vector<std::string> lines;
    for (const auto& line : m_cdrCapture.messages()) {
      const std::string callId = "call-id=call-1 ";
      // Checked on each reading, so a line with another call's identifier fails the test; it is
      // then kept whole instead of being cut.
      EXPECT_EQ(line.rfind(callId, 0), 0u) << line;
      lines.push_back(line.rfind(callId, 0) == 0 ? line.substr(callId.size()) : line);
    }
    return lines;
  }

  // Declared first and so destroyed last: the legs, engines and proxies below keep writing to it
  // while they are taken down.
  CallLog m_log;
  LogCapture m_gwCapture;
  LogCapture m_cdrCapture;
  OutEnginePtr m_pSip;
  OutEnginePtr m_pPstn;
  // Must stay ahead of its owner, as members are initialised in declaration order and the owner is
  // built from this pointer.
  ScriptRouter* m_pRouter;
  // Keeps the script router for the end of the test when another one routes.
  const CallEngineImplNoT::RoutingEnginePtr m_pRouterOwner;
  CallEngineImpl<CallSM> m_engine;
  Quorvel::Testing::StateWaiter m_waiter;
  std::unique_ptr<CallInInterface> m_pInProxy;
};

// Searching backwards from position 0 can match only at the very start, so "Call ended x" matches
// "Call ended " but "x Call ended " does not.
bool startsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

TEST_F(CallSMTest, AConnectedCallHungUpByTheInboundSideWritesItsCdrInOrder) {
  offerCall({rule({routedLeg(m_pSip)})});
  ASSERT_TRUE(m_log.waitFor("sip: invite"));
  connect(sip(), 0);
  ASSERT_TRUE(m_log.waitFor("in: remoteConnected"));
  inboundHangsUp();
  ASSERT_TRUE(m_log.waitFor("sip: hangup"));
  ASSERT_TRUE(callEnded());
  // Seven lines: the start, the inbound name, the outbound name, two headers, the connection and
  // the end. The count is polled so that lines still on their way are waited for.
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

// The callee answered, but the caller never confirmed the answer: the out
// leg is hung up and the record says that the call never connected.
TEST_F(CallSMTest, AnAnswerTheCallerNeverConfirmedEndsTheCallAsNotConnected) {
  offerCall({rule({routedLeg(m_pSip)})});
  ASSERT_TRUE(m_log.waitFor("sip: invite"));
  connect(sip(), 0);
  ASSERT_TRUE(m_log.waitFor("in: remoteConnected"));
  m_pInProxy->answerNotConfirmed();
  m_pInProxy.reset();
  ASSERT_TRUE(m_log.waitFor("sip: hangup"));
  ASSERT_TRUE(callEnded());
  // One line more than a normal call: the connected line has already been written and stays, and
  // the correction follows it before the end line.
  ASSERT_TRUE(eventually([&] { return cdrLines().size() == 8; })) << ::testing::PrintToString(cdrLines());
  const auto lines = cdrLines();
  EXPECT_TRUE(startsWith(lines[5], "Call Connected "));
  EXPECT_TRUE(startsWith(lines[6], "Call Not Connected (caller never confirmed the answer) ")) << lines[6];
  EXPECT_TRUE(startsWith(lines[7], "Call ended "));
}

TEST_F(CallSMTest, TheOutSideHangingUpEndsTheCall) {
  offerCall({rule({routedLeg(m_pPstn)})});
  outSideHangsUpOnceConnected(pstn(), "pstn");
  // The leg that hung up by itself must not be told to hang up again.
  EXPECT_EQ(m_log.count("pstn: hangup"), 0u);
}

TEST_F(CallSMTest, ACallRefusedBeforeAnyOutLegWritesStartAndEndOnly) {
  offerCall({});
  // The empty script leaves the invitation without a result, so the caller hears that no rule
  // matches and no out leg is made.
  ASSERT_TRUE(m_log.waitFor("in: inviteRejected NO_MATCHING_RULE_CONN_FAILURE"));
  ASSERT_TRUE(callEnded());
  ASSERT_TRUE(eventually([&] { return cdrLines().size() == 3; })) << ::testing::PrintToString(cdrLines());
  const auto lines = cdrLines();
  EXPECT_TRUE(startsWith(lines[0], "Call started "));
  EXPECT_EQ(lines[1], "SIP IN");
  EXPECT_TRUE(startsWith(lines[2], "Call ended "));
}

// Without rules the gateway cannot route the call: the caller hears that
// the gateway cannot take it now, not that the number is wrong.
TEST_F(CallSMTest, ACallTheRoutingHasNoRulesForIsRefusedAsTheGatewaysWant) {
  // Set before the call is offered, since offerCall already sends the invitation that asks the
  // router.
  m_pRouter->withoutRules();
  offerCall({});
  ASSERT_TRUE(m_log.waitFor("in: inviteRejected NO_RESOURCE_CONN_FAILURE (overload)"))
      << ::testing::PrintToString(m_log.entries());
  ASSERT_TRUE(callEnded());
}

TEST_F(CallSMTest, ABusyLegThenTheNextResultConnects) {
  offerCall({rule({routedLeg(m_pSip)}), rule({routedLeg(m_pPstn)})});
  ASSERT_TRUE(m_log.waitFor("sip: invite"));
  // The rejection uses up the first result, which makes the call ask the router again and get the
  // pstn leg.
  sip().play(0, [](CallOutInterface& callback) { callback.inviteRejected(ConnectionFailureType(BUSY_CONN_FAILURE)); });
  ASSERT_TRUE(m_log.waitFor("pstn: invite"));
  connect(pstn(), 0);
  ASSERT_TRUE(m_log.waitFor("in: remoteConnected"));
  // A leg's failure is held back while another result can still connect; the caller hears only of
  // the success.
  EXPECT_EQ(m_log.count("in: inviteRejected BUSY_CONN_FAILURE"), 0u);
}

TEST_F(CallSMTest, AThreeLegRuleTriesEveryLeg) {
  offerCall({rule({routedLeg(m_pSip), routedLeg(m_pPstn), routedLeg(m_pSip)})});
  ASSERT_TRUE(m_log.waitFor("sip: invite"));
  // The legs are invited one at a time: the pstn invitation appears only after the first sip leg
  // has connected.
  connect(sip(), 0);
  ASSERT_TRUE(m_log.waitFor("pstn: invite"));
  connect(pstn(), 0);
  // Asks for the second such entry, because the first leg's invitation is already in the log and
  // would satisfy a plain wait.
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
  // This entry is for the second sip leg. After the inbound side, sip 0 and pstn 0 have gone, it
  // is the only party left, and the machine hangs it up.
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
  // Two out legs remain after this, but one of them only records and does not count as a party, so
  // both are hung up.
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
  // The rule fails as a whole: the caller hears the rejection, and the sip leg that was already
  // connected is hung up.
  pstn().play(0, [](CallOutInterface& callback) { callback.inviteRejected(ConnectionFailureType(BUSY_CONN_FAILURE)); });
  ASSERT_TRUE(m_log.waitFor("in: inviteRejected BUSY_CONN_FAILURE"));
  ASSERT_TRUE(m_log.waitFor("sip: hangup"));
  m_pInProxy.reset();
  ASSERT_TRUE(callEnded());
  // The rule holds two pstn legs; a single invitation shows that the queued one was dropped.
  EXPECT_EQ(m_log.count("pstn: invite"), 1u);
}

TEST_F(CallSMTest, TheTransferTargetHearsWhenTheOtherPartyHangsUpFirst) {
  // The second result is not an alternative here: it stays unused until the transfer asks for a
  // route to its target.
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
  // The hangups could also come from the call simply ending; this line shows that the
  // establishment itself was told of the inbound hangup.
  ASSERT_TRUE(m_gwCapture.waitFor(DEBUG, "call-id=call-1 EstablishOutLegSM processing type=TRANSFER_LEG_A_HUNGUP"));
}

class CallSMWithoutCdrTest : public CallSMTest {
protected:
  // WARN lies above the INFO level at which the detail lines are written.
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

// Per-call log files for "quorvel.cdr", set up before the fixture's
// captures and torn down after them.
class CdrCallLogFiles {
protected:
  CdrCallLogFiles() { EXPECT_TRUE(m_files.isConfigured()); }

  std::vector<std::string> callFileLines() const { return m_files.lines("call-1"); }
  bool anyCallFile() const { return m_files.anyFile(); }

  Quorvel::Testing::CallLogFiles m_files{"quorvel.cdr"};
};

// Bases are built in the order listed and destroyed in reverse, so swapping these two would set up
// the log files after the captures.
class CallSMCallLogTest : public CdrCallLogFiles, public CallSMTest {
protected:
  explicit CallSMCallLogTest(LogLevel cdrLevel = INFO) : CallSMTest(cdrLevel) {}

  // Runs one whole call and calls whileConnected between the inbound side hearing of the
  // connection and its hangup, which is where a test can look at or change the logging.
  void connectedCallHungUp(const std::function<void()>& whileConnected = [] {}) {
    offerCall({rule({routedLeg(m_pSip)})});
    ASSERT_TRUE(m_log.waitFor("sip: invite"));
    connect(sip(), 0);
    ASSERT_TRUE(m_log.waitFor("in: remoteConnected"));
    whileConnected();
    inboundHangsUp();
    ASSERT_TRUE(callEnded());
    // Stopped and waited for here, so that the log file is finished before the test reads it. The
    // fixture's destructor stops the engine again.
    m_engine.stop();
    ASSERT_TRUE(Quorvel::Testing::waitUntilDoneWithinBound(m_engine));
  }
};

TEST_F(CallSMCallLogTest, TheCallsOwnFileHoldsTheSameCdrLines) {
  connectedCallHungUp();
  const auto lines = cdrLines();
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
  // The file opens and closes with lines of its own.
  auto inFile = callFileLines();
  // Nine lines: the seven detail lines between the file's own opening and closing line.
  ASSERT_EQ(inFile.size(), 9u) << ::testing::PrintToString(inFile);
  EXPECT_EQ(inFile.front().rfind("Call start : ", 0), 0u);
  EXPECT_EQ(inFile.back().rfind("Call end : ", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(inFile.begin() + 1, inFile.end() - 1), lines);
  // No call may be left registered with the logger once its file is closed.
  EXPECT_EQ(CallLogger::getCurrentNumCall(), 0u);
  // The C locale's date and time.
  const std::regex cTime("Call (started|Connected|ended) [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                         "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
  for (const std::size_t timed : {0u, 5u, 6u}) EXPECT_TRUE(std::regex_match(lines[timed], cTime)) << lines[timed];
}

TEST_F(CallSMCallLogTest, ALevelRaisedDuringTheCallStillClosesItsFile) {
  // Raised once the connected line is written: the leg's connection reaches
  // the inbound side before the record has it.
  connectedCallHungUp([this] {
    ASSERT_TRUE(m_cdrCapture.waitForCount(INFO, "Call Connected ", 1));
    Logger("quorvel.cdr").setLogLevel(WARN);
  });
  EXPECT_EQ(CallLogger::getCurrentNumCall(), 0u);
  // Written until the level changed.
  const auto lines = callFileLines();
  // Eight lines: the file's opening line, the six detail lines up to the connection, and the
  // closing line. The "Call ended" detail line is missing because it came after the level was
  // raised.
  ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[6].rfind("Call Connected ", 0), 0u);
  EXPECT_EQ(lines[7].rfind("Call end : ", 0), 0u);
}

class CallSMCallLogAboveInfoTest : public CallSMCallLogTest {
protected:
  CallSMCallLogAboveInfoTest() : CallSMCallLogTest(WARN) {}
};

TEST_F(CallSMCallLogAboveInfoTest, OpensNoCallFile) {
  // Checked during the call as well as after it, so a file that was opened and later removed would
  // be noticed.
  connectedCallHungUp([this] { EXPECT_FALSE(anyCallFile()); });
  EXPECT_FALSE(anyCallFile());
  EXPECT_TRUE(cdrLines().empty());
}

// The static routing engine with a rules file in place of the script.
class CallSMStaticRoutingTest : public CallSMTest {
protected:
  CallSMStaticRoutingTest() {
    auto* router = new GWStaticRoutingEngine;
    // The names given here are what outbound_interface in the rules file refers to.
    router->addOutLegEngine("sip", m_pSip);
    router->addOutLegEngine("pstn", m_pPstn);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before configure() reads it. The rule matches any caller and copies the name: "alice"
    // becomes %1 and ends up in the "caller" header.
    std::ofstream(m_dir.file("rules.xml")) << R"XML(<routing_rules>
      <rule name="to-pstn" outbound_interface="pstn" qvalue="1.0">
        <condition param="sip.in.from" expr="^(.*)$"/>
        <out_leg name="o"><param name="gateway.out.cdr.caller" expr="%1"/></out_leg>
      </rule></routing_rules>)XML";
    auto* config = new ParameterHashMap;
    config->setStringParameter("quorvel.gw.staticRoutingEngine.RulesFile", m_dir.file("rules.xml").c_str());
    EXPECT_TRUE(router->configure(TSHandle<ROConfiguration>(config)));
    // Takes the place of the script router, which the fixture's own pointer keeps alive because
    // the destructor still shuts it down.
    m_engine.setRoutingEngine(CallEngineImplNoT::RoutingEnginePtr(router));
  }

  Quorvel::Testing::TempDir m_dir;
  Quorvel::Testing::HostAddresses m_host{{"10.0.0.1"}};
};

TEST_F(CallSMStaticRoutingTest, ARuleOfTheFileRoutesTheCall) {
  offerCall({});
  outSideHangsUpOnceConnected(pstn(), "pstn");
  const auto lines = cdrLines();
  // One line fewer than with the scripted legs, since the rule sets one header instead of two.
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[2], "PSTN OUT");
  EXPECT_EQ(lines[3], "CDR Header: caller Value: alice");
}

// A call machine on its own, for what the engine never lets happen.
TEST(CallSM, AnEstablishmentThatCannotStartEndsTheCall) {
  // Built without the fixture, whose destructor would fail the test for the assertion expected
  // here.
  LogCapture capture("quorvel.gw", DEBUG);
  CallLog log;
  Quorvel::Testing::ManualTimerScheduler scheduler;
  StackObjectPool<EstablishOutLegSM, EstablishOutLegSM> pool;
  CallSM callSM;
  const CallSMProxyData inLeg(nullptr, 7, true);
  // Without a configuration no establishment initialises.
  ASSERT_TRUE(callSM.initialize("call-9", new FakeLeg<InCallLeg>(log, "in", "SIP IN"), inLeg, nullptr, &scheduler,
                                &pool, nullptr, nullptr, nullptr));
  CallLegInfoImpl info;
  EXPECT_FALSE(callSM.processEvent(LegInfoEvent(CallEngineEvent::INVITE, inLeg, info)));
  // The inbound leg is the only one that hears anything, and it hears it once.
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"in: inviteRejected UNKNOWN_CONN_FAILURE"}));
  EXPECT_TRUE(callSM.getCallLegHash().empty());
  EXPECT_TRUE(callSM.getEstablishOutLegHash().empty());
  // As many idle objects as were ever made: the establishment that failed to start went back to
  // the pool.
  EXPECT_EQ(pool.getNumIdleObject(), pool.getNumNewObject());
  std::vector<std::string> assertions;
  for (const auto& line : capture.messages()) {
    if (line.find("Assertion failed (") != std::string::npos) assertions.push_back(line);
  }
  ASSERT_EQ(assertions.size(), 1u) << ::testing::PrintToString(assertions);
  // The logged text is the failed expression itself, so rewording that call in the machine changes
  // what has to be found here.
  EXPECT_NE(assertions[0].find("Assertion failed (pEstablish-> initialize(pCallLeg, this, m_pTimerScheduler, "
                               "establishProxyData, in_bTransferLeg, true, *m_pConfig))"),
            std::string::npos);
  callSM.stop();
}

TEST(CallDetailRecord, TheTimeReadsAsTheLocaleDateAndTime) {
  const char* previous = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // 1173967500 seconds are 13587 whole days and 50700 seconds, which is 14:05:00 on the last day.
  // The text holds only for UTC, hence the change of zone.
  EXPECT_EQ(cdrTime(1173967500), "Thu Mar 15 14:05:00 2007");
  // The zone belongs to the whole process, so later tests depend on its return. An unset variable
  // is unset again, because an empty one is not the same thing.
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
  // stop() only starts the shutdown, so the name is compared again once the task is really done.
  ASSERT_TRUE(Quorvel::Testing::waitUntilDoneWithinBound(engine));
  EXPECT_STREQ(engine.getTaskName(), "Gateway Call Engine");
  EXPECT_EQ(engine.getNumActiveCalls(), 0u);
}

TEST(GWCallEngineFacade, TakesItsEngineAlongWhenDestroyed) {
  LogCapture capture("quorvel.gw", TRACE);
  { GWCallEngine engine; }
  const auto messages = capture.messages();
  // Gives the position of the first message containing the text, or the number of messages when
  // none does. That is why the inner destructor's line is first checked to be there.
  const auto at = [&](const std::string& text) {
    return std::find_if(messages.begin(), messages.end(),
                        [&](const std::string& message) { return message.find(text) != std::string::npos; }) -
           messages.begin();
  };
  ASSERT_LT(at("exiting CallEngineImplNoT dtor"), static_cast<long>(messages.size()));
  // The inner engine must be gone before the outer destructor ends: its exit line lies between the
  // outer entry and exit lines.
  EXPECT_LT(at("entering GWCallEngine dtor"), at("exiting CallEngineImplNoT dtor"));
  EXPECT_LT(at("exiting CallEngineImplNoT dtor"), at("exiting GWCallEngine dtor"));
}

}  // namespace
