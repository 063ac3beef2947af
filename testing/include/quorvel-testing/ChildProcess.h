// Runs a function in a forked child process and collects what it printed
// and how it ended: for behaviour that ends or outlives a process (exit
// clean-up, leak reports, exit timers, signals).
#pragma once

#include <functional>
#include <string>

namespace Quorvel::Testing {

struct ChildResult {
  bool exited = false;     // ended through exit(); then exitCode is valid
  int exitCode = -1;
  int signal = 0;          // the signal that ended it, when not exited
  std::string output;      // standard output and standard error, interleaved
};

// The child calls `body`, then exit(0) unless the body ended the process
// itself. Output is collected until the child ends.
ChildResult runInChild(const std::function<void()>& body);

}  // namespace Quorvel::Testing
