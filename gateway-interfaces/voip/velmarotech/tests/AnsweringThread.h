// Answers a leg's endpoint requests from a thread of its own, as the media
// engine does; each completion is carried to the leg's task and given to
// the media there, as the leg's machine receives it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "VoipMediaTestSupport.h"
#include "VoipTestTask.h"

namespace Quorvel::Testing {

class AnsweringThread {
public:
  explicit AnsweringThread(VoipTestTask& task) : m_task(task), m_thread([this] { loop(); }) {}
  ~AnsweringThread() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bEnd = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  AnsweringThread(const AnsweringThread&) = delete;
  AnsweringThread& operator=(const AnsweringThread&) = delete;

  // The requests still unanswered by `leg`, taken on the task thread.
  std::vector<EndpointRequest> take(MediaLeg& leg) {
    std::vector<EndpointRequest> taken;
    m_task.run([&] {
      taken.assign(leg.factory.unanswered.begin(), leg.factory.unanswered.end());
      leg.factory.unanswered.clear();
    });
    return taken;
  }
  // Answers the requests with success in this order from this thread;
  // true once the task has given every completion to the media.
  bool answer(MediaLeg& leg, std::vector<EndpointRequest> requests) {
    auto given = std::make_shared<std::promise<void>>();
    auto allGiven = given->get_future();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_jobs.push_back([this, &leg, requests = std::move(requests), given] {
        for (const EndpointRequest& request : requests) m_task.post([&leg, request] { leg.answer(request); });
        m_task.post([given] { given->set_value(); });
      });
    }
    m_changed.notify_all();
    return allGiven.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }

private:
  void loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return m_bEnd || !m_jobs.empty(); });
      if (m_jobs.empty()) return;
      const std::function<void()> job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  VoipTestTask& m_task;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_jobs;
  bool m_bEnd = false;
  std::thread m_thread;
};

}  // namespace Quorvel::Testing
