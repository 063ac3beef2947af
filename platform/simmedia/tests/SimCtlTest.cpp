/*
 * Runs the control program as a separate process against a server in this one, and checks its
 * output and exit code: 0 when every reply is ok, 1 when one is err, 2 when no answer can be had.
 * Commands are given either as arguments or as lines on standard input. The last case replaces the
 * server with a socket that stays silent, then with no socket at all.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Commands.h"
#include "simmedia/ControlServer.h"
#include "simmedia/PlatformCommands.h"

using namespace qsim;
using Quorvel::Testing::runProgram;

namespace {

class SimCtl : public qsim::testing::SimTest {
protected:
  void SetUp() override {
    SimTest::SetUp();
    addPlatformCommands(commands, *bus, clock, journal);
    // Started last, once the commands it serves have been added.
    server = std::make_unique<ControlServer>(path, commands, journal);
  }
  // Ends the server while the commands, the bus and the journal it works with still exist.
  void TearDown() override { server.reset(); }

  Quorvel::Testing::TempDir dir;
  Commands commands;
  std::string path = dir.file("control");
  std::unique_ptr<ControlServer> server;
};

}  // namespace

TEST_F(SimCtl, ExitsZeroOnOkAndOneOnErr) {
  ASSERT_EQ(bus->claim(3, 1), Claim::Granted);
  // The words are passed as separate arguments and reach the server as one line, "show routes".
  auto result = runProgram(QUORVEL_SIMCTL, {path, "show", "routes"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "ok routes=1 3:" + std::to_string(getpid()) + "/1>-\n");

  result = runProgram(QUORVEL_SIMCTL, {path, "show", "everything"});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_EQ(result.output, "err unknown command: show everything\n");
}

TEST_F(SimCtl, RunsAScriptFromStandardInputAndPrintsTheCarriedLines) {
  bus->listen(9, 4);
  // After -c the shell takes the next arguments as $0 and $1, so the program and the socket path
  // need no quoting inside the script.
  const auto result = runProgram("/bin/sh", {"-c", "printf '# routes\\nshow routes\\n\\njournal 1 fn=listen\\n' | \"$0\" \"$1\"",
                                             QUORVEL_SIMCTL, path});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // Two replies for four lines: the comment and the blank line are not answered.
  EXPECT_EQ(result.output.rfind("ok routes=1 4:->9\nok lines=1\n", 0), 0u) << result.output;
  EXPECT_NE(result.output.find(" listen device=9 slot=4\n"), std::string::npos) << result.output;

  // A pipeline's exit status is that of its last command, so the shell passes on the control
  // program's own code.
  const auto failing = runProgram("/bin/sh", {"-c", "printf 'show nothing\\nshow routes\\n' | \"$0\" \"$1\"",
                                              QUORVEL_SIMCTL, path});
  EXPECT_EQ(failing.exitCode, 1) << "an err anywhere: " << failing.output;
  EXPECT_NE(failing.output.find("ok routes=1"), std::string::npos) << "the lines after it still run";
}

TEST(SimCtlTimeOut, ExitsTwoWhenNobodyAnswers) {
  Quorvel::Testing::TempDir dir;
  const std::string path = dir.file("silent");
  // A socket that takes connections (the backlog) and never answers.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  // The short timeout keeps the test quick; the connection itself succeeds, and only the answer is
  // missing.
  const auto result = runProgram(QUORVEL_SIMCTL, {path, "show", "routes"}, {{"QUORVEL_SIMCTL_TIMEOUT_MS", "200"}});
  EXPECT_EQ(result.exitCode, 2) << result.output;
  EXPECT_NE(result.output.find("no answer to: show routes"), std::string::npos) << result.output;
  close(fd);

  const auto absent = runProgram(QUORVEL_SIMCTL, {dir.file("absent"), "show", "routes"});
  EXPECT_EQ(absent.exitCode, 2) << absent.output;
}
