/*
 * Tests the simulation as it is steered from outside: by a start script, through the control
 * socket and by commands another layer adds. Most cases run in a child process, since the
 * simulation is one per process and takes its clock, socket and script from the environment. The
 * child prints what it sees, and the parent searches that output for the expected lines.
 */
#include <cstdio>
#include <fstream>

#include "KtSimTestSupport.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"

using namespace qsim::kt;
using namespace qsim::kt::testing;
using Quorvel::Testing::runInChild;
using Quorvel::Testing::runProgram;
using Quorvel::Testing::TempDir;

namespace {

class ControlTest : public KtSimTest {};

// Runs the control program against this process's own socket and folds exit code and reply into
// one line, such as "exit=0 ok port=B error=0x471100BF". QUORVEL_SIM_CONTROL must be set, so this
// is for use inside the child only.
std::string simctl(const std::vector<std::string>& command) {
  std::vector<std::string> arguments{std::getenv("QUORVEL_SIM_CONTROL")};
  arguments.insert(arguments.end(), command.begin(), command.end());
  const auto reply = runProgram(QUORVEL_SIMCTL, arguments);
  return "exit=" + std::to_string(reply.exitCode) + " " + reply.output;
}

// The thread name is printed so that the parent can check that the engine's thread, and not the
// calling one, ran the callback.
void printLine(const BoardLine& line) {
  std::printf("line level=%d text=%s thread=%s\n", line.level, line.text.c_str(), line.thread.c_str());
}

// A test host on a real clock: its first allocation serves the control
// socket and runs the script; quorvel-simctl then drives it.
void hostDrivenBySimctl() {
  KTAPI_BOARD_OPEN_PARAMS open = openRecord();
  const KTAPI_HANDLE instance = openBoard(open);
  std::printf("opened=%d\n", instance != 0);
  // On a real clock the line comes in its own time, so the host waits for it. If it never comes,
  // the host stops here and the parent notices the missing text.
  if (!BoardLog::instance().waitFor(1)) return;
  printLine(BoardLog::instance().lines()[0]);

  // The script's outcome for port A, then the socket's for port B.
  std::printf("%s", simctl({"kt", "dhcp", "port=B", "error=0x471100BF"}).c_str());
  KTAPI_NET_DHCP_IP_HOST_ADD_PARAMS dhcp{};
  // Port 1 gets the script's 471100BE and port 2 the socket's 471100BF, so both sources are in
  // force at once.
  for (uint32_t port : {1u, 2u}) {
    KTApiNetDhcpIpHostAddDef(&dhcp);
    dhcp.port = port;
    std::snprintf(dhcp.hostName, sizeof dhcp.hostName, "host-kt");
    std::printf("dhcp%u=%08X\n", port, KTApiNetDhcpIpHostAdd(instance, &dhcp));
  }

  std::printf("%s", simctl({"kt", "fail", "KTApiBoardPoll", "code=0x47FF0002", "times=2"}).c_str());
  KTAPI_BOARD_POLL_PARAMS poll{};
  for (int i = 0; i < 3; ++i) std::printf("poll=%08X\n", KTApiBoardPoll(instance, &poll));

  std::printf("%s", simctl({"kt", "log", "level=4", "text=overheated"}).c_str());
  // waitFor is given the total number of lines, so 2 means the opening line plus this one, which
  // is then at index 1.
  if (!BoardLog::instance().waitFor(2)) return;
  printLine(BoardLog::instance().lines()[1]);
  std::printf("%s", simctl({"kt", "show"}).c_str());
}

// Each expected text ends in a line break or spans several lines, where order and completeness
// matter; the handle at the end is matched only by its first digits.
TEST_F(ControlTest, QuorvelSimctlDrivesARunningHost) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before the child starts.
  std::ofstream(dir.file("start.sim")) << "kt dhcp port=A error=0x471100BE\n";
  const auto child = runInChild(hostDrivenBySimctl, {{"QUORVEL_SIM_CLOCK", "real"},
                                                     {"QUORVEL_SIM_CONTROL", dir.file("control")},
                                                     {"QUORVEL_SIM_SCRIPT", dir.file("start.sim")}});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  const auto has = [&](const std::string& text) { return child.output.find(text) != std::string::npos; };
  EXPECT_TRUE(has("opened=1\n")) << child.output;
  EXPECT_TRUE(has("line level=2 text=board opened thread=qsim-engine\n")) << child.output;
  EXPECT_TRUE(has("exit=0 ok port=B error=0x471100BF\n")) << child.output;
  EXPECT_TRUE(has("dhcp1=471100BE\ndhcp2=471100BF\n")) << child.output;
  EXPECT_TRUE(has("exit=0 ok op=KTApiBoardPoll code=0x47FF0002\n")) << child.output;
  EXPECT_TRUE(has("poll=47FF0002\npoll=47FF0002\npoll=00000000\n")) << child.output;
  EXPECT_TRUE(has("line level=4 text=overheated thread=qsim-engine\n")) << child.output;
  // The listing comes after both DHCP calls, so a scripted outcome stays set once it has been
  // used.
  EXPECT_TRUE(has("dhcp port=A error=0x471100BE\ndhcp port=B error=0x471100BF\n")) << child.output;
  EXPECT_TRUE(has("board 0 instance=0x01")) << child.output;
}

