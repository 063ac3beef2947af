#include "quorvel-testing/ChildProcess.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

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
