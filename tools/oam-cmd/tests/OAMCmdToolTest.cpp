// quorvel-oam-cmd run as an operator runs it, against an OAM manager served
// in this process, a port where nothing listens and a socket that never
// answers.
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
      {{"no-such-command"}, "Command not supported. Supported commands :"},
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
  const ChildResult result = oamCmd({closedUrl(), "get-om", kActiveCalls});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(1, result.exitCode);
  EXPECT_NE(std::string::npos, result.output.find("SoapOAM__executeCommand failed")) << result.output;
}

// A peer that never answers: 250 ms by default, the seconds of -t when
// given. Only the lower bounds are checked; a loaded machine may take
// longer.
TEST(OAMCmdTool, ASilentServiceIsWaitedForItsTimeOut) {
  const unsigned port = freeLoopbackPort();
  ListeningSocket silent(static_cast<int>(port));
  ASSERT_TRUE(silent.listening());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  struct Case {
    std::vector<std::string> arguments;
    std::chrono::milliseconds atLeast;
  };
  const Case cases[] = {
      {{url, "get-om", kActiveCalls}, 250ms},
      {{"-t", "1", url, "get-om", kActiveCalls}, 1s},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const ChildResult result = oamCmd(c.arguments);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(1, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("SoapOAM__executeCommand failed")) << result.output;
    EXPECT_GE(took, c.atLeast) << c.arguments.front();
  }
}

TEST(OAMCmdTool, AStartWithoutCommandOrWithATooLongTimeOutFailsWithTheUsage) {
  const std::string url = closedUrl();
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {url}, {}, {"-t", "2148", url, "get-om", kActiveCalls}, {"-t", "x", url, "get-om"}}) {
    const ChildResult result = oamCmd(arguments);
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(1, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("failed to initialize application")) << result.output;
    EXPECT_NE(std::string::npos,
              result.output.find("Usage : quorvel-oam-cmd [options] web-service-url cmd-name cmd-arg1 cmd-arg2 ..."))
        << result.output;
    EXPECT_NE(std::string::npos, result.output.find("timeout in seconds")) << result.output;
    EXPECT_EQ(std::string::npos, result.output.find("Contacting")) << result.output;
  }
  // The largest time-out is taken: the call is made and fails on the closed port.
  const ChildResult largest = oamCmd({"-t", "2147", url, "get-om", kActiveCalls});
  EXPECT_EQ(1, largest.exitCode);
  EXPECT_NE(std::string::npos, largest.output.find("SoapOAM__executeCommand failed")) << largest.output;
}

}  // namespace
}  // namespace Quorvel::Testing
