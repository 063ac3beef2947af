// Waiting, bounded, for a task that should end by itself.
#pragma once

#include <chrono>
#include <thread>

#include <quorvel/ManageableTask>

namespace Quorvel::Testing {

// True when the task reached STOPPED within the bound; otherwise it is
// killed. Either way its threads have been joined on return.
inline bool endsWithin(ManageableTask& task, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (task.getTaskState() != Task::STOPPED_STATE && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool ended = task.getTaskState() == Task::STOPPED_STATE;
  if (!ended) task.kill();
  task.waitUntilDone();
  return ended;
}

}  // namespace Quorvel::Testing
