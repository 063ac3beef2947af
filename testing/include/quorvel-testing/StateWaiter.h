// A task state observer that records every state a task passes through
// and lets a test wait for one, as the task reports it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <quorvel/Task>
#include <quorvel/TaskStateObserver>

namespace Quorvel::Testing {

class StateWaiter : public TaskStateObserver {
public:
  void newTaskState(const char*, Task::State state) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_states.push_back(state);
    m_changed.notify_all();
  }
  // Waits until the state has been reached `times` times in all.
  bool waitFor(Task::State state, int times = 1, std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] {
      int seen = 0;
      for (const Task::State s : m_states) seen += s == state;
      return seen >= times;
    });
  }
  std::vector<Task::State> states() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_states;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Task::State> m_states;
};

}  // namespace Quorvel::Testing
