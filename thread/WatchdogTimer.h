// One process-wide thread that runs timeout processors at their deadlines,
// independent of every task: the exit timer of stop-kill-exit must fire
// even when the task it guards has hung its own thread. Its timer ids are
// below -1, so they never meet a reactor's (0 and up) or the failure -1.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <ace/Time_Value.h>

#include <quorvel/TimeoutProcessor>

namespace Quorvel {

class WatchdogTimer {
public:
  static WatchdogTimer& getInstance();

  ~WatchdogTimer();

  // Takes the processor; it runs once on the watchdog thread after the
  // delay and is then deleted. Answers the timer id.
  long schedule(TimeoutProcessor* processor, const ACE_Time_Value& delay);
  // Deletes the processor of a timer that has not fired; false otherwise.
  bool cancel(long timerId);

  static bool isWatchdogTimerId(long timerId) { return timerId < -1; }

private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    Clock::time_point deadline;
    std::unique_ptr<TimeoutProcessor> processor;
  };

  WatchdogTimer() = default;
  void run();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<long, Entry> m_timers;
  long m_lNextId = -2;
  bool m_bStopping = false;
  std::thread m_thread;   // started with the first timer
};

}  // namespace Quorvel
