// Stopping the gateway program with SIP calls up: every call ends on the
// wire (a BYE to each connected leg, a CANCEL to each ringing out leg, a
// final response to each INVITE still ringing), every call's record ends,
// and the program exits cleanly without being killed.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "GatewaySetup.h"
#include "SippPeer.h"
#include "quorvel-testing/LoopbackPort.h"
#include "quorvel-testing/LoopbackSocket.h"

namespace Quorvel::Testing {
namespace {

// Half the connected callees answer the gateway's BYE, half are gone by
// then: the stop waits for no answer either way.
constexpr unsigned s_uiAnsweringCalls = 25;
constexpr unsigned s_uiGoneCalls = 25;
constexpr unsigned s_uiRingingCalls = 20;
constexpr const char* s_szConnectedNumber = "5551001";
constexpr const char* s_szRingingNumber = "5551002";
constexpr const char* s_szUnacknowledgedNumber = "5551003";
constexpr const char* s_szGoneNumber = "5551004";
constexpr const char* s_szEarlyCancelNumber = "5551005";
// sipp ends a call still going after this, failed; the calls wait for the
// stop, which comes once every one of them is up.
constexpr unsigned s_uiCallsTimeoutSec = 60;

// The gateway routing the numbers, with its problems and the call records
// on its output; `extra` lines go into its settings too.
void configure(GatewaySetup& setup, const std::vector<std::pair<std::string, unsigned>>& routes,
               const std::vector<std::string>& extra = {}) {
  const std::string rules = setup.folder().file("rules.xml");
  writeSipRoutes(rules, routes);
  setup.add("quorvel.gw.useStaticRoutingEngine=true");
  setup.add("quorvel.gw.staticRoutingEngine.RulesFile=" + rules);
  setup.add("log4cplus.rootLogger=WARN, CONSOLE");
  setup.add("log4cplus.logger.quorvel.cdr=INFO");
  setup.add("log4cplus.logger.quorvel.cdr.voip=OFF");
  setup.add("log4cplus.logger.quorvel.admin=INFO");
  for (const std::string& line : extra) setup.add(line);
}

// How many of the messages sipp logged are the response: sipp writes each
// message it received after a line that says so.
std::size_t receivedResponses(const std::string& messageLog, const std::string& statusLine) {
  std::ifstream log(messageLog);
  std::size_t count = 0;
  for (std::string line; std::getline(log, line);) count += line.rfind(statusLine, 0) == 0 ? 1 : 0;
  return count;
}

// Whether the caller has seen `count` calls ring, within a bound that only
// a call that never rings reaches.
bool waitForRinging(const std::string& messageLog, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (receivedResponses(messageLog, "SIP/2.0 180 ") < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

SippRun scenarioRun(const std::string& scenario, unsigned calls, const std::string& target = "",
                    const std::vector<std::string>& options = {}, unsigned timeoutSec = s_uiCallsTimeoutSec) {
  return SippRun{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/" + scenario,
                 .port = freeLoopbackPort(),
                 .target = target,
                 .calls = calls,
                 .timeoutSec = timeoutSec,
                 .options = options};
}

// What a stop with calls up must not leave: the problems of any run (not
// killed, nothing left in a pool or held at exit, no sanitizer report),
// less the warning of the call engine about the calls its stop cut.
std::vector<std::string> stopProblems(const GatewayProcess& gateway, const GatewaySetup& setup) {
  std::vector<std::string> problems = problemLines(gateway, setup.redefinedNames());
  std::erase_if(problems, [](const std::string& line) {
    return line.find(" active call(s) in CallEngineImplNoT::handleMOCallKill") != std::string::npos;
  });
  return problems;
}

// Calls up through the gateway when it is told to stop: connected calls
// whose callee answers the stop's BYE, connected calls whose callee is gone
// by then, and calls still ringing. Peers go before the gateway is asked to
// stop, callers after it runs. Each peer gives up after `timeoutSec`.
struct CallsUp {
  CallsUp(unsigned answeringCalls, unsigned goneCalls, unsigned ringingCalls,
          unsigned timeoutSec = s_uiCallsTimeoutSec)
      : answering(scenarioRun("callee_answers.xml", answeringCalls, "", {}, timeoutSec)),
        gone(scenarioRun("stop-callee_gone.xml", goneCalls, "", {}, timeoutSec)),
        ringing(scenarioRun("callee_cancelled.xml", ringingCalls, "", {}, timeoutSec)),
        timeoutSec(timeoutSec),
        answeringCalls(answeringCalls),
        goneCalls(goneCalls),
        ringingCalls(ringingCalls),
        total(answeringCalls + goneCalls + ringingCalls) {}

  std::vector<SippPeer*> peers() {
    return {answeredCaller.get(), goneCaller.get(), ringingCaller.get(), &answering, &gone, &ringing};
  }

  GatewaySetup setup;
  SippPeer answering;
  SippPeer gone;
  SippPeer ringing;
  unsigned timeoutSec;
  unsigned answeringCalls;
  unsigned goneCalls;
  unsigned ringingCalls;
  unsigned total;
  std::unique_ptr<GatewayProcess> gateway;
  std::unique_ptr<SippPeer> answeredCaller;
  std::unique_ptr<SippPeer> goneCaller;
  std::unique_ptr<SippPeer> ringingCaller;
};

// Starts the gateway with the `extra` settings, places the calls and, once
// every one is connected or ringing, stops the gateway with SIGTERM: back
// once it has exited 0.
void stopWithCallsUp(CallsUp& calls, const std::vector<std::string>& extra = {}) {
  configure(calls.setup,
            {{s_szConnectedNumber, calls.answering.port()},
             {s_szGoneNumber, calls.gone.port()},
             {s_szRingingNumber, calls.ringing.port()}},
            extra);
  calls.gateway = std::make_unique<GatewayProcess>(calls.setup.arguments(), calls.setup.environment());
  GatewayProcess& gateway = *calls.gateway;
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
  const std::string gatewayAddress = "127.0.0.1:" + std::to_string(calls.setup.sipPort());
  // All calls at once: sipp's own bound on open calls would hold some back.
  const auto callers = [&](const char* scenario, unsigned count, const char* number) {
    return scenarioRun(scenario, count, gatewayAddress,
                       {"-r", "100", "-l", std::to_string(calls.total), "-s", number}, calls.timeoutSec);
  };
  calls.answeredCaller =
      std::make_unique<SippPeer>(callers("caller_hung_up.xml", calls.answeringCalls, s_szConnectedNumber));
  calls.goneCaller = std::make_unique<SippPeer>(callers("caller_hung_up.xml", calls.goneCalls, s_szGoneNumber));
  SippRun ringingRun = callers("stop-caller_rings.xml", calls.ringingCalls, s_szRingingNumber);
  ringingRun.messageLog = calls.setup.folder().file("ringing-caller.log");
  calls.ringingCaller = std::make_unique<SippPeer>(ringingRun);
  ASSERT_TRUE(gateway.waitForCount(" Call Connected ", calls.answeringCalls + calls.goneCalls, 30s))
      << gateway.output();
  ASSERT_TRUE(waitForRinging(ringingRun.messageLog, calls.ringingCalls)) << gateway.output();

  gateway.signal(SIGTERM);
  int status = -1000;
  ASSERT_TRUE(gateway.waitExit(status)) << gateway.output();
  EXPECT_EQ(0, status) << gateway.output();
}

TEST(GatewaySipStop, CallsUpAtTheStopEndOnTheWire) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  CallsUp calls(s_uiAnsweringCalls, s_uiGoneCalls, s_uiRingingCalls);
  stopWithCallsUp(calls);
  if (HasFatalFailure()) return;
  const GatewayProcess& gateway = *calls.gateway;
  // Each leg's peer saw its call end as its scenario says: a BYE to each
  // connected caller and answering callee, a CANCEL to each ringing callee,
  // a 503 to each ringing caller.
  for (SippPeer* peer : calls.peers()) {
    const ChildResult result = peer->result();
    EXPECT_EQ(0, result.exitCode) << result.output << gateway.output();
  }
  EXPECT_EQ(calls.total, gateway.linesWith(" Call ended ").size()) << gateway.output();
  EXPECT_EQ("", joined(stopProblems(gateway, calls.setup)));
  EXPECT_EQ(std::string::npos, gateway.output().find("Sanitizer")) << gateway.output();
}

// A stray signal, one whose default action would end the process at once,
// stops the gateway as SIGTERM does: the call up ends with a BYE to each
// side and its record, and the program exits 0. The other such signals are
// in the set the unit tests check.
TEST(GatewaySipStop, AStraySignalStopsTheGatewayAsTerminateDoes) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  const struct {
    const char* name;
    int signum;
  } cases[] = {{"SIGUSR1", SIGUSR1},   {"SIGUSR2", SIGUSR2},  {"SIGALRM", SIGALRM},
               {"SIGRTMIN", SIGRTMIN}, {"SIGRTMAX", SIGRTMAX}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    GatewaySetup setup;
    SippPeer callee(scenarioRun("callee_answers.xml", 1, "", {}, 20));
    configure(setup, {{s_szConnectedNumber, callee.port()}});
    GatewayProcess gateway(setup.arguments(), setup.environment());
    ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
    SippPeer caller(scenarioRun("caller_hung_up.xml", 1, "127.0.0.1:" + std::to_string(setup.sipPort()),
                                {"-s", s_szConnectedNumber}, 20));
    ASSERT_TRUE(gateway.waitForCount(" Call Connected ", 1)) << gateway.output();
    gateway.signal(entry.signum);
    int status = -1000;
    ASSERT_TRUE(gateway.waitExit(status)) << gateway.output();
    EXPECT_EQ(0, status) << gateway.output();
    for (SippPeer* peer : {&caller, &callee}) {
      const ChildResult result = peer->result();
      EXPECT_EQ(0, result.exitCode) << result.output << gateway.output();
    }
    EXPECT_EQ(1u, gateway.linesWith(" Call ended ").size()) << gateway.output();
    EXPECT_EQ(1u, gateway.linesWith("quorvel.admin - Gateway Stopped").size()) << gateway.output();
    EXPECT_EQ("", joined(stopProblems(gateway, setup)));
  }
}

// A stop whose tasks are all killed at once, calls up: the kill does not
// wait for the calls to end, and the program still ends without an
// assertion, an abort or a sanitizer report. A peer whose call the kill
// left without its end on the wire gives up well before the others'
// minute: far more than placing six calls takes.
TEST(GatewaySipStop, AStopKilledWithCallsUpEndsTheProgramCleanly) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  CallsUp calls(2, 2, 2, 20);
  stopWithCallsUp(calls, {"quorvel.killTimeoutSec=0"});
  if (HasFatalFailure()) return;
  const GatewayProcess& gateway = *calls.gateway;
  for (const char* text : {"Assertion failed", "pure virtual", "Sanitizer"}) {
    EXPECT_EQ(std::string::npos, gateway.output().find(text)) << gateway.output();
  }
}

// How many sockets the process holds open.
std::size_t openSockets(pid_t pid) {
  std::size_t count = 0;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    count += !error && target.string().rfind("socket:", 0) == 0 ? 1 : 0;
  }
  return count;
}

