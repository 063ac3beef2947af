// Calls through the gateway program over the SIP plug-in: sipp calls in as
// A, the static rules send the call back out over SIP to sipp callee B
// (and a redirected leg to C, the callee the 3xx names), and the call
// detail records are read from the log file the gateway writes.
#include <fstream>

#include <gtest/gtest.h>

#include "GatewaySetup.h"
#include "SippPeer.h"
#include "quorvel-testing/LoopbackPort.h"

namespace Quorvel::Testing {
namespace {

// One call: what A and B (and C, the target of B's redirection) play.
struct CallCase {
  const char* name;
  const char* number;
  const char* caller;
  const char* callee;
  const char* redirectTarget;   // C's scenario, or null
  bool connected;
};

const CallCase s_sipCalls[] = {
    {"A hangs up", "5550001", "caller_hangs_up.xml", "callee_answers.xml", nullptr, true},
    {"B hangs up", "5550002", "caller_hung_up.xml", "callee_hangs_up.xml", nullptr, true},
    {"A cancels before B answers", "5550003", "caller_cancels.xml", "callee_cancelled.xml", nullptr, false},
    {"B is busy", "5550004", "caller_refused_busy.xml", "callee_busy.xml", nullptr, false},
    {"B redirects to C", "5550005", "caller_hangs_up.xml", "callee_redirects.xml", "callee_answers.xml", true},
    {"A holds and resumes", "5550006", "caller_holds.xml", "callee_answers.xml", nullptr, true},
    {"A sends INFO", "5550007", "caller_info.xml", "callee_info.xml", nullptr, true},
    {"A asks OPTIONS", "5550008", "caller_options.xml", "callee_answers.xml", nullptr, true},
};

// The routing: a SIP call to a case's number goes back out over SIP to
// that case's B (each on a port of its own, so that no late repeat of one
// call reaches the next), with the number in its record; a redirected leg
// goes to the Contact it was given.
void writeRules(const std::string& path, const std::vector<unsigned>& calleePorts) {
  std::ofstream rules(path);
  rules << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<routing_rules>\n";
  for (std::size_t index = 0; index < calleePorts.size(); ++index) {
    const std::string number = s_sipCalls[index].number;
    rules << "  <rule name=\"to-b-" << number << "\" outbound_interface=\"sip\">\n"
          << "    <condition param=\"sip.in.requestUri\" expr=\"^sip:(" << number << ")@\"/>\n"
          << "    <out_leg name=\"to-b\">\n"
          << "      <param name=\"sip.out.requestUri\" expr=\"sip:%1@127.0.0.1:" << calleePorts[index] << "\"/>\n"
          << "      <param name=\"gateway.out.cdr.dnis\" expr=\"%1\"/>\n"
          << "    </out_leg>\n  </rule>\n";
  }
  rules << R"(  <rule name="redirected" outbound_interface="sip">
    <condition param="sip.in.redirect.Contact" expr="&lt;(sip:[^&gt;]+)&gt;"/>
    <out_leg name="to-contact">
      <param name="sip.out.redirect.Contact" expr="&lt;%1&gt;"/>
    </out_leg>
  </rule>
</routing_rules>
)";
}

std::vector<std::string> fileLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// The steps of a call's record on quorvel.cdr, in order: the headers
// whole, the others without their time.
std::vector<std::string> recordSteps(const std::vector<std::string>& lines) {
  std::vector<std::string> steps;
  for (const std::string& line : lines) {
    if (line.rfind("quorvel.cdr - CDR Header: ", 0) == 0) steps.push_back(line.substr(line.find("CDR")));
    for (const char* step : {"Call started ", "Call Connected ", "Call ended "}) {
      if (line.rfind(std::string("quorvel.cdr - ") + step, 0) == 0) steps.emplace_back(step);
    }
  }
  return steps;
}

// The lines of the call whose record names the number, found by its call
// identifier, which they then leave out.
std::vector<std::string> callLines(const std::vector<std::string>& lines, const std::string& number) {
  std::string callId;
  for (const std::string& line : lines) {
    const std::size_t at = line.find("call-id=");
    if (at != std::string::npos && line.find("CDR Header: dnis Value: " + number) != std::string::npos) {
      callId = line.substr(at, line.find(' ', at) - at + 1);
    }
  }
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    const std::size_t at = callId.empty() ? std::string::npos : line.find(callId);
    if (at != std::string::npos) found.push_back(line.substr(0, at) + line.substr(at + callId.size()));
  }
  return found;
}

