// The file appenders' helper thread. It logs their reports of failed writes
// on "quorvel.infra.FileAppender", outside the appenders' locks, since a
// report may reach the very appender that made it; an ERROR goes to
// standard error as well, in case the failing file is the only one the
// report reaches. And it retries, about once a second, the files that hold
// lines they could not write, so that those are written as soon as the file
// takes writes again, whether or not anything else is logged. The thread
// starts with the first report or retry and ends with logging
// (Logger::shutdownLogging); reports made after that go to standard error.
// At a crash it is left, never waited for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <quorvel/Logger>

namespace Quorvel {

class LogFileWatcher {
public:
  // A file that holds lines to write again.
  class Retried {
  public:
    // Called on the watcher's thread, with no lock of the watcher held.
    virtual void retry() = 0;

  protected:
    ~Retried() = default;
  };

  static LogFileWatcher& instance();

  void report(LogLevel level, std::string text);
  // Retries the file until it is forgotten; a file watched already stays
  // once on the list.
  void watch(Retried& file);
  // Takes the file off the list; the watcher may still be in its retry.
  void forget(Retried& file);
  // Takes the file off the list; once it returns, the watcher is not in
  // the file's retry and never calls it again.
  void unwatch(Retried& file);
  // Logs the reports queued and ends the thread.
  void stop();
  // For a crash: the thread is left to itself, never waited for (it may
  // be the crashing thread, or wait for a lock the crashing thread holds);
  // unwatch no longer waits for a retry, and reports go to standard error.
  void abandon();
  // How many files it retries now.
  std::size_t watchedFiles();
  // Whether a retry begins, or is under way, within the bound.
  bool waitForRetry(std::chrono::milliseconds bound);

  static constexpr std::chrono::seconds s_retryPeriod{1};

private:
  LogFileWatcher() = default;
  // Under the lock: starts the thread when it does not run yet.
  void startLocked();
  void run();
  void retryAll(std::unique_lock<std::mutex>& lock);

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_retried;
  std::deque<std::pair<LogLevel, std::string>> m_reports;
  std::vector<Retried*> m_watched;
  Retried* m_pRetrying = nullptr;
  std::chrono::steady_clock::time_point m_nextRetry;
  std::thread m_thread;
  bool m_bStopping = false;
  // Set without the lock, which the crashing thread may hold.
  std::atomic<bool> m_bAbandoned{false};
};

}  // namespace Quorvel
