// Runs the service manager's command-line client, systemctl, found on PATH
// and started directly (never through a shell), and collects what it
// printed.
#pragma once

#include <string>
#include <vector>

namespace Quorvel::Service {

struct SystemctlResult {
  bool ran = false;        // false: systemctl could not be started (see output)
  int exitCode = -1;
  std::string output;      // standard output and standard error; the reason when it did not run
  bool succeeded() const { return ran && exitCode == 0; }
};

// systemctl with the arguments.
SystemctlResult runSystemctl(const std::vector<std::string>& arguments);

}  // namespace Quorvel::Service