std::size_t countLinesWith(const std::vector<std::string>& lines, const std::string& text) {
  std::size_t count = 0;
  for (const std::string& line : lines) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// The static rules of the calls, one callee port each, and their records in
// a file of their own. A logger's own appenders write before its parents':
// a record on the console is in the file already.
void routeAndRecord(GatewaySetup& setup, const std::vector<unsigned>& calleePorts, const std::string& cdrLog) {
  const std::string rules = setup.folder().file("rules.xml");
  writeRules(rules, calleePorts);
  setup.add("quorvel.gw.useStaticRoutingEngine=true");
  setup.add("quorvel.gw.staticRoutingEngine.RulesFile=" + rules);
  setup.add("log4cplus.appender.CDRFILE=log4cplus::FileAppender");
  setup.add("log4cplus.appender.CDRFILE.File=" + cdrLog);
  setup.add("log4cplus.appender.CDRFILE.ImmediateFlush=true");
  setup.add("log4cplus.appender.CDRFILE.layout=log4cplus::PatternLayout");
  setup.add("log4cplus.appender.CDRFILE.layout.ConversionPattern=%c - %m%n");
  setup.add("log4cplus.logger.quorvel.cdr=INFO, CDRFILE");
}

// Runs the case's sipp peers through the gateway to their ends.
void placeCall(const CallCase& call, unsigned calleePort, const GatewaySetup& setup, const GatewayProcess& gateway) {
  std::unique_ptr<SippPeer> target;
  std::vector<std::string> calleeOptions;
  if (call.redirectTarget != nullptr) {
    target = std::make_unique<SippPeer>(call.redirectTarget, freeLoopbackPort());
    calleeOptions = {"-key", "target", target->address()};
  }
  SippPeer callee(call.callee, calleePort, "", calleeOptions);
  SippPeer caller(call.caller, freeLoopbackPort(), "127.0.0.1:" + std::to_string(setup.sipPort()), {"-s", call.number});
  const ChildResult a = caller.result();
  const ChildResult b = callee.result();
  EXPECT_EQ(0, a.exitCode) << a.output << gateway.output();
  EXPECT_EQ(0, b.exitCode) << b.output << gateway.output();
  if (target) {
    const ChildResult c = target->result();
    EXPECT_EQ(0, c.exitCode) << c.output << gateway.output();
  }
}

std::vector<std::string> wholeRecord(const CallCase& call) {
  std::vector<std::string> expected{"Call started ", std::string("CDR Header: dnis Value: ") + call.number};
  if (call.connected) expected.push_back("Call Connected ");
  expected.push_back("Call ended ");
  return expected;
}

// The calls share one gateway: each is an independent call, run when the
// one before has ended.
TEST(GatewaySipCall, CallsThroughTheSipPlugInEndToEnd) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  GatewaySetup setup;
  const std::string cdrLog = setup.folder().file("cdr.log");
  std::vector<unsigned> calleePorts;
  for ([[maybe_unused]] const CallCase& call : s_sipCalls) calleePorts.push_back(freeLoopbackPort());
  routeAndRecord(setup, calleePorts, cdrLog);
  GatewayProcess gateway(setup.arguments(), setup.environment());
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();

  std::size_t ended = 0;
  for (std::size_t index = 0; index < std::size(s_sipCalls); ++index) {
    const CallCase& call = s_sipCalls[index];
    SCOPED_TRACE(call.name);
    placeCall(call, calleePorts[index], setup, gateway);
    ASSERT_TRUE(gateway.waitForCount(" Call ended ", ++ended)) << gateway.output();
    const std::vector<std::string> lines = callLines(fileLines(cdrLog), call.number);
    EXPECT_EQ(wholeRecord(call), recordSteps(lines)) << joined(lines);
    // The SIP legs' own records: the inbound leg's headers and the routed
    // INVITE's (a redirected INVITE is built from it and logs none).
    for (const char* header : {"IN From Header= ", "IN To Header= ", "OUT From Header= ", "OUT To Header= "}) {
      EXPECT_EQ(1u, countLinesWith(lines, std::string("quorvel.cdr.voip - ") + header)) << header << joined(lines);
    }
  }

  // The operator's command-line tool reads the calls' count from the gateway.
  const ChildResult counted =
      runProgram(QUORVEL_OAM_CMD, {"-t", "30", setup.soapUrl(), "get-om", "quorvel.om.gw.CallEngine.numStartedCall"});
  EXPECT_EQ(0, counted.exitCode) << counted.output;
  const std::size_t contacting = counted.output.find("Contacting " + setup.soapUrl() + "\n");
  EXPECT_NE(std::string::npos, contacting) << counted.output;
  EXPECT_NE(std::string::npos, counted.output.find(" - " + std::to_string(std::size(s_sipCalls)) + "\n", contacting))
      << counted.output;

  EXPECT_EQ("", joined(problemLines(gateway, setup.redefinedNames())));
  gateway.writeInput("q");
  int status = -1000;
  EXPECT_TRUE(gateway.waitExit(status)) << gateway.output();
  EXPECT_EQ(0, status) << gateway.output();
  // Every call-leg machine went back to its pool.
  EXPECT_EQ("", joined(gateway.linesWith("did not put back"))) << gateway.output();
}

