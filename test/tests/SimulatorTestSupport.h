// Waiting for a simulator that should end by itself, bounded.
#pragma once

#include <chrono>
#include <thread>

#include <quorvel/TestSimulator>

namespace Quorvel::Testing {

// True when the simulator ended within the bound; otherwise it is killed.
inline bool endsWithin(TestSimulator& simulator, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (simulator.getTaskState() != Task::STOPPED_STATE && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool ended = simulator.getTaskState() == Task::STOPPED_STATE;
  if (!ended) simulator.kill();
  simulator.waitUntilDone();
  return ended;
}

}  // namespace Quorvel::Testing
