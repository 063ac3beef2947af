// The inbound call-leg machine as a caller sees it: sipp calls the plug-in
// (its SIP stack on the loopback, in a child process per case), a scripted
// call engine answers, and each case checks what sipp received, what the
// call engine was told and the state the machine ended in.
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallInterface>
#include <quorvel/CallLegInfo>

#include "KvSipCallTestSupport.h"
#include "SipNetIfTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

namespace Quorvel::Testing {
namespace {

// One answer of the call engine on the inbound leg.
struct EngineStep {
  // REFUSE_INVITE: `invite` answers false.
  enum Kind { ACCEPT, CONNECT, REJECT, HANG_UP, REFUSE_INVITE } kind;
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
          case EngineStep::REFUSE_INVITE: return false;
        }
      }
      return true;
    }
    bool transfer(const CallLegInfo&) override { return true; }
    bool remoteHungUp() override { return m_engine.record("remoteHungUp", nullptr); }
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
      "sip.in.header.Call-ID", "media.rtp.stream0"};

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

struct InCallCase {
  const char* name;
  std::vector<EngineStep> script;
  bool refuse;                              // the call engine gives no call interface
  const char* sipp;                         // scenario: the messages the caller expects
  std::vector<std::string> engineCalls;     // what the call engine was told, in order
  const char* stopOn = nullptr;             // the plug-in stops once the machine has logged this
};

TEST(InStateMachineRun, CallerAndCallEngineSeeTheScriptedCall) {
  if (::access(KvSipLlTest::kSipp, X_OK) != 0) GTEST_SKIP() << "sipp is not installed";
  const std::vector<InCallCase> cases = {
      {"answered after ringing",
       {{EngineStep::ACCEPT, 1}, {EngineStep::CONNECT, Call::PVD_CONNECT}},
       false,
       "in_call_answered.xml",
       {"invite", "remoteHungUp"}},
      {"no SDP: our offer in the 200, the answer in the ACK",
       {{EngineStep::ACCEPT, 1}, {EngineStep::CONNECT, Call::PVD_CONNECT}},
       false,
       "in_call_offer_in_200.xml",
       {"invite", "remoteHungUp"}},
      {"cancelled while ringing", {{EngineStep::ACCEPT, 1}}, false, "in_call_cancelled.xml", {"invite", "remoteHungUp"}},
      {"ring type 2 with an offer", {{EngineStep::ACCEPT, 2}, {EngineStep::CONNECT, Call::PVD_CONNECT}}, false,
       "in_call_answered.xml", {"invite", "remoteHungUp"}},
      {"no call interface", {}, true, "in_call_refused_486.xml", {}},
      {"engine rejects busy",
       {{EngineStep::REJECT, BUSY_CONN_FAILURE}},
       false,
       "in_call_refused_486.xml",
       {"invite"}},
      {"connected type with a non-2xx status",
       {{EngineStep::CONNECT, Call::DISCARDED_CONNECT}},
       false,
       "in_call_refused_480.xml",
       {"invite"}},
      {"engine refuses the invitation", {{EngineStep::REFUSE_INVITE, 0}}, false, "in_call_refused_500.xml",
       {"invite"}},
      {"stopped while ringing", {{EngineStep::ACCEPT, 1}}, false, "in_call_stopped_ringing.xml", {"invite"},
       "VoipStateMachine processing event eAPI_INVITE_ACCEPTED"},
      {"engine hangs up before the answer", {{EngineStep::HANG_UP, 0}}, false, "in_call_refused_403.xml", {"invite"}},
  };
  for (const InCallCase& c : cases) {
    SCOPED_TRACE(c.name);
    inChild([&] {
      ScriptedCallEngine engine(c.script, c.refuse);
      LogCapture machineLog("quorvel.voip.StateMachine.In", DEBUG);
      LogCapture cdrLog("quorvel.cdr.voip", INFO);
      {
        NetIfRun run(nullptr, "quorvel.rtp.encodingList = pcmu G729 pcma\nquorvel.media.rtp.packetSizeMs = 20\n");
        run.netIf->setCallEngine(&engine);
        ASSERT_TRUE(run.start());
        auto sipp = KvSipLlTest::startSipp(c.sipp, false, freeLoopbackPort(),
                                           "127.0.0.1:" + std::to_string(run.port()));
        if (c.stopOn != nullptr) {
          EXPECT_TRUE(machineLog.waitForCount(DEBUG, c.stopOn, 1));
          run.netIf->stop();
        }
        const ChildResult sippRun = sipp.get();
        EXPECT_EQ(0, sippRun.exitCode) << sippRun.output;
        // IDLE ends the machine's call.
        EXPECT_TRUE(machineLog.waitForCount(INFO, "sip call ended", 1));
        EXPECT_EQ(c.engineCalls, engine.calls());
        EXPECT_TRUE(machineLog.failedAssertions().empty());
        if (!c.engineCalls.empty()) {
          EXPECT_EQ("sip:5551234@127.0.0.1:" + std::to_string(run.port()), engine.legInfo("sip.in.requestUri"));
          EXPECT_EQ(engine.legInfo("sip.in.requestUri"), engine.legInfo("sip.in.requestUri.canonical"));
          EXPECT_EQ("\"Caller\"", engine.legInfo("sip.in.from.displayName"));
          EXPECT_EQ("", engine.legInfo("sip.in.to.displayName"));
          EXPECT_NE("<absent>", engine.legInfo("sip.in.from.uri.canonical"));
          EXPECT_NE("<absent>", engine.legInfo("sip.in.header.Call-ID"));
          EXPECT_NE("<absent>", engine.legInfo("media.rtp.stream0"));
          EXPECT_TRUE(logged(cdrLog, "IN From Header= " + engine.legInfo("sip.in.from.uri")));
          EXPECT_TRUE(logged(cdrLog, "IN To Header= " + engine.legInfo("sip.in.to.uri")));
        }
        // The engine's legs go while the plug-in's queue they post to is still there.
        run.netIf->kill();
        EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
        run.netIf->waitUntilDone();
        engine.dropLegs();
      }
    });
  }
}

}  // namespace
}  // namespace Quorvel::Testing
