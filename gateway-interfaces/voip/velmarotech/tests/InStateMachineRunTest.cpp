// The inbound call-leg machine as a caller sees it: sipp calls the plug-in
// (its SIP stack on the loopback, in a child process per case), a scripted
// call engine answers, and each case checks what sipp received, what the
// call engine was told and the state the machine ended in.
#include <algorithm>
#include <unistd.h>

#include <cctype>
#include <ostream>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallInterface>
#include <quorvel/CallLegInfo>

#include "KvSipCallTestSupport.h"
#include "ScriptedResolver.h"
#include "SipNetIfTestSupport.h"
#include "net/GetHostByNameServer.h"
#include "quorvel-testing/CapturingAppender.h"

namespace Quorvel::Testing {
namespace {

// One answer of the call engine on the inbound leg.
struct EngineStep {
  // MEDIA: `mediaAvailable`; REFUSE_INVITE: `invite` answers false.
  enum Kind { ACCEPT, CONNECT, REJECT, HANG_UP, MEDIA, REFUSE_INVITE } kind;
  int value;  // ring type, connection type or failure
};

// The call engine of a case: takes the call (unless `refuse`), records the
// in-leg record it is invited with, then plays its steps on the leg.
class ScriptedCallEngine : public CallEngine, public IdleTask {
public:
  ScriptedCallEngine(std::vector<EngineStep> steps, bool refuse) : m_steps(std::move(steps)), m_bRefuse(refuse) {}

  CallInInterface* getCall(InCallLeg* leg, const char* /*callId*/) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_legs.emplace_back(leg);
    if (m_bRefuse) return nullptr;
    return new ScriptedCall(*this, *leg);
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::string legInfo(const char* name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_legInfo.count(name) != 0 ? m_legInfo.at(name) : std::string("<absent>");
  }
  void dropLegs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_legs.clear();
  }
  // The engine ends its calls, as its other leg hanging up would.
  void hangUpLegs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& leg : m_legs) leg->hangup();
  }

private:
  class ScriptedCall : public CallInInterface {
  public:
    ScriptedCall(ScriptedCallEngine& engine, InCallLeg& leg) : m_engine(engine), m_leg(leg) {}
    bool invite(const CallLegInfo& info) override {
      m_engine.record("invite", &info);
      // The leg's proxy posts each answer to the plug-in's task.
      for (const EngineStep& step : m_engine.m_steps) {
        switch (step.kind) {
          case EngineStep::ACCEPT: m_leg.inviteAccepted(static_cast<RingType>(step.value)); break;
          case EngineStep::CONNECT: m_leg.remoteConnected(static_cast<Call::ConnectionType>(step.value)); break;
          case EngineStep::REJECT:
            m_leg.inviteRejected(ConnectionFailureType(static_cast<ConnectionFailureEnum>(step.value)));
            break;
          case EngineStep::HANG_UP: m_leg.hangup(); break;
          case EngineStep::MEDIA: m_leg.mediaAvailable(); break;
          case EngineStep::REFUSE_INVITE: return false;
        }
      }
      return true;
    }
    bool transfer(const CallLegInfo&) override { return true; }
    bool remoteHungUp() override { return m_engine.record("remoteHungUp", nullptr); }
    bool answerNotConfirmed() override { return m_engine.record("answerNotConfirmed", nullptr); }
    bool mediaAvailable() override { return true; }
    bool receivedInfoMsg(const std::vector<Parameter>&) override { return true; }
    bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return true; }

  private:
    ScriptedCallEngine& m_engine;
    InCallLeg& m_leg;
  };

  bool record(const char* call, const CallLegInfo* info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.emplace_back(call);
    if (info != nullptr) {
      // The record of the latest invitation only.
      m_legInfo.clear();
      for (const char* name : kLegInfoKeys) {
        std::string text;
        if (info->getConfiguration().getStringParameter(name, text)) m_legInfo[name] = text;
      }
    }
    return true;
  }

public:
  static constexpr const char* kLegInfoKeys[] = {
      "sip.in.requestUri",  "sip.in.requestUri.canonical", "sip.in.from.uri",        "sip.in.from.uri.canonical",
      "sip.in.from.displayName", "sip.in.to.uri",         "sip.in.to.uri.canonical", "sip.in.to.displayName",
      "sip.in.header.Call-ID", "sip.in.header.X-Scenario", "media.rtp.stream0"};