// Whether the process is back to `count` sockets within a bound that only a
// socket kept for good reaches: the media ports close as each call's
// endpoints go, just after the call's record ends.
bool socketsBackTo(pid_t pid, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (openSockets(pid) > count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A handful of calls, some at once, give back every socket they took: the
// media ports and whatever the calls' transactions opened.
TEST(GatewaySipStop, CallsLeaveNoSocketBehind) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  constexpr unsigned kCalls = 6;
  GatewaySetup setup;
  SippPeer callee(SippRun{.scenario = "uas", .builtIn = true, .port = freeLoopbackPort(), .calls = kCalls});
  configure(setup, {{s_szConnectedNumber, callee.port()}});
  GatewayProcess gateway(setup.arguments(), setup.environment());
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
  const std::size_t atStart = openSockets(gateway.pid());
  SippPeer caller(SippRun{.scenario = "uac",
                          .builtIn = true,
                          .port = freeLoopbackPort(),
                          .target = "127.0.0.1:" + std::to_string(setup.sipPort()),
                          .calls = kCalls,
                          .options = {"-r", "20", "-d", "200", "-s", s_szConnectedNumber}});
  for (SippPeer* peer : {&caller, &callee}) {
    const ChildResult result = peer->result();
    EXPECT_EQ(0, result.exitCode) << result.output << gateway.output();
  }
  ASSERT_TRUE(gateway.waitForCount(" Call ended ", kCalls)) << gateway.output();
  EXPECT_TRUE(socketsBackTo(gateway.pid(), atStart))
      << atStart << " sockets at the start, " << openSockets(gateway.pid()) << " now";
  gateway.writeInput("q");
  int status = -1000;
  EXPECT_TRUE(gateway.waitExit(status)) << gateway.output();
  EXPECT_EQ(0, status) << gateway.output();
}

// The caller never acknowledges the 200: with T1 at 25 ms the gateway gives
// up on its repeats after 1.6 s and ends the call with a BYE to both legs;
// the call's record says that it never connected, though the callee answered.
TEST(GatewaySipStop, ATwoHundredNeverAcknowledgedEndsBothLegsWithABye) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  GatewaySetup setup;
  SippPeer callee(scenarioRun("callee_answers.xml", 1));
  configure(setup, {{s_szUnacknowledgedNumber, callee.port()}}, {"quorvel.sip.TimerT1=25"});
  GatewayProcess gateway(setup.arguments(), setup.environment());
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
  SippPeer caller(scenarioRun("stop-caller_no_ack.xml", 1, "127.0.0.1:" + std::to_string(setup.sipPort()),
                              {"-s", s_szUnacknowledgedNumber}));
  for (SippPeer* peer : {&caller, &callee}) {
    const ChildResult result = peer->result();
    EXPECT_EQ(0, result.exitCode) << result.output << gateway.output();
  }
  ASSERT_TRUE(gateway.waitForCount(" Call ended ", 1)) << gateway.output();
  EXPECT_EQ(1u, gateway.linesWith("Timed out waiting for ACK").size()) << gateway.output();
  const std::string output = gateway.output();
  const std::size_t notConnected = output.find(" Call Not Connected (caller never confirmed the answer) ");
  EXPECT_LT(output.find(" Call Connected "), notConnected) << output;
  EXPECT_LT(notConnected, output.find(" Call ended ")) << output;
  gateway.writeInput("q");
  int status = -1000;
  EXPECT_TRUE(gateway.waitExit(status)) << gateway.output();
  EXPECT_EQ(0, status) << gateway.output();
}

