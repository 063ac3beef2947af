#pragma once
// Where events wait: one queue for the devices outside every thread group, one
// per grouping thread, and the handler thread "qsim-handlers".
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ThreadState.h"
#include "dlgsim/srl.h"

namespace qsim::dlg::detail {

class EventHub {
public:
  static EventHub& instance();
  ~EventHub();

  void post(Event event);
  // Events of ungrouped devices (group false) or of the calling thread's group.
  std::optional<Event> wait(bool group, long timeoutMs);
  void group(const std::vector<long>& devices);

  bool enable(long device, unsigned long type, SR_HANDLER handler, void* context);
  bool disable(long device, unsigned long type, SR_HANDLER handler);

  uint64_t queued() const;
  // Stops the handler thread and drops every queue, group and handler.
  void clear();

private:
  struct Handler {
    long device;
    unsigned long type;
    SR_HANDLER function;
    void* context;
    uint64_t id;
  };
  struct Queue {
    std::deque<Event> events;
    std::condition_variable ready;
  };

  bool matches(const Handler& handler, const Event& event) const;
  void runHandlers();

  mutable std::mutex m_mutex;
  Queue m_ungrouped;
  std::map<std::thread::id, Queue> m_groups;
  std::map<long, std::thread::id> m_groupOf;
  std::vector<Handler> m_handlers;
  uint64_t m_nextHandler = 1;
  uint64_t m_running = 0;          // the handler being called, 0: none
  std::condition_variable m_handlerDone;
  std::deque<Event> m_handlerEvents;
  std::condition_variable m_handlerReady;
  std::thread m_handlerThread;
  bool m_stopping = false;
};

}  // namespace qsim::dlg::detail
