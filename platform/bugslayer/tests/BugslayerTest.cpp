/*
 * Exercises the crash handler, the crash report and the core snapshot mostly in child processes,
 * because a handled fault still ends the process it happens in. The child installs a filter that
 * prints or writes what the crash functions produce, then calls one of the fault functions. The
 * parent checks the signal that ended the child, its captured output and the files left behind.
 * The test for handing back handlers raises no fault, so it runs in the test process and must
 * restore the signal actions it replaced.
 */
#include "bugslayer/BugslayerUtil.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using Quorvel::Testing::runInChild;
using Quorvel::Testing::TempDir;

// The faults, kept out of line and away from the sanitizers, so that the
// hardware raises them and their names are on the stack.
extern "C" {

__attribute__((noinline, no_sanitize("undefined"))) void storeThroughNull() {
  // Both the pointer and its target are volatile, so the compiler can neither assume the null
  // value nor drop the store.
  volatile int* volatile pointer = nullptr;
  *pointer = 42;
}

__attribute__((noinline, no_sanitize("undefined"))) void divideByZero() {
  // A volatile divisor keeps the division from being worked out or removed at compile time.
  volatile int zero = 0;
  volatile int result = 42 / zero;
  (void)result;
}

__attribute__((noinline)) void executeIllegalInstruction() { __builtin_trap(); }

__attribute__((noinline)) void readBeyondMappedFile() {
  char name[] = "/tmp/quorvel-sigbus-XXXXXX";
  const int fd = mkstemp(name);
  // The name goes at once, while the open descriptor keeps the file alive, so nothing stays in
  // /tmp when the fault ends the process.
  unlink(name);
  // An empty file mapped for one page: reading the page is a bus error.
  auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  (void)page[0];
}

__attribute__((noinline)) void raiseSegv() {
  if (raise(SIGSEGV) != 0) std::abort();   // not a tail call: stays on the stack
}

}  // extern "C"

namespace {

// Prints what the crash texts say, for the parent to check.
int printingFilter(CrashContext* context) {
  std::printf("reason: %s\n", GetFaultReason(context));
  std::printf("registers: %s\n", GetRegisterString(context));
  for (const char* line = GetFirstStackTraceString(context); line != nullptr;
       line = GetNextStackTraceString(context)) {
    std::printf("frame: %s\n", line);
  }
  // The default signal action ends the process without flushing stdio, so text still in the buffer
  // would be lost.
  std::fflush(stdout);
  return 0;
}

}  // namespace

// One way to fault: the function to call, its name as it must appear in a stack frame, the signal
// that must end the child, and the expected reason line.
struct FaultCase {
  void (*fault)();
  const char* function;
  int signal;
  const char* reason;   // a regular expression
};

class FaultSignal : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultSignal, IsDescribedThenEndsTheProcess) {
  const FaultCase& c = GetParam();
  const auto result = runInChild([&] {
    ASSERT_NE(SetCrashHandlerFilter(printingFilter), 0);
    c.fault();
  });
  // The filter returns normally, but the child must still die of the original signal and not exit.
  EXPECT_FALSE(result.exited) << result.output;
  EXPECT_EQ(result.signal, c.signal);
  EXPECT_THAT(result.output, ContainsRegex(c.reason));
  EXPECT_THAT(result.output, ContainsRegex("registers: RAX=0x[0-9a-f]{16} RBX="));
  EXPECT_THAT(result.output, ContainsRegex("frame: #0 0x[0-9a-f]{16} "));
  // The frame number is left open because the function need not be innermost: for raiseSegv the C
  // library's raise lies above it. The module is the test program's file name with its folders
  // removed.
  EXPECT_THAT(result.output, ContainsRegex(std::string("frame: #[0-9]+ 0x[0-9a-f]+ ") + c.function +
                                           "\\+0x[0-9a-f]+ \\(bugslayer-tests\\+0x[0-9a-f]+\\)\n"));
}

INSTANTIATE_TEST_SUITE_P(
    CrashHandler, FaultSignal,
    ::testing::Values(
        FaultCase{storeThroughNull, "storeThroughNull", SIGSEGV,
                  "reason: SIGSEGV \\(segmentation fault\\), address not mapped, at address 0x0\n"},
        FaultCase{divideByZero, "divideByZero", SIGFPE,
                  "reason: SIGFPE \\(arithmetic exception\\), integer divide by zero, at address 0x[0-9a-f]+\n"},
        FaultCase{executeIllegalInstruction, "executeIllegalInstruction", SIGILL,
                  "reason: SIGILL \\(illegal instruction\\), illegal operand, at address 0x[0-9a-f]+\n"},
        FaultCase{readBeyondMappedFile, "readBeyondMappedFile", SIGBUS,
                  "reason: SIGBUS \\(bus error\\), address beyond the object, at address 0x[0-9a-f]+\n"},
        FaultCase{raiseSegv, "raiseSegv", SIGSEGV,
                  "reason: SIGSEGV \\(segmentation fault\\), sent by process [0-9]+\n"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.function); });

