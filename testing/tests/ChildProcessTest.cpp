#include "quorvel-testing/ChildProcess.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "quorvel-testing/TempDir.h"

using Quorvel::Testing::runInChild;

TEST(ChildProcess, ChildEnvironmentReplacesTheParents) {
  // The child runs this test again from its start: only the parent sets it.
  if (!Quorvel::Testing::inChildProcess()) setenv("QUORVEL_CHILD_PROBE", "parent", 1);
  const auto result = runInChild([] { std::printf("probe=%s\n", std::getenv("QUORVEL_CHILD_PROBE")); },
                                 {{"QUORVEL_CHILD_PROBE", "child"}});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.output.find("probe=child"), std::string::npos) << result.output;
}

TEST(ChildProcess, ReportsTheExitCode) {
  EXPECT_EQ(runInChild([] { std::exit(3); }).exitCode, 3);
}

TEST(ChildProcess, ReportsTheEndingSignal) {
  const auto result = runInChild([] { std::raise(SIGTERM); });
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.signal, SIGTERM);
}

// The child works in the parent's folders, which reach it through the
// environment it is started with, not through the parent's own.
TEST(ChildProcess, TheChildSharesTheParentsFolders) {
  Quorvel::Testing::TempDir dir;
  const auto result = runInChild([&] { std::printf("dir=%s\n", dir.path().c_str()); });
  EXPECT_NE(result.output.find("dir=" + dir.path() + "\n"), std::string::npos) << result.output;
  EXPECT_EQ(std::getenv("QUORVEL_TEST_DIR_0"), nullptr);
}

TEST(ChildProcess, ASecondChildInOneTestIsRefused) {
  runInChild([] {});
  EXPECT_THROW(runInChild([] {}), std::logic_error);
}

TEST(ChildProcess, RunsAnotherProgram) {
  const auto result = Quorvel::Testing::runProgram("/bin/sh", {"-c", "echo \"$0 $PROBE\"; exit 4", "one"},
                                                   {{"PROBE", "two"}});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.output, "one two\n");
}

// A child that hangs fails its test with what it printed, before ctest's
// limit ends the whole program.
TEST(ChildProcess, AChildStillRunningAtTheBoundIsKilledWithWhatItPrinted) {
  const auto result = Quorvel::Testing::runProgram("/bin/sh", {"-c", "echo started; exec sleep 600"}, {},
                                                   std::chrono::seconds(3));
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.output.rfind("started\n", 0), 0u) << result.output;
}

// A program started while another one runs holds none of that one's output
// pipe: a long-lived program (sipp) started beside a short one (simctl) kept
// the short one's run waiting until the long one ended.
TEST(ChildProcess, AProgramStartedMeanwhileHoldsNoPipeOfAnotherRun) {
  Quorvel::Testing::TempDir dir;
  const std::string started = dir.file("started"), stop = dir.file("stop");
  ASSERT_EQ(0, mkfifo(started.c_str(), 0600));
  ASSERT_EQ(0, mkfifo(stop.c_str(), 0600));
  // The first run waits in its child, its pipe open, until told to stop;
  // the child first tells which pipe its output goes to.
  auto first = std::async(std::launch::async, [&] {
    return Quorvel::Testing::runProgram(
        "/bin/sh", {"-c", "pipe=$(readlink /proc/$$/fd/1); echo \"$pipe\" > \"$0\"; read line < \"$1\"", started, stop});
  });
  std::string pipe;
  std::getline(std::ifstream(started), pipe);
  // Every descriptor of the second child above standard error, with what it is.
  const auto second = Quorvel::Testing::runProgram(
      "/bin/sh", {"-c", "for fd in /proc/$$/fd/*; do [ \"${fd##*/}\" -gt 2 ] && readlink \"$fd\"; done; true"});
  std::ofstream(stop) << "stop\n";
  EXPECT_EQ(0, first.get().exitCode);
  ASSERT_EQ(0u, pipe.rfind("pipe:[", 0)) << pipe;
  EXPECT_EQ(std::string::npos, second.output.find(pipe)) << second.output;
}
