// sipp, the SIP test tool, as a peer of a test on the loopback address: one
// command line for every test that runs a scenario against the code under
// test, started through runProgram.
#pragma once

#include <future>
#include <string>
#include <vector>

#include "quorvel-testing/ChildProcess.h"

namespace Quorvel::Testing {

// Whether sipp can run here; tests that need it skip otherwise.
bool sippInstalled();

// One run of a scenario.
struct SippRun {
  std::string scenario;  // the scenario file's path, or a built-in scenario's name
  bool builtIn = false;  // scenario names one of sipp's own (uac, uas)
  unsigned port = 0;     // sipp's own signalling port on 127.0.0.1
  std::string target;    // the address a caller sends to ("127.0.0.1:port"); none for a callee
  bool tcp = false;      // one TCP connection rather than UDP
  unsigned calls = 1;
  // sipp fails a call still going after this: a hung run ends with what it
  // saw, well inside the child's own bound.
  unsigned timeoutSec = 15;
  std::string messageLog;            // when set, every message sent and received is logged there
  std::vector<std::string> options;  // the caller's own, after the common ones

  // The command line, without the program; each call takes a fresh media
  // port.
  std::vector<std::string> arguments() const;
  // Runs sipp on a thread of its own; the future holds how it ended (exit
  // code 0 when every call went as the scenario says).
  std::future<ChildResult> start() const;
  // The same, waited for.
  ChildResult run() const;
};

// A counter of the statistics sipp prints as it ends ("Successful call",
// "Failed call"): its cumulative value, or -1 when the output has none.
long sippCount(const std::string& output, const std::string& counter);

// The status line of the last failure (4xx to 6xx) in a sipp message log
// (SippRun::messageLog); empty when it holds none.
std::string sippLastFailure(const std::string& messageLog);
// The lines of a sipp message log that begin with the text.
std::size_t sippLinesStartingWith(const std::string& messageLog, const std::string& text);

// Waits until sipp listens on the loopback port; false only when no sipp
// came up within a bound that a loaded machine does not reach.
bool sippListens(unsigned port, bool tcp);

}  // namespace Quorvel::Testing