private:
  std::vector<EngineStep> m_steps;
  bool m_bRefuse;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::map<std::string, std::string> m_legInfo;
  std::vector<std::unique_ptr<InCallLeg>> m_legs;
};

bool logged(const LogCapture& log, const std::string& part) {
  for (const std::string& message : log.messages()) {
    if (message.find(part) != std::string::npos) return true;
  }
  return false;
}

// How the call is ended before it is connected: the plug-in stops (its
// machines are stopped), the machine is killed (as the plug-in does with a
// machine taken back before its call ended), or the call engine hangs up.
enum class Ending { NONE, STOP, KILL, HANG_UP };

struct InCallCase {
  const char* name;
  std::vector<EngineStep> script;
  bool refuse;                              // the call engine gives no call interface
  const char* sipp;                         // scenario: the messages the caller expects
  std::vector<std::string> engineCalls;     // what the call engine was told, in order
  Ending ending = Ending::NONE;
  const char* endOn = nullptr;              // ... once the machine has logged this
  std::vector<std::string> machineLines = {};  // parts of lines the machine logs
  bool slowResolver = false;                // host names do not resolve in time
  const char* killOn = nullptr;             // then killed once the machine has logged this
};

// Whether the caller acknowledges a final refusal in the scenario.
bool acknowledgesRefusal(const char* scenario) {
  std::ifstream file(std::string(KVSIP_LL_SIPP_SCENARIOS) + "/" + scenario);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str().find("ack_txn") != std::string::npos;
}

void killMachines(NetIfRun& run) {
  run.onTask([&] {
    for (const auto& active : run.calls().getActiveInSMHash()) {
      if (!active.second.isNull()) active.second->kill();
    }
  });
}

// Ends the call as the case says, at the moments it names.
void endCall(const InCallCase& c, LogCapture& machineLog, NetIfRun& run, ScriptedCallEngine& engine) {
  if (c.ending == Ending::NONE) return;
  ASSERT_TRUE(machineLog.waitForCount(DEBUG, c.endOn, 1));
  switch (c.ending) {
    case Ending::STOP: run.netIf->stop(); break;
    case Ending::KILL: killMachines(run); break;
    case Ending::HANG_UP: engine.hangUpLegs(); break;
    case Ending::NONE: break;
  }
  if (c.killOn == nullptr) return;
  ASSERT_TRUE(machineLog.waitForCount(DEBUG, c.killOn, 1));
  killMachines(run);
}

// The cases of a table that the predicate keeps.
std::vector<InCallCase> casesWhere(std::vector<InCallCase> cases, const std::function<bool(const InCallCase&)>& keep) {
  std::erase_if(cases, [&keep](const InCallCase& c) { return !keep(c); });
  return cases;
}

// Answers and refusals.
std::vector<InCallCase> answeredCases() {
  using enum EngineStep::Kind;
  return {
      {"answered after ringing", {{ACCEPT, 1}, {CONNECT, Call::PVD_CONNECT}}, false, "in_call_answered.xml",
       {"invite", "remoteHungUp"}},
      // Early media asked for first: without 100rel a 183 without SDP.
      {"no SDP: our offer in the 200, the answer in the ACK",
       {{MEDIA, 0}, {ACCEPT, 1}, {CONNECT, Call::PVD_CONNECT}}, false, "in_call_offer_in_200.xml",
       {"invite", "remoteHungUp"}, Ending::NONE, nullptr,
       {"Early media requested without SDP offer nor support for reliable provisional responses: Sending a 183 "
        "Session Progress response without SDP"}},
      {"no SDP: an answer in the ACK we cannot take", {{ACCEPT, 1}, {CONNECT, Call::PVD_CONNECT}}, false,
       "in_call_bad_answer_in_ack.xml", {"invite", "remoteHungUp"}, Ending::NONE, nullptr,
       {"Hanging-up following unacceptable SDP received in ACK"}},
      // The accept and the answer wait in the queue for the PRACK.
      {"no SDP, 100rel: reliable 183 with our offer, the answer in the PRACK",
       {{MEDIA, 0}, {ACCEPT, 1}, {CONNECT, Call::PVD_CONNECT}}, false, "in_call_prack.xml",
       {"invite", "remoteHungUp"}},
      {"no call interface", {}, true, "in_call_refused_overloaded.xml", {}},
      {"engine rejects busy", {{REJECT, BUSY_CONN_FAILURE}}, false, "in_call_refused_486.xml", {"invite"}},
      {"connected type with a non-2xx status", {{CONNECT, Call::DISCARDED_CONNECT}}, false,
       "in_call_refused_480.xml", {"invite"}},
      {"engine refuses the invitation", {{REFUSE_INVITE, 0}}, false, "in_call_refused_500.xml", {"invite"}},
      {"engine hangs up before the answer", {{HANG_UP, 0}}, false, "in_call_refused_403.xml", {"invite"}},
      {"an offer the media cannot serve", {}, false, "in_call_refused_488.xml", {"invite"}},
  };
}

