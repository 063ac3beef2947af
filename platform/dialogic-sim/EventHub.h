#pragma once
// Where events wait: one queue for the devices outside every thread group, one
// per grouping thread, and the handler thread "qsim-handlers".
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ThreadState.h"
#include "dlgsim/srl.h"

namespace qsim::dlg::detail {

// Marks the calling thread as running a request, for the object's life:
// the events it queues for the request's own device handle are the
// request's completions, which "dlg delay" may hold back.
class RequestScope {
public:
  RequestScope();
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;
  // The request's device, once known: its handle and its name.
  void on(long handle, const std::string& device);

  // The request a thread runs: its device, its completions' delay and
  // whether its device's completions are held.
  struct State {
    long handle = 0;
    int64_t delayMs = 0;
    bool held = false;
    std::string device;
  };

private:
  State m_outer;
};

class EventHub {
public:
  static EventHub& instance();
  ~EventHub();

  // A completion of the calling thread's request on a delayed device is
  // queued that much later in simulated time; every other event at once.
  void post(Event event);
  // "dlg delay": the completions of requests on the devices whose names
  // match the pattern (a glob: "dtiB1T*") wait ms; 0 ends the pattern's
  // delay. A device takes the delay of the last pattern set that matches.
  void setDelay(const std::string& pattern, int64_t ms);
  int64_t delayOf(const std::string& device) const;
  // Events of ungrouped devices (group false) or of the calling thread's group.
  std::optional<Event> wait(bool group, long timeoutMs);
  void group(const std::vector<long>& devices);

  bool enable(long device, unsigned long type, SR_HANDLER handler, void* context);
  bool disable(long device, unsigned long type, SR_HANDLER handler);
  // A closed device: its handlers and the events waiting for them go; once
  // this returns none of them runs (unless called from a handler).
  void forget(long device);

  // The completions of requests on the device wait, in order, until
  // release() delivers them; release answers how many it delivered.
  void hold(const std::string& device);
  size_t release(const std::string& device);
  bool held(const std::string& device) const;

  uint64_t queued() const;
  // Stops the handler thread and drops every queue, group, handler, delay
  // and delayed completion.
  void clear();

private:
  void deliver(Event event);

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
  long m_runningDevice = 0;        // the device of the event it was called for
  std::condition_variable m_handlerDone;
  std::deque<Event> m_handlerEvents;
  std::condition_variable m_handlerReady;
  std::thread m_handlerThread;
  bool m_stopping = false;
  std::vector<std::pair<std::string, int64_t>> m_delays;  // pattern, ms; in the order set
  std::vector<std::string> m_heldDevices;
  std::vector<std::pair<std::string, Event>> m_held;      // device, completion; in the order made
  uint64_t m_epoch = 0;  // delayed completions of an earlier epoch are dropped
};

}  // namespace qsim::dlg::detail
