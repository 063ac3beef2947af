// Running a test's function on a task's thread, the way the task's own
// objects are used.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include <quorvel/FunctionRequest>
#include <quorvel/ManageableTaskImplBase>

namespace Quorvel::Testing {

using FunctionMO = FunctionRequest;

// Runs the function on the task's thread; false when it did not run
// within the bound. The function waits behind what the task has queued: the
// bound only ends a hung task, not a loaded machine's slow one.
inline bool runOn(ManageableTaskImplBase& task, const std::function<void()>& function,
                  std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  if (!task.enqueue(new FunctionMO([function, done] {
                      function();
                      done->set_value();
                    }),
                    "test")) {
    return false;
  }
  return ran.wait_for(bound) == std::future_status::ready;
}

}  // namespace Quorvel::Testing