// Puts its own handler on two of the four signals, installs and removes the filter, and expects
// that handler back on both.
TEST(CrashHandler, RemovingTheFilterGivesBackThePreviousHandlers) {
  struct sigaction mine {};
  mine.sa_handler = [](int) {};
  sigemptyset(&mine.sa_mask);
  struct sigaction saved[2];
  sigaction(SIGBUS, &mine, &saved[0]);
  sigaction(SIGILL, &mine, &saved[1]);

  ASSERT_NE(SetCrashHandlerFilter(printingFilter), 0);
  // The second call may only swap the filter. If it saved the current handlers again, it would
  // record the crash handler as the previous one, and removal would then restore that.
  ASSERT_NE(SetCrashHandlerFilter(printingFilter), 0);   // again: still one installation
  struct sigaction during {};
  sigaction(SIGBUS, nullptr, &during);
  EXPECT_NE(during.sa_handler, mine.sa_handler);
  ASSERT_NE(SetCrashHandlerFilter(nullptr), 0);

  struct sigaction after {};
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
  sigaction(SIGILL, nullptr, &after);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
  // Put the original actions back, so later tests in this process don't run with the empty
  // handler.
  sigaction(SIGBUS, &saved[0], nullptr);
  sigaction(SIGILL, &saved[1], nullptr);
}

namespace {

// The filter is a plain function pointer and can't capture anything, so the paths reach it through
// these globals.
std::string s_strReportPath;
std::string s_strMissingFolderPath;

int reportingFilter(CrashContext* context) {
  std::printf("status: %d\n", CreateCurrentProcessCrashDumpA(s_strReportPath.c_str(), gettid(), context));
  // Here the unlink fails with ENOENT, which is accepted as "no old file"; the open then fails
  // with ENOENT too, and that is the status returned.
  std::printf("missing folder status: %d\n",
              CreateCurrentProcessCrashDumpA(s_strMissingFolderPath.c_str(), gettid(), context));
  std::fflush(stdout);
  return 0;
}

}  // namespace

TEST(CrashReport, ReplacesWhatIsAtThePathWithAPrivateFile) {
  TempDir dir;
  const std::string victim = dir.file("victim");
  s_strReportPath = dir.file("crash.dmp");
  s_strMissingFolderPath = dir.file("missing/crash.dmp");
  // Only the parent prepares the files; the guard skips this when the test body runs in the child.
  if (!Quorvel::Testing::inChildProcess()) {
    std::FILE* f = std::fopen(victim.c_str(), "w");
    std::fputs("keep me", f);
    std::fclose(f);
    // The report path starts as a link to the victim file. Writing through the link would destroy
    // the victim's text, which is checked below.
    ASSERT_EQ(symlink(victim.c_str(), s_strReportPath.c_str()), 0);
  }

  const auto result = runInChild([] {
    ASSERT_NE(SetCrashHandlerFilter(reportingFilter), 0);
    storeThroughNull();
  });
  EXPECT_EQ(result.signal, SIGSEGV);
  EXPECT_THAT(result.output, HasSubstr("status: 0\n"));
  EXPECT_THAT(result.output, HasSubstr("missing folder status: " + std::to_string(ENOENT) + "\n"));

  EXPECT_EQ(Quorvel::Testing::readFile(victim), "keep me");
  struct stat info {};
  // lstat looks at the path itself; stat would follow a link that was still there and report its
  // target as a regular file.
  ASSERT_EQ(lstat(s_strReportPath.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string report = Quorvel::Testing::readFile(s_strReportPath);
  EXPECT_THAT(report, ContainsRegex("^Crash report of process [0-9]+, thread [0-9]+\n"
                                    "SIGSEGV \\(segmentation fault\\), address not mapped, at address 0x0\n"
                                    "--- Registers ---\nRAX="));
  // The unwinding starts from the interrupted registers, so frame 0 must be the faulting function
  // and not the signal handler.
  EXPECT_THAT(report, ContainsRegex("\n--- Call Stack ---\n#0 0x[0-9a-f]+ storeThroughNull\\+"));
  EXPECT_THAT(report, ContainsRegex("\n--- Memory Map ---\n[0-9a-f]+-[0-9a-f]+ [-r][-w][-x]"));
}

TEST(CoreSnapshot, GcoreWritesAPrivateCoreFileOfTheProcess) {
  if (std::system("command -v gcore >/dev/null 2>&1") != 0) GTEST_SKIP() << "gcore (gdb) is not installed";
  TempDir dir;
  const std::string file = dir.file("helper.core");
  const auto result = runInChild([&] {
    // On success execl does not return, and the helper's exit code becomes the child's. Reaching
    // the next line means it could not be started, and 127 then fails the exit code check.
    execl(CORE_SNAPSHOT_HELPER, CORE_SNAPSHOT_HELPER, file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  });
  ASSERT_TRUE(result.exited);
  ASSERT_EQ(result.exitCode, 0) << result.output;

  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string core = Quorvel::Testing::readFile(file);
  // The size is checked first, because the header is read straight from the file's bytes.
  ASSERT_GE(core.size(), sizeof(Elf64_Ehdr));
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(core.data());
  EXPECT_EQ(std::memcmp(header->e_ident, ELFMAG, SELFMAG), 0);
  EXPECT_EQ(header->e_type, ET_CORE);
  // gcore's own folder is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}
