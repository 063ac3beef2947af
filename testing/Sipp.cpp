#include "quorvel-testing/Sipp.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "quorvel-testing/LoopbackPort.h"

namespace Quorvel::Testing {
namespace {

constexpr const char* s_szSippProgram = "/usr/bin/sipp";

}  // namespace

bool sippInstalled() { return ::access(s_szSippProgram, X_OK) == 0; }

std::vector<std::string> SippRun::arguments() const {
  // No keyboard: sipp runs without a terminal. Its control socket gets a
  // port of its own: by default every sipp of a parallel run would bind 8888
  // and up, wherever the first ones left off.
  std::vector<std::string> list = {builtIn ? "-sn" : "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port),
                                   "-mp", std::to_string(freeSippMediaPort()), "-cp", std::to_string(freeLoopbackPort()),
                                   "-t", tcp ? "t1" : "u1",
                                   "-m", std::to_string(calls), "-timeout", std::to_string(timeoutSec),
                                   "-timeout_error", "-nostdin"};
  if (!messageLog.empty()) list.insert(list.end(), {"-trace_msg", "-message_file", messageLog});
  list.insert(list.end(), options.begin(), options.end());
  // sipp takes the remote host as its last argument.
  if (!target.empty()) list.push_back(target);
  return list;
}

std::future<ChildResult> SippRun::start() const {
  return std::async(std::launch::async, [list = arguments()] { return runProgram(s_szSippProgram, list); });
}

ChildResult SippRun::run() const { return runProgram(s_szSippProgram, arguments()); }

long sippCount(const std::string& output, const std::string& counter) {
  // The screen sipp prints as it ends comes last; a line reads
  // "  Successful call        |        0       |       20      ".
  const std::size_t at = output.rfind("  " + counter + " ");
  if (at == std::string::npos) return -1;
  const std::size_t end = output.find('\n', at);
  const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
  const std::size_t bar = line.rfind('|');
  if (bar == std::string::npos) return -1;
  char* rest = nullptr;
  const long value = std::strtol(line.c_str() + bar + 1, &rest, 10);
  return rest == line.c_str() + bar + 1 ? -1 : value;
}

std::string sippLastFailure(const std::string& messageLog) {
  std::ifstream log(messageLog);
  std::string status;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("SIP/2.0 ", 0) == 0 && line.size() > 8 && line[8] >= '4') status = line;
  }
  return status;
}

std::size_t sippLinesStartingWith(const std::string& messageLog, const std::string& text) {
  std::ifstream log(messageLog);
  std::size_t count = 0;
  for (std::string line; std::getline(log, line);) count += line.rfind(text, 0) == 0 ? 1 : 0;
  return count;
}

bool sippListens(unsigned port, bool tcp) {
  // Nothing tells when another process has bound its port but the kernel's
  // tables. Only a sipp that never starts reaches the bound; a loaded
  // machine may take seconds to start one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!loopbackPortInUse(port, tcp)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace Quorvel::Testing