// Calls that ring first: cancelled there, or ringing with early media.
std::vector<InCallCase> ringingCases() {
  using enum EngineStep::Kind;
  return {
      {"cancelled while ringing", {{ACCEPT, 1}}, false, "in_call_cancelled.xml", {"invite", "remoteHungUp"}},
      {"ring type 2 with an offer: the 180 carries SDP", {{ACCEPT, 2}, {CONNECT, Call::PVD_CONNECT}}, false,
       "in_call_early_media_ringing.xml", {"invite", "remoteHungUp"}},
      {"ring type 2 without an offer: a 180 without SDP", {{ACCEPT, 2}, {CONNECT, Call::PVD_CONNECT}}, false,
       "in_call_offer_in_200.xml", {"invite", "remoteHungUp"}, Ending::NONE, nullptr,
       {"Bug 1140: early media without SDP offer. Sending the 180 Alerting response without SDP"}},
  };
}

// Calls that end on a time-out of the stack or wait for a look-up.
std::vector<InCallCase> timeOutCases() {
  using enum EngineStep::Kind;
  return {
      {"no ACK: the server transaction times out", {{CONNECT, Call::PVD_CONNECT}}, false,
       "in_call_unacknowledged.xml", {"invite", "answerNotConfirmed"}, Ending::NONE, nullptr,
       {"Timed out waiting for ACK in state ANSWERING"}},
      {"the caller's host does not resolve in time", {{ACCEPT, 1}, {CONNECT, Call::PVD_CONNECT}}, false,
       "in_call_named_caller.xml", {"invite", "remoteHungUp"}, Ending::NONE, nullptr, {}, true},
  };
}

// Stopped or killed before the call is connected: the engine is not told.
std::vector<InCallCase> endedCases() {
  using enum EngineStep::Kind;
  const std::string kKilled = "VoipStateMachine processing event eAPI_KILL";
  return {
      {"stopped while inviting the engine", {}, false, "in_call_refused_503.xml", {"invite"}, Ending::STOP,
       "Call engine invited with following"},
      {"killed while inviting the engine", {}, false, "in_call_refused_503.xml", {"invite"}, Ending::KILL,
       "Call engine invited with following", {kKilled}},
      {"stopped while ringing", {{ACCEPT, 1}}, false, "in_call_stopped_ringing.xml", {"invite"}, Ending::STOP,
       "--> ACCEPTING"},
      {"killed while ringing", {{ACCEPT, 1}}, false, "in_call_stopped_ringing.xml", {"invite"}, Ending::KILL,
       "--> ACCEPTING", {kKilled}},
      {"stopped before the PRACK", {{MEDIA, 0}}, false, "in_call_early_stopped.xml", {"invite"}, Ending::STOP,
       "--> PROGRESSING_WITH_SDP_OFFER"},
      {"killed before the PRACK", {{MEDIA, 0}}, false, "in_call_early_killed.xml", {"invite"}, Ending::KILL,
       "--> PROGRESSING_WITH_SDP_OFFER", {kKilled}},
      {"stopped in the early dialog", {{MEDIA, 0}}, false, "in_call_early_dialog_stopped.xml", {"invite"},
       Ending::STOP, "--> EARLY_DIALOG"},
      {"killed in the early dialog", {{MEDIA, 0}}, false, "in_call_early_dialog_killed.xml", {"invite"},
       Ending::KILL, "--> EARLY_DIALOG", {kKilled}},
  };
}

