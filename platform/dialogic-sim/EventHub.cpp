/*
 * Routes each delivered event to one place: the handler thread if an enabled handler matches,
 * otherwise the queue of the thread that grouped the device, otherwise the ungrouped queue. Before
 * that, post uses the calling thread's RequestScope to tell whether the event is a completion to
 * hold, to delay on the simulated clock or to deliver at once. Threads collect queued events
 * through wait. One mutex guards the queues, handlers, delays and held completions, and it is let
 * go while a handler function runs so that the function can call the hub.
 */
#include "EventHub.h"

#include <algorithm>

#include <fnmatch.h>
#include <pthread.h>

#include "dlgsim/farend.h"
#include "simmedia/Simulation.h"

namespace qsim::dlg::detail {
namespace {

// Kept per thread, so post can tell whose completion it has without the request being passed to
// it.
thread_local RequestScope::State t_request;

}  // namespace

// Scopes nest: the outer request is set aside and put back by the destructor, so an inner one
// neither inherits its delay nor loses it.
RequestScope::RequestScope() : m_outer(std::move(t_request)) { t_request = State{}; }

RequestScope::~RequestScope() { t_request = std::move(m_outer); }

// Delay and hold are copied here, once per request; a later setDelay or hold does not alter a
// request already under way.
void RequestScope::on(long handle, const std::string& device) {
  const EventHub& hub = EventHub::instance();
  t_request = State{handle, hub.delayOf(device), hub.held(device), device};
}

EventHub& EventHub::instance() {
  static EventHub hub;
  return hub;
}

EventHub::~EventHub() { clear(); }

bool EventHub::matches(const Handler& handler, const Event& event) const {
  return (handler.device == EV_ANYDEV || handler.device == event.device) &&
         (static_cast<long>(handler.type) == EV_ANYEVT || static_cast<long>(handler.type) == event.type);
}

// Holding is tested before the delay, and release delivers directly, so a held completion is not
// delayed as well. Events for handles other than the request's own skip both.
void EventHub::post(Event event) {
  if (t_request.held && event.device == t_request.handle) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_held.emplace_back(t_request.device, std::move(event));
    return;
  }
  if (t_request.delayMs <= 0 || event.device != t_request.handle) return deliver(std::move(event));
  // The epoch travels with the callback because a scheduled event is not withdrawn from the clock.
  // One posted in epoch 3 finds epoch 4 after a clear and is dropped.
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    epoch = m_epoch;
  }
  qsim::Simulation::instance().clock().schedule(t_request.delayMs, [this, epoch, event = std::move(event)]() mutable {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (epoch != m_epoch) return;
    }
    deliver(std::move(event));
  });
}

void EventHub::setDelay(const std::string& pattern, int64_t ms) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Removing the old entry first moves a pattern that is set again to the end, where it outranks
  // the others.
  std::erase_if(m_delays, [&pattern](const auto& delay) { return delay.first == pattern; });
  if (ms > 0) m_delays.emplace_back(pattern, ms);
}

int64_t EventHub::delayOf(const std::string& device) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  int64_t ms = 0;
  // The loop runs on after a match so that the last one wins: with "dtiB1T*" at 200 and then
  // "dtiB1T5" at 50, dtiB1T5 gets 50 and dtiB1T6 gets 200.
  for (const auto& [pattern, delay] : m_delays)
    if (fnmatch(pattern.c_str(), device.c_str(), 0) == 0) ms = delay;
  return ms;
}

bool EventHub::held(const std::string& device) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return std::find(m_heldDevices.begin(), m_heldDevices.end(), device) != m_heldDevices.end();
}

void EventHub::hold(const std::string& device) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (std::find(m_heldDevices.begin(), m_heldDevices.end(), device) == m_heldDevices.end())
    m_heldDevices.push_back(device);
}

size_t EventHub::release(const std::string& device) {
  // Collected under the mutex but delivered after it is released, because deliver locks the same
  // mutex. Completions of other devices stay in their order.
  std::vector<Event> due;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::erase(m_heldDevices, device);
    for (auto it = m_held.begin(); it != m_held.end();) {
      if (it->first != device) {
        ++it;
        continue;
      }
      due.push_back(std::move(it->second));
      it = m_held.erase(it);
    }
  }
  for (Event& event : due) deliver(std::move(event));
  return due.size();
}

void EventHub::deliver(Event event) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // One match is enough to queue the event, and it is queued once however many handlers match;
  // runHandlers works out the full set when it takes the event.
  for (const Handler& handler : m_handlers) {
    if (!matches(handler, event)) continue;
    m_handlerEvents.push_back(std::move(event));
    m_handlerReady.notify_one();
    return;
  }
  const auto grouped = m_groupOf.find(event.device);
  Queue& queue = grouped == m_groupOf.end() ? m_ungrouped : m_groups[grouped->second];
  queue.events.push_back(std::move(event));
  queue.ready.notify_all();
}

// A negative timeout waits without limit, and 0 only looks at what is already queued. With group
// true, a thread that has never grouped a device gets an empty queue of its own.
std::optional<Event> EventHub::wait(bool group, long timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  Queue& queue = group ? m_groups[std::this_thread::get_id()] : m_ungrouped;
  const auto hasEvent = [&queue] { return !queue.events.empty(); };
  if (timeoutMs < 0) {
    queue.ready.wait(lock, hasEvent);
  } else if (!queue.ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), hasEvent)) {
    return std::nullopt;
  }
  Event event = std::move(queue.events.front());
  queue.events.pop_front();
  return event;
}