TEST_F(ControlTest, ALayerLoadedAfterTheSimulationIsMadeAddsItsCommandsAtOnce) {
  // As the installation checker loads this library at its first use, when
  // another layer may have made the simulation already.
  auto& commands = qsim::Simulation::instance().commands();
  // Makes sure the simulation exists and lacks the command, or the success below would prove
  // nothing.
  ASSERT_FALSE(commands.execute("late hello").ok);
  qsim::Simulation::addLayerCommands([](qsim::Commands& c) {
    c.add("late hello", {}, 0, [](const qsim::Request&) { return qsim::Reply::success("hi"); });
  });
  EXPECT_EQ(commands.execute("late hello").text, "hi");
}

// Two allocations in a process whose simulation could not be served.
void allocateTwice() {
  // The second attempt shows that the failure lasts: a later allocation must not succeed as if the
  // simulation had been served.
  KTAPI_BOARD_ALLOC_PARAMS alloc{};
  KTApiBoardAllocDef(&alloc);
  for (int i = 0; i < 2; ++i) {
    KTAPI_HANDLE instance = 0;
    std::printf("alloc=%08X instance=%u\n", KTApiBoardAlloc(&instance, &alloc), instance);
  }
}

// Runs allocateTwice in a process with that environment: both allocations
// fail with the ERROR that names what failed.
void expectBothAllocationsFail(const Quorvel::Testing::Environment& environment, const std::string& error) {
  const auto child = runInChild(allocateTwice, environment);
  EXPECT_EQ(child.exitCode, 0) << child.output;
  // An empty error matches any message after the prefix, for callers that do not want to fix the
  // wording.
  EXPECT_NE(child.output.find("qsim ERROR KTApiBoardAlloc: " + error), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("alloc=47FF0002 instance=0\nalloc=47FF0002 instance=0\n"), std::string::npos)
      << child.output;
}

TEST_F(ControlTest, AnAllocationFailsWhenTheSocketCannotBeServed) {
  TempDir dir;
  // The directory "none" does not exist, so no socket can be made in it.
  expectBothAllocationsFail({{"QUORVEL_SIM_CONTROL", dir.file("none/control")}}, "");
}

TEST_F(ControlTest, AnAllocationFailsAtTheScriptLineThatFails) {
  TempDir dir;
  std::ofstream(dir.file("start.sim")) << "kt show\nkt fail KTApiNoSuchThing code=0x1\n";
  expectBothAllocationsFail(
      {{"QUORVEL_SIM_SCRIPT", dir.file("start.sim")}},
      dir.file("start.sim") + ":2: kt fail KTApiNoSuchThing code=0x1: err no operation KTApiNoSuchThing");
}

}  // namespace