// Stopped, killed or hung up after the 200, which is never acknowledged:
// each waits for the 200's repeats to give up (seconds), so each ending has
// a suite of its own.
std::vector<InCallCase> answeringEndedCases(Ending ending) {
  using enum EngineStep::Kind;
  const std::string kKilled = "VoipStateMachine processing event eAPI_KILL";
  std::vector<InCallCase> cases = {
      // Answered: the stop waits for the ACK, which does not come here.
      {"stopped while answering", {{CONNECT, Call::PVD_CONNECT}}, false, "in_call_unacknowledged.xml", {"invite"},
       Ending::STOP, "--> ANSWERING", {"Got a request-timed out in state DISCONNECTING PENDING CONNECTION"}},
      // Ended after the 200, before its ACK: the BYE waits for the ACK or,
      // as here where none comes, for the 200's repeats to give up.
      {"killed while answering", {{CONNECT, Call::PVD_CONNECT}}, false, "in_call_ended_unacknowledged.xml",
       {"invite"}, Ending::KILL, "--> ANSWERING", {kKilled, "ANSWERING --> IDLE"}},
      {"killed while disconnecting pending connection", {{CONNECT, Call::PVD_CONNECT}}, false,
       "in_call_ended_unacknowledged.xml", {"invite"}, Ending::HANG_UP, "--> ANSWERING",
       {kKilled, "DISCONNECTING PENDING CONNECTION --> IDLE"}, false, "--> DISCONNECTING PENDING CONNECTION"},
  };
  return casesWhere(std::move(cases), [ending](const InCallCase& c) { return c.ending == ending; });
}

// The case's name in the test's name: letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<InCallCase>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

void PrintTo(const InCallCase& c, std::ostream* os) { *os << c.name; }

// For a case that waits for no time-out of the stack: the stack waits 64 T1
// (32 s) for the caller's ACK, which a loaded machine's sipp does not
// outlast (at 25 ms it waited 1.6 s).
constexpr unsigned kUntimedT1 = 500;
// For a case that waits for one: its repeats give up within seconds.
constexpr unsigned kTimedT1 = 25;

// Runs one case in a child process.
void runCase(const InCallCase& c, unsigned t1) {
  inChild([&] {
    ScriptedCallEngine engine(c.script, c.refuse);
    LogCapture machineLog("quorvel.voip.StateMachine.In", DEBUG);
    LogCapture cdrLog("quorvel.cdr.voip", INFO);
    LogCapture canonicalLog("quorvel.voip.canonical", WARN);
    auto resolver = std::make_shared<ScriptedResolver>();
    if (c.slowResolver) {
      resolver->hold();
      GetHostByNameServer::getInstance().setResolver(resolver);
    }
    {
      NetIfRun run(nullptr, "quorvel.rtp.encodingList = pcmu G729 pcma\nquorvel.media.rtp.packetSizeMs = 20\n", t1);
      run.netIf->setCallEngine(&engine);
      ASSERT_TRUE(run.start());
      auto sipp = KvSipLlTest::startSipp(c.sipp, false, freeLoopbackPort(),
                                         "127.0.0.1:" + std::to_string(run.port()));
      endCall(c, machineLog, run, engine);
      const ChildResult sippRun = sipp.get();
      EXPECT_EQ(0, sippRun.exitCode) << sippRun.output;
      // IDLE ends the machine's call.
      EXPECT_TRUE(machineLog.waitForCount(INFO, "sip call ended", 1));
      // A refusal's transaction ends with the caller's ACK: the stack must
      // have it (the call's log shows it received) before the plug-in ends
      // the stack. The machine may never see it: a stopped plug-in is gone.
      if (acknowledgesRefusal(c.sipp)) EXPECT_TRUE(machineLog.waitForCount(INFO, "\nACK sip:", 1));
      EXPECT_EQ(c.engineCalls, engine.calls());
      EXPECT_TRUE(machineLog.failedAssertions().empty());
      for (const std::string& line : c.machineLines) EXPECT_TRUE(logged(machineLog, line)) << line;
      if (!c.engineCalls.empty()) {
        EXPECT_EQ("sip:5551234@127.0.0.1:" + std::to_string(run.port()), engine.legInfo("sip.in.requestUri"));
        EXPECT_EQ(engine.legInfo("sip.in.requestUri"), engine.legInfo("sip.in.requestUri.canonical"));
        EXPECT_EQ("\"Caller\"", engine.legInfo("sip.in.from.displayName"));
        EXPECT_EQ("", engine.legInfo("sip.in.to.displayName"));
        EXPECT_NE("<absent>", engine.legInfo("sip.in.from.uri.canonical"));
        EXPECT_NE("<absent>", engine.legInfo("sip.in.header.Call-ID"));
        EXPECT_NE("<absent>", engine.legInfo("media.rtp.stream0"));
        // The call-detail lines follow an invitation the engine took.
        const bool taken = c.script.empty() || c.script.front().kind != EngineStep::REFUSE_INVITE;
        EXPECT_EQ(taken, logged(cdrLog, "IN From Header= " + engine.legInfo("sip.in.from.uri")));
        EXPECT_EQ(taken, logged(cdrLog, "IN To Header= " + engine.legInfo("sip.in.to.uri")));
        // A host that does not resolve in time is kept as it came.
        EXPECT_EQ(engine.legInfo("sip.in.from.uri"), engine.legInfo("sip.in.from.uri.canonical"));
        const std::vector<std::string> unresolved = {
            "Failed to resolve hostname of \"From\" URI " + engine.legInfo("sip.in.from.uri")};
        EXPECT_EQ(c.slowResolver ? unresolved : std::vector<std::string>{}, canonicalLog.messages(WARN));
      }
      // The look-up still held would hold the plug-in's end.
      resolver->release();
      // The engine's legs go while the plug-in's queue they post to is still there.
      run.netIf->kill();
      EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
      run.netIf->waitUntilDone();
      engine.dropLegs();
    }
    GetHostByNameServer::getInstance().setResolver(nullptr);
  });
}

