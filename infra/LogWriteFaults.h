// The failed writes of a log file, or of a set of files told as one (the
// per-call logs), in episodes: the first failure of an episode is told at
// ERROR, with the file and the system's text, and the first write that
// works once no file of the set fails any more ends it with one INFO line
// that says what it cost. A file appender reports here while it holds its
// own lock; the lines are logged by LogFileWatcher, outside it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace Quorvel {

class LogWriteFaults {
public:
  LogWriteFaults() = default;
  ~LogWriteFaults();
  LogWriteFaults(const LogWriteFaults&) = delete;
  LogWriteFaults& operator=(const LogWriteFaults&) = delete;

  // Tells again, at ERROR, the failure of every file that has taken no
  // write since: for an appender that came after it was told (the alarm's).
  static void retellOngoing();

  // A write to the file (the appender `file`, at `path`), or its opening,
  // failed with that errno.
  void failed(const void* file, const std::string& path, int error);
  // A line the file could not take is dropped.
  void lineLost();
  // A call record line is dropped, the file holding `bound` already: told
  // once an episode, at ERROR.
  void recordLost(const std::string& path, std::size_t bound);
  // Call record lines held while the file failed are written now.
  void keptWritten(std::size_t lines);
  // The file took a write and keeps nothing: it fails no more, and the
  // episode, if any, ends when no other file of the set fails.
  void written(const void* file, const std::string& path) {
    if (m_bFailing.load(std::memory_order_acquire)) endEpisode(file, path);
  }
  // The file closes with call record lines it could never write.
  void lostAtClose(const std::string& path, std::size_t lines);
  // The file is closed: it no longer holds the episode up.
  void closed(const void* file);

private:
  void endEpisode(const void* file, const std::string& path);

  std::mutex m_mutex;
  std::atomic<bool> m_bFailing{false};
  // The files whose last write failed.
  std::set<const void*> m_failingFiles;
  bool m_bRecordLossTold = false;
  std::uint64_t m_uiLinesLost = 0;
  std::uint64_t m_uiKeptWritten = 0;
};

}  // namespace Quorvel
