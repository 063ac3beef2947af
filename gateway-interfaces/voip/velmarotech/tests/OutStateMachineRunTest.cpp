// The outbound call-leg machine as the call engine and the callee see it:
// the call engine's leg (the plug-in's `getOutCallLeg`) invites sipp as the
// callee on the loopback, in a child process per test, and each case
// checks what the call engine was told, in order, what the machine logged
// and, through sipp's own checks, what the callee received.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallInfoImpl>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/CPASuccessNotificationEvent>
#include <quorvel/RWGlobalConfig>
#include <quorvel/SipConnectionFailureType>

#include "KvSipLlTestSupport.h"
#include "LegWire.h"
#include "SipNetIfTestSupport.h"
#include "quorvel-testing/AccountingTest.h"
#include "quorvel-testing/CapturingAppender.h"

namespace Quorvel::Testing {
namespace {

// What the call engine was told about the leg, one text per call.
class EngineJournal {
public:
  void add(std::string entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(std::move(entry));
  }
  void addTargets(const CallLegInfoVector& targets) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text = "redirectionRequested";
    for (const auto& target : targets) {
      std::string contact;
      target->getStringParameter("sip.in.redirect.Contact", contact);
      // "Contact: <url>;q=..." : the URL is what counts.
      const std::size_t open = contact.find('<');
      const std::size_t close = contact.find('>');
      text += " " + (open != std::string::npos && close != std::string::npos
                         ? contact.substr(open + 1, close - open - 1)
                         : contact);
      m_targets.push_back(target);
    }
    m_entries.push_back(text);
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }
  CallLegInfoVector targets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets;
  }

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
  CallLegInfoVector m_targets;
};

// "<failure> <status>" or "<failure> -" without a SIP status.
std::string failureText(const ConnectionFailureType& failure) {
  const auto* sip = dynamic_cast<const Sip::SipConnectionFailureType*>(failure.getImpl());
  return std::to_string(failure.getValue()) + " " + (sip != nullptr ? std::to_string(sip->getStatusCode()) : "-");
}

std::string rejected(ConnectionFailureEnum failure, int status = -1) {
  return "inviteRejected " + std::to_string(failure) + " " + (status < 0 ? "-" : std::to_string(status));
}
std::string failed(ConnectionFailureEnum failure, int status = -1) {
  return "remoteConnectionFailed " + std::to_string(failure) + " " + (status < 0 ? "-" : std::to_string(status));
}

// The call engine's side of the leg; the machine owns it, the journal
// outlives it.
class JournalCallOut : public CallOutInterface {
public:
  explicit JournalCallOut(std::shared_ptr<EngineJournal> journal) : m_journal(std::move(journal)) {}
  bool redirectionRequested(const CallLegInfoVector& targets) override {
    m_journal->addTargets(targets);
    return true;
  }
  bool inviteProceeding() override { return note("inviteProceeding"); }
  bool inviteAccepted(RingType ringType) override { return note("inviteAccepted " + std::to_string(ringType)); }
  bool inviteRejected(ConnectionFailureType failure) override {
    return note("inviteRejected " + failureText(failure));
  }
  bool remoteConnected(Call::ConnectionType type) override { return note("remoteConnected " + std::to_string(type)); }
  bool remoteConnectionFailed(ConnectionFailureType failure) override {
    return note("remoteConnectionFailed " + failureText(failure));
  }
  bool transfer(const CallLegInfo&) override { return note("transfer"); }
  bool remoteHungUp() override { return note("remoteHungUp"); }
  bool mediaAvailable() override { return note("mediaAvailable"); }
  bool receivedInfoMsg(const std::vector<Parameter>&) override { return note("receivedInfoMsg"); }
  bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return note("otherSignalingEvent"); }

private:
  bool note(std::string entry) {
    m_journal->add(std::move(entry));
    return true;
  }
  std::shared_ptr<EngineJournal> m_journal;
};

constexpr const char* kOutCallMedia =
    "quorvel.rtp.encodingList = pcmu G729 pcma\nquorvel.media.rtp.packetSizeMs = 20\n";

using Parameters = std::vector<std::pair<std::string, std::string>>;

CallInfoImpl callTo(const CallLegInfo& leg) {
  CallInfoImpl call;
  call.addLegInfo(leg);
  return call;
}

CallLegInfoImpl legTo(unsigned sippPort, const Parameters& extra) {
  CallLegInfoImpl leg;
  leg.setStringParameter("sip.out.requestUri", ("sip:callee@127.0.0.1:" + std::to_string(sippPort)).c_str());
  leg.setStringParameter("media.rtp.stream0", "sendrecv");
  for (const auto& [name, value] : extra) leg.setStringParameter(name.c_str(), value.c_str());
  return leg;
}

bool anyLine(const LogCapture& log, const std::string& part) {
  for (const std::string& message : log.messages()) {
    if (message.find(part) != std::string::npos) return true;
  }
  return false;
}

