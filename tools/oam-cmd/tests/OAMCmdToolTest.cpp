// quorvel-oam-cmd run as an operator runs it, against an OAM manager served
// in this process, a port where nothing listens, a socket that never
// answers and a peer that answers one byte at a time.
#include <chrono>

#include <gtest/gtest.h>

#include <quorvel/Logger>

#include "GatewayProcess.h"
#include "OAMServiceSupport.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/LoopbackPort.h"

namespace Quorvel::Testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kActiveCalls = "quorvel.om.gw.CallEngine.numActiveCall";

ChildResult oamCmd(const std::vector<std::string>& arguments) { return runProgram(QUORVEL_OAM_CMD, arguments); }

// For calls that a service answers: the default 250 ms is too short for a
// child process on a loaded machine, and only the time-out tests need it.
ChildResult answeredOamCmd(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-t", "30"});
  return oamCmd(arguments);
}

std::string closedUrl() { return "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/"; }

TEST(OAMCmdTool, GetOmLogsTheUrlThenTheServiceTextAndExitsZero) {
  ServedManager served({{kActiveCalls, 3}});
  const ChildResult result = answeredOamCmd({served.url(), "get-om", kActiveCalls});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(0, result.exitCode) << result.output;
  const auto contacting = result.output.find("Contacting " + served.url());
  ASSERT_NE(std::string::npos, contacting) << result.output;
  EXPECT_NE(std::string::npos, result.output.find("3\n", contacting)) << result.output;
}