// A caller written by hand on a UDP socket, so that the test decides when
// it hangs up: after the gateway's INVITE reached the callee, before the
// callee's first response.
class HandCaller {
public:
  HandCaller(unsigned gatewayPort, std::string number)
      : m_socket(SOCK_DGRAM, freeLoopbackPort()), m_uiGatewayPort(gatewayPort), m_strNumber(std::move(number)),
        m_uiPort(m_socket.port()) {}

  bool bound() const { return m_socket.bound(); }
  void invite() {
    const std::string sdp = "v=0\r\no=caller 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio " + std::to_string(freeSippMediaPort()) + " RTP/AVP 0\r\n";
    send(request("INVITE", "") + "Contact: <sip:caller@127.0.0.1:" + std::to_string(m_uiPort) +
         ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
  }
  void cancel() { send(request("CANCEL", "") + "Content-Length: 0\r\n\r\n"); }
  void acknowledge(const std::string& response) {
    const std::size_t to = response.find("\r\nTo: ");
    const std::size_t tag = response.find(";tag=", to);
    send(request("ACK", response.substr(tag + 5, response.find("\r\n", tag) - tag - 5)) + "Content-Length: 0\r\n\r\n");
  }
  // The next response with the status and CSeq method; empty when none came
  // within a bound only a lost call reaches.
  std::string await(const std::string& status, const std::string& method) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string message = m_socket.receive(100);
      if (message.rfind("SIP/2.0 " + status, 0) == 0 && message.find(" " + method + "\r\n") != std::string::npos) {
        return message;
      }
    }
    return {};
  }

