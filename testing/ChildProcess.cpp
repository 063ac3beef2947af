#include "quorvel-testing/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quorvel-testing/TempDir.h"

extern char** environ;

namespace Quorvel::Testing {
namespace {

const char* const kChildVariable = "QUORVEL_TEST_CHILD";

std::string currentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) throw std::logic_error("runInChild must be called from a test");
  return std::string(info->test_suite_name()) + "." + info->name();
}

std::string selfExecutable() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("cannot find the test program");
  return std::string(path, static_cast<size_t>(n));
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// Reads the child's output until it closes it or the deadline passes.
void readUntil(int readFd, std::chrono::steady_clock::time_point deadline, std::string& output) {
  char buffer[4096];
  for (;;) {
    pollfd wanted{readFd, POLLIN, 0};
    const int ready = poll(&wanted, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = read(readFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    output.append(buffer, static_cast<size_t>(n));
  }
}

// The child's status once it ended; it is killed when the deadline passes
// first.
int reap(pid_t pid, std::chrono::steady_clock::time_point deadline, bool& killed) {
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return status;
    if (ended == 0 && millisecondsUntil(deadline) == 0 && !killed) {
      killed = true;
      kill(pid, SIGKILL);
    }
    // Only the exit is waited for here: its output has been read.
    if (ended == 0) usleep(killed ? 1000 : 10000);
  }
}

ChildResult collect(int readFd, pid_t pid, std::chrono::milliseconds bound) {
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  readUntil(readFd, deadline, result.output);
  close(readFd);
  const int status = reap(pid, deadline, result.timedOut);
  if (result.timedOut) {
    result.output += "\n[killed: still running after " + std::to_string(bound.count()) + " ms]\n";
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

bool inChildProcess() {
  const char* marker = std::getenv(kChildVariable);
  return marker != nullptr && marker == currentTestName();
}

ChildResult runInChild(const std::function<void()>& body, const Environment& environment,
                       std::chrono::milliseconds bound) {
  if (inChildProcess()) {
    body();
    std::fflush(nullptr);
    std::exit(0);
  }
  const std::string test = currentTestName();
  // The child re-runs the test up to its first runInChild: a second call in
  // one test would run the first body again and test nothing new.
  static std::string s_strLastTest;
  if (test == s_strLastTest) throw std::logic_error("runInChild called twice in " + test + ": make one test per case");
  s_strLastTest = test;
  Environment childEnvironment = environment;
  childEnvironment[kChildVariable] = test;
  return runProgram(selfExecutable(), {"--gtest_filter=" + test}, childEnvironment, bound);
}

std::vector<std::string> environmentWith(const Environment& environment) {
  Environment added = TempDir::liveFolders();
  for (const auto& [name, value] : environment) added[name] = value;
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (added.count(entry.substr(0, entry.find('='))) == 0) entries.push_back(entry);
  }
  for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
  return entries;
}

ChildResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const Environment& environment, std::chrono::milliseconds bound) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls until exec.
  std::vector<std::string> envStrings = environmentWith(environment);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // Close-on-exec: a program another thread starts meanwhile must not hold
  // this one's output open, or its end would wait for that program's.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  return collect(fds[0], pid, bound);
}

}  // namespace Quorvel::Testing
