// A worker task the tests run a leg's objects on, as the plug-in does:
// `run` carries a function to the task thread and waits for it to end.
#pragma once

#include <functional>
#include <utility>

#include <quorvel/WorkerTask>

#include "quorvel-testing/TaskCall.h"

namespace Quorvel::Testing {

class VoipTestTask : public WorkerTask {
public:
  VoipTestTask() : WorkerTask("voip-test-task") { start(); }
  ~VoipTestTask() override {
    stop();
    waitUntilDone();
  }

  // Queues `body` for the task thread.
  bool post(std::function<void()> body) { return enqueue(new FunctionMO(std::move(body)), "test call"); }
  // Runs `body` on the task thread; false when it did not end in time.
  bool run(const std::function<void()>& body) { return runOn(*this, body); }
};

}  // namespace Quorvel::Testing
