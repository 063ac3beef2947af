/*
 * Tests that reports made after logging has shut down still come out. Shutdown affects the whole
 * process, so each scenario runs in a child process and is judged by its exit code and output.
 */
#include <cstdio>

#include <ace/Object_Manager.h>

#include <gtest/gtest.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Logger>

#include "quorvel-testing/ChildProcess.h"

using namespace Quorvel;
using Quorvel::Testing::runInChild;

namespace {

// Makes its logger only when called, so creating one late is tested too. The WARN must come out
// and the DEBUG must not.
void lateReport(void*, void*) {
  Logger late("quorvel.test.late");
  QUORVEL_WARN(late, "late report");
  QUORVEL_DEBUG(late, "late detail");
}

}  // namespace

// Objects cleaned up by the ACE object manager at exit run after logging
// has been shut down: their reports must reach standard error, not crash.
TEST(LoggingLifetime, ReportsAfterShutdownFallBackToStandardError) {
  const auto result = runInChild([] {
    Logger("quorvel.infra.Logger").setLogLevel(TRACE);
    new AceCleanupLogger("quorvel.test.exitLogger");
    // Its address identifies the registration; being static, it still exists when the hook runs
    // after the lambda has returned.
    static int key;
    ACE_Object_Manager::at_exit(&key, &lateReport, nullptr, "late report");
  });
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("WARN quorvel.test.late - late report"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("late detail"), std::string::npos) << result.output;
}

TEST(LoggingLifetime, ExplicitShutdownStopsAppendersAndKeepsReports) {
  const auto result = runInChild([] {
    Logger logger("quorvel.test.shutdown");
    QUORVEL_WARN(logger, "before");
    Logger::shutdownLogging();
    // Printed because the parent cannot read the child's variables, only its output.
    std::printf("available=%d\n", Logger::loggingAvailable() ? 1 : 0);
    QUORVEL_ERROR(logger, "after");
  });
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("before"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("available=0"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("ERROR quorvel.test.shutdown - after"), std::string::npos) << result.output;
}