private:
  // The INVITE's request line and dialog headers, for `method`.
  std::string request(const std::string& method, const std::string& toTag) const {
    const std::string uri = "sip:" + m_strNumber + "@127.0.0.1:" + std::to_string(m_uiGatewayPort);
    return method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_uiPort) +
           ";branch=z9hG4bK-hand-1\r\nFrom: <sip:caller@127.0.0.1>;tag=hand\r\nTo: <" + uri + ">" +
           (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: hand-" + std::to_string(m_uiPort) +
           "@127.0.0.1\r\nCSeq: 1 " + (method == "ACK" ? "ACK" : method == "CANCEL" ? "CANCEL" : "INVITE") +
           "\r\nMax-Forwards: 70\r\n";
  }
  void send(const std::string& text) { m_socket.sendTo(m_uiGatewayPort, text); }

  LoopbackSocket m_socket;
  unsigned m_uiGatewayPort;
  std::string m_strNumber;
  unsigned m_uiPort;
};

// Whether the file holds the text, within a bound only a lost message
// reaches.
bool waitForFileText(const std::string& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::ostringstream content;
    content << std::ifstream(path).rdbuf();
    if (content.str().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The caller hangs up while the callee has not answered the gateway's
// INVITE at all: the CANCEL waits for the callee's first provisional
// response, and a 200 instead is acknowledged and ended with a BYE. The
// callee keeps silent for two seconds, far more than the hang-up takes to
// reach the out leg; should it not, the CANCEL follows the ring at once,
// which the callee takes the same way.
TEST(GatewaySipStop, AHangUpBeforeTheCalleesFirstResponseStillEndsTheCallee) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  for (const char* scenario : {"stop-callee_rings_late.xml", "stop-callee_answers_late.xml"}) {
    SCOPED_TRACE(scenario);
    GatewaySetup setup;
    SippRun calleeRun = scenarioRun(scenario, 1);
    calleeRun.messageLog = setup.folder().file("callee.log");
    SippPeer callee(calleeRun);
    configure(setup, {{s_szEarlyCancelNumber, callee.port()}});
    GatewayProcess gateway(setup.arguments(), setup.environment());
    ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
    HandCaller caller(setup.sipPort(), s_szEarlyCancelNumber);
    ASSERT_TRUE(caller.bound());
    caller.invite();
    ASSERT_TRUE(waitForFileText(calleeRun.messageLog, "INVITE sip:" + std::string(s_szEarlyCancelNumber)))
        << gateway.output();
    caller.cancel();
    EXPECT_FALSE(caller.await("200", "CANCEL").empty()) << gateway.output();
    const std::string terminated = caller.await("487", "INVITE");
    ASSERT_FALSE(terminated.empty()) << gateway.output();
    caller.acknowledge(terminated);
    const ChildResult result = callee.result();
    EXPECT_EQ(0, result.exitCode) << result.output << gateway.output();
    ASSERT_TRUE(gateway.waitForCount(" Call ended ", 1)) << gateway.output();
    EXPECT_EQ("", joined(problemLines(gateway, setup.redefinedNames())));
    gateway.writeInput("q");
    int status = -1000;
    EXPECT_TRUE(gateway.waitExit(status)) << gateway.output();
    EXPECT_EQ(0, status) << gateway.output();
  }
}

}  // namespace
}  // namespace Quorvel::Testing
