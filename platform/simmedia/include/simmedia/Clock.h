// Simulation time, in milliseconds, and the 20 ms tick that moves audio on
// the bus. A manual clock moves only when advance() is called and runs the
// due actions and ticks on the calling thread, in time order; a real clock
// runs them on its thread "qsim-engine", which sleeps to absolute 20 ms
// deadlines of the monotonic clock. At one instant the actions due run
// first (ties in the order they were scheduled), then the tick: its
// Produce, Process and Consume handlers, in that order.
//
// Actions and handlers run with no clock lock held; they may schedule and
// cancel, but not advance. A handler's owner removes it before its state
// goes (the clock may be running it on its own thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qsim {

constexpr int64_t kTickMs = 20;

enum class Phase { Produce, Process, Consume };

class Clock {
public:
  enum class Mode { Manual, Real };
  using Action = std::function<void()>;
  using TickHandler = std::function<void(int64_t now)>;
  using Id = uint64_t;

  explicit Clock(Mode mode);
  ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // QUORVEL_SIM_CLOCK: "manual" or "real" (the default).
  static Mode modeFromEnvironment();

  Mode mode() const { return m_mode; }
  int64_t now() const;
  uint64_t ticks() const;
  // Ticks a real clock ran late by more than a second and dropped.
  uint64_t droppedTicks() const;

  Id schedule(int64_t delayMs, Action action);
  // False when the action already ran or was cancelled.
  bool cancel(Id id);

  Id addTickHandler(Phase phase, TickHandler handler);
  // Once it returns, the handler does not run again and is not running
  // (unless it is the caller).
  void removeTickHandler(Id id);

  // Manual clock only: moves time on by ms, running what falls due.
  void advance(int64_t ms);
  // Manual clock only: runs the actions due now.
  void runDue();

private:
  struct Scheduled {
    Id id;
    Action action;
  };
  struct Handler {
    Phase phase;
    Id id;
    TickHandler handler;
  };

  bool runActionsDue(std::unique_lock<std::mutex>& lock, int64_t time);
  void runTick(std::unique_lock<std::mutex>& lock, int64_t time);
  void engine();
  int64_t realElapsed() const;

  const Mode m_mode;
  const std::chrono::steady_clock::time_point m_start;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  int64_t m_now = 0;           // manual time, and real time of the last event run
  uint64_t m_ticks = 0;
  uint64_t m_dropped = 0;
  Id m_nextId = 1;
  // Due time, then scheduling order.
  std::map<std::pair<int64_t, Id>, Action> m_actions;
  std::map<Id, int64_t> m_dueById;
  std::vector<Handler> m_handlers;
  bool m_inTick = false;       // handlers are running
  std::thread::id m_tickThread;
  bool m_advancing = false;    // a manual advance is under way
  bool m_stop = false;
  std::thread m_engine;
};

}  // namespace qsim