// The answered table's calls that the call engine sees set up and ended
// (`established`), or refused before any answer.
std::vector<InCallCase> answeredCases(bool established) {
  std::vector<InCallCase> cases;
  for (InCallCase& c : answeredCases()) {
    const bool hungUp = std::find(c.engineCalls.begin(), c.engineCalls.end(), "remoteHungUp") != c.engineCalls.end();
    if (hungUp == established) cases.push_back(std::move(c));
  }
  return cases;
}

// One test per case, each in its own child; several suites (a ctest entry
// each), so that each stays well within the time an entry is given on a
// loaded machine.
class InCallRun : public ::testing::TestWithParam<InCallCase> {
protected:
  void SetUp() override {
    if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  }
};
class InStateMachineRun : public InCallRun {};
class InStateMachineRinging : public InCallRun {};
class InStateMachineTimeOut : public InCallRun {};
class InStateMachineRefusal : public InCallRun {};
class InStateMachinePlugInRefusal : public InCallRun {};
class InStateMachineStop : public InCallRun {};
class InStateMachineKill : public InCallRun {};
class InStateMachineStopAnswering : public InCallRun {};
class InStateMachineKillAnswering : public InCallRun {};
class InStateMachineHangUpAnswering : public InCallRun {};

TEST_P(InStateMachineRun, CallerAndCallEngineSeeTheScriptedCall) { runCase(GetParam(), kUntimedT1); }
TEST_P(InStateMachineRinging, CallerAndCallEngineSeeTheScriptedCall) { runCase(GetParam(), kUntimedT1); }
TEST_P(InStateMachineTimeOut, CallerAndCallEngineSeeTheScriptedCall) { runCase(GetParam(), kTimedT1); }
TEST_P(InStateMachineRefusal, CallerAndCallEngineSeeTheScriptedCall) { runCase(GetParam(), kUntimedT1); }
TEST_P(InStateMachinePlugInRefusal, CallerAndCallEngineSeeTheScriptedCall) { runCase(GetParam(), kUntimedT1); }
TEST_P(InStateMachineStop, CallerAndCallEngineSeeTheScriptedCall) { runCase(GetParam(), kUntimedT1); }
TEST_P(InStateMachineKill, CallerAndCallEngineSeeTheScriptedCall) { runCase(GetParam(), kUntimedT1); }
TEST_P(InStateMachineStopAnswering, CallerAndCallEngineSeeTheScriptedCall) { runCase(GetParam(), kTimedT1); }
TEST_P(InStateMachineKillAnswering, CallerAndCallEngineSeeTheScriptedCall) { runCase(GetParam(), kTimedT1); }
TEST_P(InStateMachineHangUpAnswering, CallerAndCallEngineSeeTheScriptedCall) { runCase(GetParam(), kTimedT1); }

