/*
 * Makes a child process crash and judges the result by the signal that ended it, its log output
 * and the report file it left. The parent survives to do the checking, so crashes and the settings
 * for them belong inside the function given to runInChild. One test changes the settings in the
 * test process itself, and the fixture puts the defaults back after every test.
 */
#include <quorvel/Assertion>
#include <quorvel/CrashHandling>
#include <quorvel/Win32CrashHandler>
#include <quorvel/Win32ExceptionFilter>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"

using namespace Quorvel;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::readFile;
using Quorvel::Testing::runInChild;
using Quorvel::Testing::TempDir;

// Out of line and hidden from the null-pointer sanitizer, so that the
// hardware faults and the function is on the reported stack.
extern "C" __attribute__((noinline, no_sanitize("undefined"))) void crashByNullDereference() {
  // Both volatiles matter: the pointer must be read again at run time and the write must take
  // place, so the compiler can neither foresee the null nor drop the store.
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

namespace {

// Leaves abortOnAssert at its default, so tests that need it set it themselves.
CrashHandlingSettings writeReportsTo(const std::string& path) {
  CrashHandlingSettings settings;
  settings.writeOnCrash = true;
  settings.path = path;
  return settings;
}

unsigned modeOf(const std::string& path) {
  struct stat info {};
  // A missing file gives 0, so comparing with 0600 also proves that the file exists.
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

bool fileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  // The search goes on one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class CrashHandling : public ::testing::Test {
protected:
  // The exception filter is global to the process and would otherwise stay in place for the tests
  // that follow.
  void TearDown() override { configureDefaultCrashHandling(); }

  // Must be declared before m_strReport, whose initializer asks it for a path.
  TempDir m_dir;
  const std::string m_strReport = m_dir.file("crash.dmp");
};

}  // namespace

TEST_F(CrashHandling, NullDereferenceWritesAPrivateReportAndEndsTheProcess) {
  // Only the parent prepares the old report, so the child cannot put it back. Its different text
  // and its mode 0644 show later whether the crash really replaced it.
  if (!Quorvel::Testing::inChildProcess()) {
    std::FILE* old = std::fopen(m_strReport.c_str(), "w");
    std::fputs("an older report", old);
    std::fclose(old);
    chmod(m_strReport.c_str(), 0644);
  }
  const auto result = runInChild([&] {
    ASSERT_TRUE(configureCrashHandling(writeReportsTo(m_strReport)));
    crashByNullDereference();
  });
  EXPECT_EQ(result.signal, SIGSEGV);
  EXPECT_EQ(modeOf(m_strReport), 0600u);
  const std::string report = readFile(m_strReport);
  EXPECT_THAT(report, ContainsRegex("^Crash report of process [0-9]+, thread [0-9]+\n"
                                    "SIGSEGV \\(segmentation fault\\), address not mapped, at address 0x0\n"));
  // Frame #0 has to be the faulting function itself, without frames of the crash handling above
  // it.
  EXPECT_THAT(report, ContainsRegex("--- Call Stack ---\n#0 0x[0-9a-f]+ crashByNullDereference\\+"));
  // The same fault, registers and stack are logged at FATAL.
  EXPECT_THAT(result.output, HasSubstr("SIGSEGV (segmentation fault), address not mapped, at address 0x0\n"
                                       "--- Registers ---\nRAX="));
  EXPECT_THAT(result.output, ContainsRegex("--- Call Stack ---\n#0 0x[0-9a-f]+ crashByNullDereference\\+"));
  EXPECT_THAT(result.output, HasSubstr("Writing crash minidump in file " + m_strReport));
  EXPECT_THAT(result.output, HasSubstr("Crash minidump write status : success"));
  EXPECT_THAT(result.output, Not(HasSubstr("several Crash MiniDumps")));
}

namespace {

int handleThreeCrashes(CrashContext* context) {
  // Three reports from one crash stand for three crashes: the first goes to the configured path,
  // the next two to the names ending in .1 and .2. The message about several dumps comes from the
  // second report on, hence 2 times for 3 files.
  for (int i = 0; i < 3; ++i) Win32ExceptionFilter::minidump(context);
  return 0;
}

}  // namespace

TEST_F(CrashHandling, LaterCrashesOfTheProcessGoToNumberedFiles) {
  const auto result = runInChild([&] {
    ASSERT_TRUE(configureCrashHandling(writeReportsTo(m_strReport)));
    ASSERT_TRUE(Win32CrashHandler::setGlobalExceptionFilter(handleThreeCrashes));
    crashByNullDereference();
  });
  EXPECT_EQ(result.signal, SIGSEGV);
  for (const std::string& file : {m_strReport, m_strReport + ".1", m_strReport + ".2"}) {
    EXPECT_EQ(modeOf(file), 0600u) << file;
    EXPECT_THAT(readFile(file), HasSubstr("crashByNullDereference")) << file;
  }
  EXPECT_FALSE(fileExists(m_strReport + ".3"));
  EXPECT_EQ(count(result.output, "This process has produced several Crash MiniDumps"), 2);
  EXPECT_EQ(count(result.output, "Crash minidump write status : success"), 3);
  EXPECT_THAT(result.output, HasSubstr("Writing crash minidump in file " + m_strReport + ".2"));
}

TEST_F(CrashHandling, AnUnwritableReportIsLoggedAndTheProcessStillEnds) {
  // The folder "missing" is not created, so opening the report fails. The call stack must still
  // reach the log, and the signal must stay the same.
  const std::string report = m_dir.file("missing/crash.dmp");
  const auto result = runInChild([&] {
    ASSERT_TRUE(configureCrashHandling(writeReportsTo(report)));
    crashByNullDereference();
  });
  EXPECT_EQ(result.signal, SIGSEGV);
  EXPECT_THAT(result.output, HasSubstr("Crash minidump write status : failure : No such file or directory"));
  EXPECT_THAT(result.output, HasSubstr("--- Call Stack ---"));
}

TEST_F(CrashHandling, TheDefaultsRemoveTheFilter) {
  const auto result = runInChild([&] {
    ASSERT_TRUE(configureCrashHandling(writeReportsTo(m_strReport)));
    ASSERT_TRUE(configureDefaultCrashHandling());
    ASSERT_EQ(Win32CrashHandler::getGlobalExceptionFilter(), nullptr);
    crashByNullDereference();
  });
  // Whoever handled the fault before (the system, or a sanitizer) does again.
  EXPECT_FALSE(result.exited && result.exitCode == 0);
  EXPECT_FALSE(fileExists(m_strReport));
  EXPECT_THAT(result.output, Not(HasSubstr("Writing crash minidump")));
}

TEST_F(CrashHandling, AbortOnAssertIsWarnedAboutWhateverTheCrashSetting) {
  LogCapture capture("quorvel.infra.crash");
  const std::string warning =
      "quorvel.infra.abortOnAssert=true. The application will abort on a failed assertion. Is this what you want?";
  // All four combinations are tried because the two settings must act independently: the warning
  // follows abortOnAssert alone, the filter writeOnCrash alone. The trace shows them in that
  // order, so "10" means abort without a report.
  for (const bool abortOnAssert : {false, true}) {
    for (const bool writeOnCrash : {false, true}) {
      SCOPED_TRACE(std::to_string(abortOnAssert) + std::to_string(writeOnCrash));
      // Drops the lines of the previous combination, so that exactly one warning or none is
      // expected each time.
      capture.clear();
      CrashHandlingSettings settings = writeReportsTo(m_strReport);
      settings.abortOnAssert = abortOnAssert;
      settings.writeOnCrash = writeOnCrash;
      EXPECT_TRUE(configureCrashHandling(settings));
      EXPECT_EQ(capture.messages(WARN), abortOnAssert ? std::vector<std::string>{warning} : std::vector<std::string>{});
      EXPECT_EQ(Win32CrashHandler::getGlobalExceptionFilter(),
                writeOnCrash ? &Win32ExceptionFilter::minidump : nullptr);
    }
  }
}

TEST_F(CrashHandling, AnAbortingAssertionEndsThroughTheCrashHandling) {
  const auto result = runInChild([&] {
    ASSERT_TRUE(configureCrashHandling(writeReportsTo(m_strReport)));
    Assertion::setAbortOnAssert(true);
    QUORVEL_ASSERT(1 + 1 == 3);
  });
  EXPECT_EQ(result.signal, SIGSEGV);
  EXPECT_THAT(result.output, HasSubstr("Assertion failed (1 + 1 == 3)"));
  const std::string report = readFile(m_strReport);
  // The signal is sent by a process here and not caused by a memory access, so the report names
  // the sender where the null dereference had an address.
  EXPECT_THAT(report, ContainsRegex("SIGSEGV \\(segmentation fault\\), sent by process [0-9]+\n"));
  // The stack prints symbol names as the linker knows them. This one is Quorvel::abort(), while
  // crashByNullDereference appears plainly because it is extern "C".
  EXPECT_THAT(report, HasSubstr("_ZN7Quorvel5abortEv+"));
}