// Makes the calling thread's queue even for an empty list. A device grouped before moves to this
// thread, but events already queued for it stay where they are.
void EventHub::group(const std::vector<long>& devices) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_groups[std::this_thread::get_id()];
  for (long device : devices) m_groupOf[device] = std::this_thread::get_id();
}

// The handler thread starts with the first handler. Each registration gets its own id, so the same
// function enabled twice can still be told apart by runHandlers.
bool EventHub::enable(long device, unsigned long type, SR_HANDLER handler, void* context) {
  if (handler == nullptr) return false;
  std::lock_guard<std::mutex> guard(m_mutex);
  m_handlers.push_back(Handler{device, type, handler, context, m_nextHandler++});
  if (!m_handlerThread.joinable()) {
    m_stopping = false;
    m_handlerThread = std::thread([this] { runHandlers(); });
  }
  return true;
}

bool EventHub::disable(long device, unsigned long type, SR_HANDLER handler) {
  std::unique_lock<std::mutex> lock(m_mutex);
  bool found = false;
  for (auto it = m_handlers.begin(); it != m_handlers.end();) {
    if (it->device == device && it->type == type && it->function == handler) {
      const uint64_t id = it->id;
      it = m_handlers.erase(it);
      found = true;
      // Once this returns the handler never runs; from the handler itself it may finish.
      if (std::this_thread::get_id() != m_handlerThread.get_id())
        m_handlerDone.wait(lock, [this, id] { return m_running != id; });
    } else {
      ++it;
    }
  }
  return found;
}

void EventHub::forget(long device) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Handlers enabled for EV_ANYDEV stay, as they do not belong to this device; the wait below goes
  // by the device of the event being handled, so it covers them too.
  std::erase_if(m_handlers, [device](const Handler& h) { return h.device == device; });
  std::erase_if(m_handlerEvents, [device](const Event& e) { return e.device == device; });
  if (std::this_thread::get_id() != m_handlerThread.get_id())
    m_handlerDone.wait(lock, [this, device] { return m_running == 0 || m_runningDevice != device; });
}

void EventHub::runHandlers() {
  pthread_setname_np(pthread_self(), "qsim-handlers");
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    m_handlerReady.wait(lock, [this] { return m_stopping || !m_handlerEvents.empty(); });
    if (m_stopping) break;
    Event event = std::move(m_handlerEvents.front());
    m_handlerEvents.pop_front();
    // A copy, because handlers may be enabled or disabled while the mutex is released for a call;
    // each one is looked up again by id before it runs.
    std::vector<Handler> due;
    for (const Handler& handler : m_handlers)
      if (matches(handler, event)) due.push_back(handler);
    // Kept apart because the event itself is moved away before the handlers are called.
    const long device = event.device;
    lock.unlock();
    setCurrentEvent(std::move(event));
    lock.lock();
    for (const Handler& handler : due) {
      const bool enabled = std::any_of(m_handlers.begin(), m_handlers.end(),
                                       [&handler](const Handler& h) { return h.id == handler.id; });
      if (!enabled || m_stopping) continue;
      // Set under the mutex before it is released, so disable and forget can see which call they
      // have to wait for.
      m_running = handler.id;
      m_runningDevice = device;
      lock.unlock();
      handler.function(handler.context);
      lock.lock();
      m_running = 0;
      m_handlerDone.notify_all();
    }
  }
  lock.unlock();
  releaseThreadBlocks();
}

// Completions that are held or still waiting on the clock are not counted.
uint64_t EventHub::queued() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  uint64_t count = m_ungrouped.events.size() + m_handlerEvents.size();
  for (const auto& [thread, queue] : m_groups) count += queue.events.size();
  return count;
}

void EventHub::clear() {
  // The thread is moved out under the mutex and joined without it, since runHandlers needs the
  // mutex to see m_stopping and leave.
  std::thread handlerThread;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopping = true;
    m_handlerReady.notify_all();
    handlerThread = std::move(m_handlerThread);
  }
  if (handlerThread.joinable() && handlerThread.get_id() != std::this_thread::get_id()) handlerThread.join();
  std::lock_guard<std::mutex> guard(m_mutex);
  m_stopping = false;
  m_ungrouped.events.clear();
  // The queues are emptied but not erased, because a thread in wait may be asleep on one of them
  // and still hold a reference to it.
  for (auto& [thread, queue] : m_groups) queue.events.clear();
  m_groupOf.clear();
  m_handlers.clear();
  m_handlerEvents.clear();
  m_delays.clear();
  m_heldDevices.clear();
  m_held.clear();
  ++m_epoch;
}

}  // namespace qsim::dlg::detail

namespace qsim::dlg {

// A delay of 0 is valid and ends the pattern's delay; a refused value leaves the delays unchanged.
bool delayCompletions(const std::string& pattern, int64_t ms) {
  if (pattern.empty() || ms < 0 || ms > kMaxCompletionDelayMs) return false;
  detail::EventHub::instance().setDelay(pattern, ms);
  return true;
}

}  // namespace qsim::dlg
