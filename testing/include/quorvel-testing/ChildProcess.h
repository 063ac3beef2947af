// Runs code in a child process and collects what it printed and how it
// ended: for behaviour that ends or outlives a process (exit clean-up, leak
// reports, exit timers, signals, crashes).
//
// The child is a fresh run of the same test program restricted to the
// current test (a plain fork would inherit libraries' worker threads only
// as dead handles, and exit would wait for them forever). In the child the
// test runs from its start up to runInChild, which runs the body and then
// exits with exit(0), so static destructors and exit handlers run as in a
// real program. Use it once per test.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Quorvel::Testing {

struct ChildResult {
  bool exited = false;     // ended through exit(); then exitCode is valid
  int exitCode = -1;
  int signal = 0;          // the signal that ended it, when not exited
  bool timedOut = false;   // killed (SIGKILL) when the bound ran out
  std::string output;      // standard output and standard error, interleaved
};

// Extra environment variables for the child, e.g. {{"ASAN_OPTIONS", "..."}}.
using Environment = std::map<std::string, std::string>;

// How long a child may run before it is killed: below ctest's limit of a
// suite, so that a hung child fails its test with what it printed.
inline constexpr std::chrono::seconds kChildBound{90};

ChildResult runInChild(const std::function<void()>& body, const Environment& environment = {},
                       std::chrono::milliseconds bound = kChildBound);

// Runs another program (its argument 0 is the path, the arguments follow)
// with the extra variables, and collects its output and end in the same way.
ChildResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const Environment& environment = {}, std::chrono::milliseconds bound = kChildBound);

// This process's environment, with the variables given added or replacing
// those of the same name: NAME=VALUE entries for execve.
std::vector<std::string> environmentWith(const Environment& environment);

// True in the child process that runInChild started.
bool inChildProcess();

}  // namespace Quorvel::Testing