// The case's scenario with each "[name]" of its keys replaced by the value,
// in which "{port}" stands for sipp's own port (sipp reads a status line
// before it knows its keys), written into `dir`; its path as sipp's
// scenario folder names it.
std::string calleeScenario(const TempDir& dir, const char* scenario, const Parameters& keys, unsigned sippPort) {
  std::ifstream in(std::string(KVSIP_LL_SIPP_SCENARIOS) + "/" + scenario);
  std::ostringstream text;
  text << in.rdbuf();
  std::string body = text.str();
  for (const auto& [name, value] : keys) {
    std::string filled = value;
    if (const std::size_t at = filled.find("{port}"); at != std::string::npos) {
      filled.replace(at, 6, std::to_string(sippPort));
    }
    const std::string mark = "[" + name + "]";
    for (std::size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at + filled.size())) {
      body.replace(at, mark.size(), filled);
    }
  }
  const std::string path = dir.file(std::string("callee-") + std::to_string(sippPort) + ".xml");
  std::ofstream(path) << body;
  return std::filesystem::relative(path, KVSIP_LL_SIPP_SCENARIOS).string();
}

// How the call is ended on the gateway's side, once the machine has
// logged the case's `endOn`.
// CPA_RESULT: the media's call progress analysis finds a voice, then the
// call engine hangs up; CPA_FOUND: it finds a voice, the callee ends the call.
enum class OutEnding { NONE, HANG_UP, STOP, KILL, CPA_RESULT, CPA_FOUND };

struct OutCallCase {
  const char* name;
  const char* sipp;                       // the callee's scenario; none: a callee that never answers
  Parameters keys;                        // its "-key" values
  Parameters leg;                         // routed leg parameters besides the request URI
  std::vector<std::string> engineCalls;   // what the call engine was told, in order
  OutEnding ending = OutEnding::NONE;
  const char* endOn = nullptr;
  std::vector<std::string> machineLines = {};  // parts of lines the machine logs
  bool quickTimeout = false;  // T1 as scaled for every test: the INVITE gives up within 2 s
};

// sipp answers the INVITE of a loaded machine late, and a repeat of it
// after sipp's final answer aborts its scenario: T1 is kept well above
// sipp's delay unless the case waits for the INVITE's time-out.
std::string timersFor(const OutCallCase& c) {
  return c.quickTimeout ? "" : "quorvel.sip.TimerT1 = 500\nquorvel.sip.TimerT2 = 4000\n";
}

void PrintTo(const OutCallCase& c, std::ostream* os) { *os << c.name; }