// Two calls in a row on one plug-in: once the first call has ended and the
// call engine let go of its leg, the pool has its machine back and the
// second call is served by it, with a record of its own: nothing of the
// first call's INVITE (its extra header, its offer) is left in it.
TEST(InStateMachinePool, SecondCallReusesTheMachineOfTheFirst) {
  if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  inChild([] {
    using enum EngineStep::Kind;
    ScriptedCallEngine engine({{ACCEPT, 1}, {CONNECT, Call::PVD_CONNECT}}, false);
    LogCapture machineLog("quorvel.voip.StateMachine.In", DEBUG);
    LogCapture poolLog("quorvel.voip.KvVoipGatewayNetIf", DEBUG);
    LogCapture bindLog("quorvel.voip.VoipInCallLegProxy", DEBUG);
    NetIfRun run(nullptr, "quorvel.rtp.encodingList = pcmu G729 pcma\nquorvel.media.rtp.packetSizeMs = 20\n");
    run.netIf->setCallEngine(&engine);
    ASSERT_TRUE(run.start());
    std::vector<std::string> callIds;
    std::vector<std::string> scenarioHeaders;
    const char* const scenarios[] = {"in_call_answered.xml", "in_call_offer_in_200.xml"};
    for (std::size_t call = 1; call <= 2; ++call) {
      auto sipp = KvSipLlTest::startSipp(scenarios[call - 1], false, freeLoopbackPort(),
                                         "127.0.0.1:" + std::to_string(run.port()));
      const ChildResult sippRun = sipp.get();
      EXPECT_EQ(0, sippRun.exitCode) << sippRun.output;
      ASSERT_TRUE(machineLog.waitForCount(INFO, "sip call ended", call));
      callIds.push_back(engine.legInfo("sip.in.header.Call-ID"));
      scenarioHeaders.push_back(engine.legInfo("sip.in.header.X-Scenario"));
      engine.dropLegs();
      ASSERT_TRUE(poolLog.waitForCount(DEBUG, "Pool took back an InStateMachine", call));
    }
    EXPECT_NE(callIds[0], callIds[1]);
    EXPECT_EQ((std::vector<std::string>{"answered", "<absent>"}), scenarioHeaders);
    std::vector<std::string> bound;
    for (const std::string& line : bindLog.messages(DEBUG)) {
      if (line.find("will use InStateMachine") != std::string::npos) bound.push_back(line);
    }
    ASSERT_EQ(2U, bound.size());
    EXPECT_EQ(bound[0], bound[1]);
    EXPECT_EQ((std::vector<std::string>{"invite", "remoteHungUp", "invite", "remoteHungUp"}), engine.calls());
    EXPECT_TRUE(machineLog.failedAssertions().empty());
    run.netIf->kill();
    EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
    run.netIf->waitUntilDone();
  });
}

INSTANTIATE_TEST_SUITE_P(, InStateMachineRun, ::testing::ValuesIn(answeredCases(true)), caseName);
// The call engine refuses, or the plug-in does before the engine has a say.
INSTANTIATE_TEST_SUITE_P(, InStateMachineRefusal,
                         ::testing::ValuesIn(casesWhere(answeredCases(false),
                                                        [](const InCallCase& c) { return !c.script.empty(); })),
                         caseName);
INSTANTIATE_TEST_SUITE_P(, InStateMachinePlugInRefusal,
                         ::testing::ValuesIn(casesWhere(answeredCases(false),
                                                        [](const InCallCase& c) { return c.script.empty(); })),
                         caseName);
INSTANTIATE_TEST_SUITE_P(, InStateMachineRinging, ::testing::ValuesIn(ringingCases()), caseName);
INSTANTIATE_TEST_SUITE_P(, InStateMachineTimeOut, ::testing::ValuesIn(timeOutCases()), caseName);
INSTANTIATE_TEST_SUITE_P(, InStateMachineStop,
                         ::testing::ValuesIn(casesWhere(endedCases(),
                                                        [](const InCallCase& c) { return c.ending == Ending::STOP; })),
                         caseName);
INSTANTIATE_TEST_SUITE_P(, InStateMachineKill,
                         ::testing::ValuesIn(casesWhere(endedCases(),
                                                        [](const InCallCase& c) { return c.ending == Ending::KILL; })),
                         caseName);
INSTANTIATE_TEST_SUITE_P(, InStateMachineStopAnswering, ::testing::ValuesIn(answeringEndedCases(Ending::STOP)), caseName);
INSTANTIATE_TEST_SUITE_P(, InStateMachineKillAnswering, ::testing::ValuesIn(answeringEndedCases(Ending::KILL)), caseName);
INSTANTIATE_TEST_SUITE_P(, InStateMachineHangUpAnswering, ::testing::ValuesIn(answeringEndedCases(Ending::HANG_UP)),
                         caseName);

}  // namespace
}  // namespace Quorvel::Testing
