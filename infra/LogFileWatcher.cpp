/*
 * One background thread serves two kinds of work: it logs queued reports and periodically retries
 * watched files. Callers add work under m_mutex and signal m_wake. The thread gives the mutex up
 * while it logs or retries, so the queue and the list may change meanwhile. m_pRetrying and
 * m_retried let unwatch wait for a retry in progress to finish.
 */
#include "LogFileWatcher.h"

#include <algorithm>
#include <cstdio>

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(fileAppenderLogger, "quorvel.infra.FileAppender")

namespace Quorvel {

LogFileWatcher& LogFileWatcher::instance() {
  // Never destroyed: appenders closing at exit still call it.
  static LogFileWatcher* const watcher = new LogFileWatcher();
  return *watcher;
}

void LogFileWatcher::report(LogLevel level, std::string text) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const bool stopping = m_bStopping || m_bAbandoned;
  if (level >= ERROR || stopping) {
    std::fprintf(stderr, "quorvel:%s %s\n", level >= ERROR ? "ERROR" : "INFO", text.c_str());
  }
  if (stopping) return;
  m_reports.emplace_back(level, std::move(text));
  startLocked();
  m_wake.notify_all();
}

void LogFileWatcher::watch(Retried& file) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_bStopping || m_bAbandoned || std::find(m_watched.begin(), m_watched.end(), &file) != m_watched.end()) return;
  // Only the first file sets the deadline; later ones share it, so adding files cannot keep
  // putting the retry off.
  if (m_watched.empty()) m_nextRetry = std::chrono::steady_clock::now() + s_retryPeriod;
  m_watched.push_back(&file);
  startLocked();
  m_wake.notify_all();
}

void LogFileWatcher::forget(Retried& file) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::erase(m_watched, &file);
}

void LogFileWatcher::unwatch(Retried& file) {
  std::unique_lock<std::mutex> lock(m_mutex);
  std::erase(m_watched, &file);
  // A retry that unwatches its own file would otherwise wait here for itself to end.
  if (std::this_thread::get_id() == m_thread.get_id()) return;
  m_retried.wait(lock, [&] { return m_pRetrying != &file || m_bAbandoned; });
}

void LogFileWatcher::stop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_bStopping) return;
  m_bStopping = true;
  m_wake.notify_all();
  // Moved out so that the join happens without the lock, which run() needs in order to finish.
  std::thread thread = std::move(m_thread);
  lock.unlock();
  // An abort on the watcher's own thread stops logging too.
  if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else if (thread.joinable()) {
    thread.join();
  }
  lock.lock();
  m_watched.clear();
}

std::size_t LogFileWatcher::watchedFiles() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_watched.size();
}

bool LogFileWatcher::waitForRetry(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_retried.wait_for(lock, bound, [this] { return m_pRetrying != nullptr; });
}

void LogFileWatcher::abandon() {
  m_bAbandoned = true;
  m_retried.notify_all();
}

void LogFileWatcher::startLocked() {
  if (!m_thread.joinable() && !m_bStopping && !m_bAbandoned) m_thread = std::thread(&LogFileWatcher::run, this);
}

void LogFileWatcher::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    while (!m_reports.empty()) {
      // Taken out of the queue before unlocking, as logging may queue further reports.
      const auto [level, text] = std::move(m_reports.front());
      m_reports.pop_front();
      lock.unlock();
      QUORVEL_LOG(fileAppenderLogger(), level, text);
      lock.lock();
    }
    // Tested only with the queue empty, so reports queued before the stop are still logged.
    if (m_bStopping) return;
    if (!m_watched.empty() && std::chrono::steady_clock::now() >= m_nextRetry) {
      retryAll(lock);
      // Counted from the end of the round, so slow retries do not follow each other without a
      // pause.
      m_nextRetry = std::chrono::steady_clock::now() + s_retryPeriod;
      continue;
    }
    const auto woken = [this] { return !m_reports.empty() || m_bStopping; };
    if (m_watched.empty()) {
      m_wake.wait(lock, [&] { return woken() || !m_watched.empty(); });
    } else {
      m_wake.wait_until(lock, m_nextRetry, woken);
    }
  }
}

void LogFileWatcher::retryAll(std::unique_lock<std::mutex>& lock) {
  const std::vector<Retried*> files = m_watched;
  for (Retried* file : files) {
    // Unwatched meanwhile: it may be gone.
    if (std::find(m_watched.begin(), m_watched.end(), file) == m_watched.end()) continue;
    // Set under the same lock as the check above, leaving unwatch no gap in which to miss the
    // coming retry.
    m_pRetrying = file;
    m_retried.notify_all();
    lock.unlock();
    file->retry();
    lock.lock();
    m_pRetrying = nullptr;
    m_retried.notify_all();
  }
}

}  // namespace Quorvel