std::string outCaseName(const ::testing::TestParamInfo<OutCallCase>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

// A plug-in with sipp as the callee and the call engine's leg: places the
// call, ends it as told, and leaves the checks to the caller.
class OutCallRun {
public:
  explicit OutCallRun(const std::string& config = "")
      : machineLog("quorvel.voip.StateMachine.Out", DEBUG), run(nullptr, kOutCallMedia + config) {}

  ~OutCallRun() {
    legs.clear();
    run.netIf->kill();
    EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
    run.netIf->waitUntilDone();
  }

  // One call to a sipp callee, checked once sipp ran its scenario through
  // and the machine ended its call.
  void call(const OutCallCase& c) { call(c, nullptr, freeLoopbackPort()); }
  // `routed`: the leg to invite instead of one to sipp's port.
  void call(const OutCallCase& c, const CallLegInfo* routed, unsigned sippPort) {
    machineLog.clear();
    if (c.sipp == nullptr) return callSilentCallee(c);
    auto sipp = KvSipLlTest::startSipp(calleeScenario(scenarios, c.sipp, c.keys, sippPort), false, sippPort);
    ASSERT_TRUE(KvSipLlTest::sippListens(sippPort, false));
    ASSERT_TRUE(invite(c, routed, sippPort));
    OutCallLeg& leg = *legs.back();
    if (c.ending != OutEnding::NONE) {
      ASSERT_TRUE(machineLog.waitForCount(DEBUG, c.endOn, 1)) << c.endOn;
      switch (c.ending) {
        case OutEnding::HANG_UP: leg.hangup(); break;
        case OutEnding::STOP: run.netIf->stop(); break;
        case OutEnding::KILL:
          run.onTask([&] {
            for (const auto& active : run.calls().getActiveOutSMHash()) {
              if (!active.second.isNull()) active.second->kill();
            }
          });
          break;
        case OutEnding::CPA_RESULT:
        case OutEnding::CPA_FOUND:
          run.onTask([&] {
            for (const auto& active : run.calls().getActiveOutSMHash()) {
              if (active.second.isNull()) continue;
              active.second->processEvent(
                  VoipNotificationMediaEvent(0, new CPASuccessNotificationEvent(Call::ConnectionType(3))));
            }
          });
          if (c.ending == OutEnding::CPA_RESULT) leg.hangup();
          break;
        case OutEnding::NONE: break;
      }
    }
    const ChildResult sippRun = sipp.get();
    EXPECT_EQ(0, sippRun.exitCode) << sippRun.output;
    expectCallEnded(c);
  }

  LogCapture machineLog;
  NetIfRun run;
  TempDir scenarios;  // the callees' scenarios with their keys filled in
  std::vector<std::shared_ptr<EngineJournal>> journals;
  std::vector<std::unique_ptr<OutCallLeg>> legs;

private:
  // A callee that takes the INVITE and never answers: a socket the test
  // holds open, so that only the gateway's own time-out ends the call.
  void callSilentCallee(const OutCallCase& c) {
    KvSipLlTest::PlainSocket callee(SOCK_DGRAM);
    ASSERT_TRUE(invite(c, nullptr, callee.port()));
    expectCallEnded(c);
    EXPECT_EQ(0U, callee.receive().rfind("INVITE sip:", 0)) << "the callee was invited";
  }

  // A new leg of the call engine invites the callee on `port`, or `routed`.
  bool invite(const OutCallCase& c, const CallLegInfo* routed, unsigned port) {
    journals.push_back(std::make_shared<EngineJournal>());
    legs.emplace_back(
        run.netIf->getOutCallLeg(new JournalCallOut(journals.back()), ("out-" + std::to_string(legs.size())).c_str()));
    const CallLegInfoImpl plain = legTo(port, c.leg);
    return legs.back()->invite(callTo(routed != nullptr ? *routed : static_cast<const CallLegInfo&>(plain)));
  }

  void expectCallEnded(const OutCallCase& c) {
    // IDLE ends the machine's call.
    EXPECT_TRUE(machineLog.waitForCount(INFO, "sip call ended", 1));
    EXPECT_EQ(c.engineCalls, journals.back()->entries());
    for (const std::string& line : c.machineLines) EXPECT_TRUE(anyLine(machineLog, line)) << line;
  }

};

const std::string kProceeding = "inviteProceeding";
const std::string kRinging = "inviteAccepted 1";

std::vector<OutCallCase> outCallCases() {
  const Parameters noHeader = {{"cpd", "X-Note: none"}, {"pt", "0"}};
  return {
      {"answered as an answering machine, the callee hangs up",
       "out_call_answered_callee_bye.xml",
       {{"cpd", "CPD-Result: answering-machine"}, {"pt", "0"}},
       {},
       {kProceeding, kRinging, "remoteConnected 4", "remoteHungUp"},
       OutEnding::NONE,
       nullptr,
       {"Connection type = Answering-Machine"}},
      {"answered with an unknown CPD-Result, the gateway hangs up",
       "out_call_answered.xml",
       {{"cpd", "CPD-Result: Bogus"}, {"pt", "0"}},
       {},
       {kProceeding, kRinging, "remoteConnected 0"},
       OutEnding::HANG_UP,
       "--> CONNECTED",
       {"WaitForCPAResult::entryAction : received a success response with an invalid CPD-Result header : Bogus. "
        "Ignoring"}},
      {"answered without CPD-Result", "out_call_answered.xml", noHeader, {}, {kProceeding, kRinging, "remoteConnected 0"},
       OutEnding::HANG_UP, "--> CONNECTED", {"Connection type = CPD Not Enabled"}},
      // Connected only once the analysis has its result.
      {"answered with call progress analysis", "out_call_answered.xml", noHeader, {{"sip.out.cpa.enabled", "true"}},
       {kProceeding, kRinging, "remoteConnected 3"}, OutEnding::CPA_RESULT, "CPA required, starting the media",
       {"WAIT_FOR_CPA_RESULT --> CONNECTED"}},
      {"hung up by the callee during call progress analysis", "out_call_answered_callee_bye.xml", noHeader,
       {{"sip.out.cpa.enabled", "true"}}, {kProceeding, kRinging, "remoteConnected 7", "remoteHungUp"},
       OutEnding::NONE, nullptr, {"WAIT_FOR_CPA_RESULT --> IDLE"}},
      // The ACK goes first (sipp takes it before the BYE).
      {"answered with an SDP answer we cannot take",
       "out_call_answered.xml",
       {{"cpd", "X-Note: none"}, {"pt", "3"}},
       {},
       {kProceeding, kRinging, failed(REJECT_CONN_FAILURE)},
       OutEnding::NONE,
       nullptr,
       {"invalid 200 OK SDP. hanging up"}},
      {"busy", "out_call_refused.xml", {{"prov", "100 Trying"}, {"final", "486 Busy Here"}, {"contact", "X-Note: none"}},
       {}, {kProceeding, rejected(BUSY_CONN_FAILURE, 486)}},
      {"no such number", "out_call_refused.xml",
       {{"prov", "100 Trying"}, {"final", "404 Not Found"}, {"contact", "X-Note: none"}}, {},
       {kProceeding, rejected(INVALID_NUMBER_CONN_FAILURE, 404)}},
      {"no answer after ringing", "out_call_refused.xml",
       {{"prov", "180 Ringing"}, {"final", "408 Request Timeout"}, {"contact", "X-Note: none"}}, {},
       {kRinging, failed(NO_ANSWER_CONN_FAILURE, 408)}},
      {"never answered: the INVITE transaction times out", nullptr, {}, {},
       {rejected(NO_ANSWER_CONN_FAILURE)}, OutEnding::NONE, nullptr,
       {"SIP client transaction timed out in state INVITING: outbound SIP call abandoned."}, true},
      // CANCEL, 487, ACK; the call engine asked for it and is told nothing.
      {"hung up while inviting", "out_call_progress.xml", {{"prov", "183 Session Progress"}}, {}, {kProceeding},
       OutEnding::HANG_UP, "processing event e183_SESSION_PROGRESS", {"--> CANCEL"}},
      {"stopped while ringing", "out_call_progress.xml", {{"prov", "180 Ringing"}}, {}, {kProceeding, kRinging},
       OutEnding::STOP, "--> REMOTE_RINGING", {"--> CANCEL"}},
      {"killed while ringing", "out_call_progress.xml", {{"prov", "180 Ringing"}}, {}, {kProceeding, kRinging},
       OutEnding::KILL, "--> REMOTE_RINGING", {"processing event eAPI_KILL"}},
      // The 2xx is acknowledged, then the call hung up.
      {"answered after the CANCEL", "out_call_cancel_crossed.xml", {{"pt", "0"}}, {}, {kRinging}, OutEnding::HANG_UP,
       "--> REMOTE_RINGING", {"--> CANCEL"}},
      {"redirected to three contacts, one of them the first target", "out_call_refused.xml",
       {{"prov", "100 Trying"},
        {"final", "302 Moved Temporarily"},
        {"contact",
         "Contact: <sip:c@127.0.0.1:9>;q=0.5, <sip:callee@127.0.0.1:{port};transport=udp>, <sip:d@127.0.0.1:9>;q=0.9"}},
       {},
       {kProceeding, "redirectionRequested sip:d@127.0.0.1:9 sip:c@127.0.0.1:9"}},
      // Nothing left to try: the call engine is told, not left waiting.
      {"redirected to the first target only", "out_call_refused.xml",
       {{"prov", "100 Trying"},
        {"final", "302 Moved Temporarily"},
        {"contact", "Contact: <sip:callee@127.0.0.1:{port};transport=udp>"}},
       {},
       {kProceeding, rejected(REJECT_CONN_FAILURE, 302)},
       OutEnding::NONE,
       nullptr,
       {"--> IDLE"}},
      {"redirected without contact while inviting", "out_call_refused.xml",
       {{"prov", "100 Trying"}, {"final", "302 Moved Temporarily"}, {"contact", "X-Note: none"}}, {},
       {kProceeding, rejected(REJECT_CONN_FAILURE, 302)}},
      {"redirected without contact while ringing", "out_call_refused.xml",
       {{"prov", "180 Ringing"}, {"final", "302 Moved Temporarily"}, {"contact", "X-Note: none"}}, {},
       {kRinging, failed(REJECT_CONN_FAILURE, 302)}},
  };
}

// The rows by what happens to the call, one test suite (one ctest entry)
// each, so that no entry runs long. Every row falls in exactly one group.
enum class OutCallGroup { ANSWERED, ANALYSED, REFUSED, ENDED, REDIRECTED };

OutCallGroup groupOf(const OutCallCase& c) {
  using enum OutCallGroup;
  const std::string sipp = c.sipp != nullptr ? c.sipp : "";
  if (std::string_view(c.name).starts_with("redirected")) return REDIRECTED;
  if (!c.leg.empty()) return ANALYSED;
  if (sipp.starts_with("out_call_answered")) return ANSWERED;
  if (sipp.empty() || sipp == "out_call_refused.xml") return REFUSED;
  return ENDED;
}

std::vector<OutCallCase> outCallCases(OutCallGroup group) {
  std::vector<OutCallCase> cases = outCallCases();
  std::erase_if(cases, [group](const OutCallCase& c) { return groupOf(c) != group; });
  return cases;
}

void runOutCase(const OutCallCase& c) {
  if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  inChild([&c] {
    LogCapture interop("quorvel.sip.UAInterop.Multiple180", INFO);
    {
      OutCallRun out(timersFor(c));
      ASSERT_TRUE(out.run.start());
      out.call(c);
      EXPECT_TRUE(out.machineLog.failedAssertions().empty());
    }
    // Only the callee's second 180 is a repeat.
    const bool ringsTwice = c.sipp != nullptr && std::string(c.sipp).find("answered") != std::string::npos;
    EXPECT_EQ(ringsTwice ? 1U : 0U, interop.messages(INFO).size());
    for (const std::string& line : interop.messages(INFO)) {
      EXPECT_EQ(0U, line.find("Received multiple e180_RINGING")) << line;
    }
  });
}

class OutStateMachineRun : public ::testing::TestWithParam<OutCallCase> {};
class OutStateMachineAnalysed : public ::testing::TestWithParam<OutCallCase> {};
class OutStateMachineRefused : public ::testing::TestWithParam<OutCallCase> {};
class OutStateMachineEnded : public ::testing::TestWithParam<OutCallCase> {};
class OutStateMachineRedirected : public ::testing::TestWithParam<OutCallCase> {};

TEST_P(OutStateMachineRun, CallEngineAndCalleeSeeTheScriptedCall) { runOutCase(GetParam()); }
TEST_P(OutStateMachineAnalysed, CallEngineAndCalleeSeeTheScriptedCall) { runOutCase(GetParam()); }
TEST_P(OutStateMachineRefused, CallEngineAndCalleeSeeTheScriptedCall) { runOutCase(GetParam()); }
TEST_P(OutStateMachineEnded, CallEngineAndCalleeSeeTheScriptedCall) { runOutCase(GetParam()); }
TEST_P(OutStateMachineRedirected, CallEngineAndCalleeSeeTheScriptedCall) { runOutCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(, OutStateMachineRun, ::testing::ValuesIn(outCallCases(OutCallGroup::ANSWERED)), outCaseName);
INSTANTIATE_TEST_SUITE_P(, OutStateMachineAnalysed, ::testing::ValuesIn(outCallCases(OutCallGroup::ANALYSED)),
                         outCaseName);
INSTANTIATE_TEST_SUITE_P(, OutStateMachineRefused, ::testing::ValuesIn(outCallCases(OutCallGroup::REFUSED)),
                         outCaseName);
INSTANTIATE_TEST_SUITE_P(, OutStateMachineEnded, ::testing::ValuesIn(outCallCases(OutCallGroup::ENDED)), outCaseName);
INSTANTIATE_TEST_SUITE_P(, OutStateMachineRedirected, ::testing::ValuesIn(outCallCases(OutCallGroup::REDIRECTED)),
                         outCaseName);

// The answered call changed by the callee: its re-INVITEs and REFERs reach
// the connected state through the outgoing call's adapter; the call ends
// while it is being transferred.
TEST(OutStateMachineConnected, TheCalleeHoldsResumesReoffersTransfersSendsInfoAndHangsUp) {
  if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  inChild([] {
    // A lone leg: its transmit side starts without a peer leg to feed it.
    ASSERT_TRUE(RWGlobalConfig::getInstance()->setBoolParameter("quorvel.media.CallSM.txDontWaitForPeer", true));
    const OutCallCase c{"changed by the callee",
                        "out_call_connected_changes.xml",
                        {{"cpd", "X-Note: none"}, {"pt", "0"}},
                        {},
                        {kProceeding, kRinging, "remoteConnected 0", "transfer", "receivedInfoMsg", "remoteHungUp"},
                        OutEnding::NONE,
                        nullptr,
                        {"Reinvite accepted, restarting the media",
                         "Not supported: reinvite requiring new media streams"}};
    OutCallRun out(timersFor(c));
    ASSERT_TRUE(out.run.start());
    out.call(c);
    // Hold and resume each restart the media.
    std::size_t restarts = 0;
    for (const std::string& line : out.machineLog.messages(DEBUG)) {
      restarts += line.find("Reinvite accepted, restarting the media") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(2U, restarts);
    EXPECT_TRUE(out.machineLog.failedAssertions().empty());
  });
}

// The index of the first line holding `part`; the number of lines without one.
std::size_t firstLineWith(const std::vector<std::string>& lines, const std::string& part) {
  std::size_t at = 0;
  while (at < lines.size() && lines[at].find(part) == std::string::npos) ++at;
  return at;
}

// The callee holds and transfers the call while call progress analysis
// runs: both requests wait, unanswered, until the analysis has its result,
// then CONNECTED answers them in their order (sipp checks the 200 with
// recvonly, then the 202 and the NOTIFY).
TEST(OutStateMachineCpaQueued, AReinviteAndAReferDuringTheAnalysisAreAnsweredOnceConnected) {
  if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  inChild([] {
    // A lone leg: its transmit side starts without a peer leg to feed it.
    ASSERT_TRUE(RWGlobalConfig::getInstance()->setBoolParameter("quorvel.media.CallSM.txDontWaitForPeer", true));
    const OutCallCase c{"changed during the analysis",
                        "out_call_cpa_queued.xml",
                        {{"cpd", "X-Note: none"}, {"pt", "0"}},
                        {{"sip.out.cpa.enabled", "true"}},
                        {kProceeding, kRinging, "remoteConnected 3", "transfer", "remoteHungUp"},
                        OutEnding::CPA_FOUND,
                        "processing event eREFER",
                        {"Reinvite accepted, restarting the media", "Transfer request done with"}};
    OutCallRun out(timersFor(c));
    ASSERT_TRUE(out.run.start());
    out.call(c);
    const std::vector<std::string> lines = out.machineLog.messages(DEBUG);
    const std::size_t reinvited = firstLineWith(lines, "processing event eREINVITE_REQUEST");
    const std::size_t connected = firstLineWith(lines, "WAIT_FOR_CPA_RESULT --> CONNECTED");
    ASSERT_LT(connected, lines.size());
    EXPECT_LT(reinvited, connected) << "the re-INVITE came during the analysis";
    EXPECT_LT(firstLineWith(lines, "processing event eREFER"), connected) << "the REFER came during the analysis";
    EXPECT_LT(connected, firstLineWith(lines, "SDP accepted")) << "the re-INVITE was answered once connected";
    EXPECT_TRUE(out.machineLog.failedAssertions().empty());
  });
}

// The early-media rules, one call per row on one plug-in: whether the 1xx
// counts as ringing, whether it carries an SDP answer and whether it can be
// taken, and whether early media is accepted. The gateway cancels the call
// once the row's response was handled.
struct EarlyMediaTable {
  std::string config;
  std::vector<OutCallCase> rows;
};

std::vector<EarlyMediaTable> earlyMediaTables() {
  const char* progress = "out_call_progress.xml";
  const char* progressSdp = "out_call_progress_sdp.xml";
  const Parameters ring = {{"prov", "180 Ringing"}};
  const Parameters session = {{"prov", "183 Session Progress"}};
  const Parameters ringSdp = {{"prov", "180 Ringing"}, {"pt", "0"}};
  const Parameters sessionSdp = {{"prov", "183 Session Progress"}, {"pt", "0"}};
  const char* ringing = "--> REMOTE_RINGING";
  const char* saw183 = "processing event e183_SESSION_PROGRESS";
  return {
      {"",
       {
           {"ringing without SDP", progress, ring, {}, {kProceeding, kRinging}, OutEnding::HANG_UP, ringing},
           {"183 without SDP", progress, session, {}, {kProceeding}, OutEnding::HANG_UP, saw183},
           {"ringing with an SDP answer we cannot take", progressSdp, {{"prov", "180 Ringing"}, {"pt", "3"}}, {},
            {kProceeding, failed(REJECT_CONN_FAILURE)}, OutEnding::NONE, nullptr,
            {"The SDP in the 1XX response was not acceptable, hanging up"}},
           {"ringing with an SDP answer", progressSdp, ringSdp, {}, {kProceeding, "inviteAccepted 2"}, OutEnding::HANG_UP,
            ringing, {"1XX with valid SDP received, starting early media"}},
           {"183 with an SDP answer", progressSdp, sessionSdp, {}, {kProceeding, "mediaAvailable"}, OutEnding::HANG_UP,
            saw183, {"1XX with valid SDP received, starting early media"}},
           {"180 with SDP ignored", progressSdp, ringSdp, {{"sip.out.ignore180", "TRUE"}}, {kProceeding},
            OutEnding::HANG_UP, "processing event e180_RINGING", {"Ignoring 180 message as sip.out.ignore180 is set to true"}},
           {"183 counted as ringing", progress, session, {{"sip.out.accept183", "tRuE"}}, {kProceeding, kRinging},
            OutEnding::HANG_UP, ringing},
       }},
      {"quorvel.sip.out.acceptEarlyMedia = false\n",
       {
           {"ringing with an SDP answer, early media refused", progressSdp, ringSdp, {}, {kProceeding, kRinging},
            OutEnding::HANG_UP, ringing,
            {"1XX with valid SDP received, NOT starting early media because quorvel.sip.out.acceptEarlyMedia is set "
             "to 0"}},
           {"183 with an SDP answer, early media refused", progressSdp, sessionSdp, {}, {kProceeding},
            OutEnding::HANG_UP, saw183},
       }},
  };
}

class OutStateMachineEarlyMedia : public ::testing::TestWithParam<EarlyMediaTable> {};

TEST_P(OutStateMachineEarlyMedia, EachProvisionalResponseIsReportedByTheRules) {
  if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  inChild([] {
    OutCallRun out(GetParam().config + timersFor(OutCallCase{}));
    ASSERT_TRUE(out.run.start());
    for (const OutCallCase& row : GetParam().rows) {
      SCOPED_TRACE(row.name);
      out.call(row);
    }
    EXPECT_TRUE(out.machineLog.failedAssertions().empty());
  });
}

INSTANTIATE_TEST_SUITE_P(Accepted, OutStateMachineEarlyMedia, ::testing::Values(earlyMediaTables()[0]));
INSTANTIATE_TEST_SUITE_P(Refused, OutStateMachineEarlyMedia, ::testing::Values(earlyMediaTables()[1]));

// The call engine's leg before any SIP message: the operations it does not
// take, a hang-up or a stop before the invite, a proxy identifier used
// again, and a leg asked for while the plug-in stops.
TEST(OutCallLegProxy, LegsThatEndBeforeTheirInvite) {
  inChild([] {
    LogCapture assertions("quorvel", ERROR);
    OutCallRun out(timersFor(OutCallCase{}));
    ASSERT_TRUE(out.run.start());
    auto& slot = out.run.calls().getOutSMPool().getProxyDataAt(SipCallTask::OUT_CALL_LEG_PROXIES);
    const auto newLeg = [&](const char* callId) {
      auto journal = std::make_shared<EngineJournal>();
      std::unique_ptr<OutCallLeg> leg(out.run.netIf->getOutCallLeg(new JournalCallOut(journal), callId));
      return std::make_pair(std::move(leg), journal);
    };
    const auto machineOf = [&](unsigned id) {
      std::string callId = "<none>";
      out.run.onTask([&] {
        const auto machine = slot.getObject(id);
        if (!machine.isNull()) callId = machine->getCallId();
      });
      return callId;
    };

    auto [first, firstJournal] = newLeg("first");
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("SIP OUT", first->getEngineName());
    // Results of the far end are the call engine's to give, not to take.
    const ConnectionFailureType busy(BUSY_CONN_FAILURE);
    EXPECT_FALSE(first->inviteAccepted(RingType(1)));
    EXPECT_FALSE(first->inviteRejected(busy));
    EXPECT_FALSE(first->remoteConnected(Call::ConnectionType(3)));
    EXPECT_FALSE(first->remoteConnectionFailed(busy));
    const std::vector<std::string> failed = assertions.failedAssertions();
    ASSERT_EQ(4U, failed.size());
    const char* const notImplemented[] = {"inviteAccepted", "inviteRejected", "remoteConnected", "remoteConnectionFailed"};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NE(std::string::npos, failed[i].find(std::string("Not implemented : OutCallLeg::") + notImplemented[i]))
          << failed[i];
    }
    // A hang-up before the invite: no SIP message, the engine told nothing.
    ASSERT_TRUE(first->hangup());
    ASSERT_TRUE(out.machineLog.waitForCount(INFO, "sip call ended", 1));
    EXPECT_TRUE(out.machineLog.contains(DEBUG, "call-id=first INITIAL --> IDLE"));
    EXPECT_TRUE(firstJournal->entries().empty());

    // A stop before the invite refuses it.
    auto [stopped, stoppedJournal] = newLeg("stopped");
    out.run.onTask([&] {
      for (const auto& active : out.run.calls().getActiveOutSMHash()) {
        if (!active.second.isNull() && std::string("stopped") == active.second->getCallId()) active.second->stop();
      }
    });
    ASSERT_TRUE(stopped->invite(callTo(legTo(9, {}))));
    ASSERT_TRUE(out.machineLog.waitForCount(INFO, "sip call ended", 2));
    EXPECT_EQ(std::vector<std::string>{rejected(SERVER_SHUTTING_DOWN_CONN_FAILURE)}, stoppedJournal->entries());
    EXPECT_FALSE(out.machineLog.contains(DEBUG, "call-id=stopped INITIAL --> INVITING"));

    // The first proxy's identifier goes to the next one only after its
    // release was queued: the new acquisition finds the entry free.
    const unsigned firstId = dynamic_cast<TaskObjectProxyNoT&>(*first).getID();
    first.reset();
    auto [again, againJournal] = newLeg("again");
    EXPECT_EQ(firstId, dynamic_cast<TaskObjectProxyNoT&>(*again).getID());
    EXPECT_EQ("again", machineOf(firstId));

    // A leg asked for while the plug-in stops is refused at once.
    out.run.netIf->stop();
    ASSERT_TRUE(out.run.reaches(Task::STOPPING_STATE));
    auto [late, lateJournal] = newLeg("late");
    out.run.onTask([] {});
    EXPECT_EQ(std::vector<std::string>{rejected(SERVER_SHUTTING_DOWN_CONN_FAILURE)}, lateJournal->entries());
    EXPECT_EQ(4U, assertions.failedAssertions().size());
    out.legs.push_back(std::move(again));
    out.legs.push_back(std::move(stopped));
    out.legs.push_back(std::move(late));
  });
}

// A leg of two streams over media endpoints whose capacities the test
// gives one by one: the invite waits in INITIAL until the last is in, then
// exactly one INVITE goes out, offering both streams.
TEST(OutStateMachineInitial, TheInviteWaitsForEveryCapacityThenGoesOutOnce) {
  inChild([] {
    auto* media = new RecordingMediaEngine;
    media->makeEndpoints = true;
    LogCapture machineLog("quorvel.voip.StateMachine.Out", DEBUG);
    NetIfRun run(media, kOutCallMedia + timersFor(OutCallCase{}));
    ASSERT_TRUE(run.start());
    KvSipLlTest::PlainSocket callee(SOCK_DGRAM);
    auto journal = std::make_shared<EngineJournal>();
    std::unique_ptr<OutCallLeg> leg(run.netIf->getOutCallLeg(new JournalCallOut(journal), "two-streams"));
    ASSERT_TRUE(leg->invite(callTo(legTo(callee.port(), {{"media.rtp.stream1", "sendrecv"}}))));
    const auto giveCapacity = [&](unsigned stream) {
      std::string state;
      run.onTask([&] {
        const SipCallTask::OutSMPtr machine = activeOutMachine(run.calls(), "two-streams");
        if (machine.isNull()) return;
        machine->processEvent(VoipSetCapacityMediaEvent(stream, MediaEndpoint::RX_DIRECTION,
                                                        new MediaEndpointCapacity(endpointCapacity())));
        state = machine->getCurrentStateName();
      });
      return state;
    };
    EXPECT_EQ("INITIAL", giveCapacity(0));
    EXPECT_EQ("INVITING", giveCapacity(1));
    const std::string invite = callee.receive(30000);
    ASSERT_EQ(0U, invite.rfind("INVITE sip:", 0)) << invite;
    std::size_t streams = 0;
    const std::string audio = "\r\nm=audio ";
    for (std::size_t at = invite.find(audio); at != std::string::npos; at = invite.find(audio, at + 1)) ++streams;
    EXPECT_EQ(2U, streams) << invite;
    callee.sendTo(run.port(), LegWire::refusal(invite, "486 Busy Here"));
    ASSERT_TRUE(machineLog.waitForCount(INFO, "sip call ended", 1));
    EXPECT_EQ(std::vector<std::string>{rejected(BUSY_CONN_FAILURE, 486)}, journal->entries());
    std::size_t invited = 0;
    for (const std::string& line : machineLog.messages(DEBUG)) {
      invited += line.find("INITIAL --> INVITING") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1U, invited);
    leg.reset();
    EXPECT_TRUE(machineLog.failedAssertions().empty());
  });
}

// A redirected leg redirected again: the chain's targets are kept across
// the legs, so the target this leg tried is never offered again and the
// one still pending stays, ordered with the new one.
TEST(OutStateMachineRedirection, ASecondRedirectionReusesTheChain) {
  if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  inChild([] {
    OutCallRun out(timersFor(OutCallCase{}));
    ASSERT_TRUE(out.run.start());
    // sipp does not know the second callee's port: the first callee names
    // it, the second one names itself through "{port}".
    const std::string second = std::to_string(freeLoopbackPort());
    const Parameters redirect = {{"prov", "100 Trying"}, {"final", "302 Moved Temporarily"}};
    OutCallCase first{"first", "out_call_refused.xml", redirect, {},
                      {kProceeding, "redirectionRequested sip:c@127.0.0.1:" + second + " sip:d@127.0.0.1:9"}};
    first.keys.emplace_back("contact", "Contact: <sip:d@127.0.0.1:9>;q=0.5, <sip:c@127.0.0.1:" + second + ">;q=0.9");
    out.call(first);
    const CallLegInfoVector targets = out.journals.back()->targets();
    ASSERT_EQ(2U, targets.size());
    // As the routing rules do for a redirected leg.
    CloneableObjPtr<CallLegInfo> target = targets.front();
    std::string contact;
    ASSERT_TRUE(target->getStringParameter("sip.in.redirect.Contact", contact));
    target->setStringParameter("sip.out.redirect.Contact", contact.c_str());
    target->setStringParameter("media.rtp.stream0", "sendrecv");
    OutCallCase again{"again", "out_call_refused.xml", redirect, {},
                      {kProceeding, "redirectionRequested sip:e@127.0.0.1:9 sip:d@127.0.0.1:9"}};
    again.keys.emplace_back("contact", "Contact: <sip:c@127.0.0.1:{port}>, <sip:e@127.0.0.1:9>;q=0.7");
    out.call(again, target.get(), std::stoul(second));
    EXPECT_TRUE(out.machineLog.failedAssertions().empty());
  });
}

using SipNetIfAccounting = AccountingTest;

// The call engine's outbound leg on a plug-in whose queue never runs: its
// acquisition, invite, hang-up and release are dropped with the queue, the
// call engine's interface with the acquisition; every account is given back.
TEST_F(SipNetIfAccounting, EveryOutboundLegRequestIsGivenBack) {
  const char* const accounts[] = {"VoipOutCallLegProxy", "AcquireOutStateMachine_MO", "OutDestructor_MO",
                                  "InviteEvent", "VoipEvent_MO"};
  {
    KvVoipGatewayNetIf netIf;
    std::vector<ConnectionFailureEnum> rejections;
    std::unique_ptr<OutCallLeg> leg(netIf.getOutCallLeg(new RecordingCallOut(rejections), "call-out"));
    ASSERT_NE(nullptr, leg);
    CallLegInfoImpl routed;
    routed.setStringParameter("sip.out.requestUri", "sip:callee@127.0.0.1:9");
    EXPECT_TRUE(leg->invite(callTo(routed)));
    EXPECT_TRUE(leg->hangup());
    leg.reset();
    EXPECT_TRUE(rejections.empty());
  }
  for (const char* account : accounts) EXPECT_EQ(0, balance(account)) << account;
}

}  // namespace
}  // namespace Quorvel::Testing