// A level change reaches every line of every logger at once: a call made
// while the records were turned down leaves the machines it used with no
// stale level, and the next call's record is whole again.
TEST(GatewaySipCall, RecordsAreWholeAgainAfterTheirLevelWasChanged) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  GatewaySetup setup;
  const std::string cdrLog = setup.folder().file("cdr.log");
  const std::vector<unsigned> calleePorts{freeLoopbackPort(), freeLoopbackPort()};
  routeAndRecord(setup, calleePorts, cdrLog);
  GatewayProcess gateway(setup.arguments(), setup.environment());
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();

  // Only the command's own answer tells that the level is set: every answer
  // holds "m-bExecSuccess".
  const auto setLevel = [&](const char* level) {
    const std::string answer = sendCommand(setup.soapUrl(), "set-log-level", {level, "quorvel.cdr"});
    EXPECT_NE(std::string::npos, answer.find("<m-strStatusText>Success</m-strStatusText>")) << answer;
  };
  setLevel("WARN_LOG_LEVEL");
  placeCall(s_sipCalls[0], calleePorts[0], setup, gateway);
  ASSERT_TRUE(activeCallsWhenIdle(setup) == "0") << gateway.output();
  EXPECT_EQ(std::vector<std::string>{}, recordSteps(fileLines(cdrLog)));
  setLevel("INFO_LOG_LEVEL");
  placeCall(s_sipCalls[1], calleePorts[1], setup, gateway);
  ASSERT_TRUE(gateway.waitForCount(" Call ended ", 1)) << gateway.output();
  const std::vector<std::string> lines = callLines(fileLines(cdrLog), s_sipCalls[1].number);
  EXPECT_EQ(wholeRecord(s_sipCalls[1]), recordSteps(lines)) << joined(lines);
  EXPECT_EQ(1u, countLinesWith(lines, "quorvel.cdr - SIP OUT")) << joined(lines);
  quitCleanly(gateway, setup);
}

}  // namespace
}  // namespace Quorvel::Testing