// The service answered, but did not do the command: a script must be able
// to tell that from a done command.
TEST(OAMCmdTool, ARefusedCommandLogsTheServiceTextAndExitsTwo) {
  ServedManager served;
  struct Case {
    std::vector<std::string> command;
    std::string text;
  };
  const Case cases[] = {
      {{"set-log-level", "x"}, "Invalid log level : x. Incorrect Usage"},
      {{"get-om"}, "usage: get-om om-name"},
      {{"no-such-command"}, "Command not supported. Supported commands :\nget-om\nset-param\n"},
      {{"get-om", "quorvel.om.no.such"}, "unknown OM quorvel.om.no.such"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{served.url()};
    arguments.insert(arguments.end(), c.command.begin(), c.command.end());
    const ChildResult result = answeredOamCmd(arguments);
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(2, result.exitCode) << c.command.front() << '\n' << result.output;
    EXPECT_NE(std::string::npos, result.output.find(c.text)) << result.output;
  }
}

// A service that answers with a SOAP fault refused the command too: its
// reason is printed.
TEST(OAMCmdTool, AServiceFaultLogsItsReasonAndExitsTwo) {
  ParameterHashMap* parameters = serviceParameters();
  parameters->setIntParameter("quorvel.oam.webServiceCommandTimeoutMs", 50);
  // Never started: no command is executed.
  OAMManagerWsJRunnable::OAMManagerPtr manager(new OAMManager("Stopped manager"));
  ServiceRun service(manager, parameters);
  ASSERT_TRUE(service.waitRunning());
  const ChildResult result = answeredOamCmd({service.url(), "reset-alarm-state"});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(2, result.exitCode) << result.output;
  EXPECT_NE(std::string::npos, result.output.find("The OAM manager did not execute the command")) << result.output;
  EXPECT_EQ(std::string::npos, result.output.find("cannot reach")) << result.output;
}

TEST(OAMCmdTool, SeveralArgumentsKeepTheirOrder) {
  ServedManager served;
  Logger("quorvel.cdr").setLogLevel(ERROR);
  const ChildResult result = answeredOamCmd({served.url(), "set-log-level", "WARN_LOG_LEVEL", "quorvel.cdr"});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(0, result.exitCode) << result.output;
  EXPECT_EQ(WARN, Logger("quorvel.cdr").getLogLevel());

  StandInRecorder recorder;
  EXPECT_EQ(0, answeredOamCmd({recorder.url(), "start-record", "7", "a b.vox", "x"}).exitCode);
  EXPECT_EQ(std::vector<std::string>{"start-record 7 a b.vox x"}, recorder.received());
}

TEST(OAMCmdTool, NoListenerFailsTheCallWithExitOne) {
  const std::string url = closedUrl();
  const ChildResult result = oamCmd({url, "get-om", kActiveCalls});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(1, result.exitCode);
  EXPECT_NE(std::string::npos, result.output.find("cannot reach " + url + ": Connection refused")) << result.output;
}

// A peer that never answers, and one that sends a byte every 200 ms for
// 30 s: the whole call gets 250 ms by default, the seconds of -t when
// given. The upper bound is far from the drip's end, which a call bounded
// per read would wait for.
TEST(OAMCmdTool, TheTimeOutBoundsTheWholeCall) {
  const unsigned port = freeLoopbackPort();
  ListeningSocket silent(static_cast<int>(port));
  ASSERT_TRUE(silent.listening());
  DrippingService dripping(30s);
  ASSERT_TRUE(dripping.listening());
  struct Case {
    std::string url;
    std::vector<std::string> options;
    std::chrono::milliseconds atLeast;
    std::string why;
  };
  const std::string silentUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
  const Case cases[] = {
      {silentUrl, {}, 250ms, "no answer within 250 ms"},
      {silentUrl, {"-t", "1"}, 1s, "no answer within 1 s"},
      {dripping.url(), {}, 250ms, "no answer within 250 ms"},
      {dripping.url(), {"-t", "1"}, 1s, "no answer within 1 s"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {c.url, "get-om", kActiveCalls});
    const auto start = std::chrono::steady_clock::now();
    const ChildResult result = oamCmd(arguments);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(1, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("cannot reach " + c.url + ": " + c.why)) << result.output;
    EXPECT_GE(took, c.atLeast) << c.url << ' ' << c.why;
    EXPECT_LT(took, 15s) << c.url << ' ' << c.why;
  }
}

TEST(OAMCmdTool, AStartWithoutCommandOrWithABadTimeOutOrUrlFailsWithTheUsage) {
  const std::string url = closedUrl();
  struct Case {
    std::vector<std::string> arguments;
    std::string why;   // the error line, when there is one
  };
  const Case cases[] = {
      {{url}, ""},
      {{}, ""},
      {{"-t", "2148", url, "get-om", kActiveCalls}, "timeout 2148 outside 1 to 2147 seconds"},
      {{"-t", "0", url, "get-om", kActiveCalls}, "timeout 0 outside 1 to 2147 seconds"},
      {{"-t", "x", url, "get-om"}, ""},
      // The port's low 16 bits are 40183: a service there must not be reached.
      {{"http://127.0.0.1:105719/", "stop-record", "7"},
       "the port of the service URL http://127.0.0.1:105719/ must be 1 to 65535, not \"105719\""},
      {{"http://127.0.0.1:/", "get-om", kActiveCalls},
       "the port of the service URL http://127.0.0.1:/ must be 1 to 65535, not \"\""},
      {{"http:///", "get-om", kActiveCalls}, "no host in the service URL http:///"},
  };
  for (const Case& c : cases) {
    const ChildResult result = oamCmd(c.arguments);
    ASSERT_TRUE(result.exited) << result.output;
    if (!c.why.empty()) EXPECT_NE(std::string::npos, result.output.find("ERROR - " + c.why)) << result.output;
    EXPECT_EQ(1, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("failed to initialize application")) << result.output;
    EXPECT_NE(std::string::npos,
              result.output.find("Usage : quorvel-oam-cmd [options] web-service-url cmd-name cmd-arg1 cmd-arg2 ..."))
        << result.output;
    EXPECT_NE(std::string::npos, result.output.find("timeout in seconds")) << result.output;
    EXPECT_EQ(std::string::npos, result.output.find("Contacting")) << result.output;
  }
  // The smallest and the largest time-outs are taken: the call is made and
  // fails on the closed port.
  for (const char* seconds : {"1", "2147"}) {
    const ChildResult taken = oamCmd({"-t", seconds, url, "get-om", kActiveCalls});
    EXPECT_EQ(1, taken.exitCode);
    EXPECT_NE(std::string::npos, taken.output.find("cannot reach " + url)) << taken.output;
  }
}

TEST(OAMCmdTool, HelpPrintsTheUsageAndExitsZero) {
  for (const char* option : {"-h", "--help"}) {
    const ChildResult result = oamCmd({option});
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos,
              result.output.find("Usage : quorvel-oam-cmd [options] web-service-url cmd-name cmd-arg1 cmd-arg2 ..."))
        << result.output;
    EXPECT_NE(std::string::npos, result.output.find("timeout in seconds")) << result.output;
    for (const char* text : {"FATAL", "ERROR", "Contacting", "Actual command line"}) {
      EXPECT_EQ(std::string::npos, result.output.find(text)) << text << '\n' << result.output;
    }
  }
}

}  // namespace
}  // namespace Quorvel::Testing
