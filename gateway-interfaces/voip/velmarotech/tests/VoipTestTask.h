// A worker task the tests run a leg's objects on, as the plug-in does:
// `run` carries a function to the task thread and waits for it to end.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include <ace/Method_Request.h>

#include <quorvel/MOCallStatus>
#include <quorvel/WorkerTask>

namespace Quorvel::Testing {

class VoipTestTask : public WorkerTask {
public:
  VoipTestTask() : WorkerTask("voip-test-task") { start(); }
  ~VoipTestTask() override {
    stop();
    waitUntilDone();
  }

  // Queues `body` for the task thread.
  bool post(std::function<void()> body) { return enqueue(new Call(std::move(body)), "test call"); }
  // Runs `body` on the task thread; false when it did not end in time.
  bool run(std::function<void()> body) {
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    if (!post([body = std::move(body), done] {
          body();
          done->set_value();
        })) {
      return false;
    }
    return ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }

private:
  class Call : public ACE_Method_Request {
  public:
    explicit Call(std::function<void()> body) : m_body(std::move(body)) {}
    int call() override {
      m_body();
      return MOCALL_SUCCESS;
    }

  private:
    std::function<void()> m_body;
  };
};

}  // namespace Quorvel::Testing
