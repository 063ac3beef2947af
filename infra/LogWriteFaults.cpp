#include "LogWriteFaults.h"

#include <map>
#include <sstream>
#include <vector>

#include <quorvel/OS>

#include "LogFileWatcher.h"

namespace Quorvel {
namespace {

// The ERROR that began each episode going on, under its mutex, which is
// taken after an episode's own lock, never before. Kept to the end: the
// files that close at exit, after the statics have gone, still end theirs.
struct Ongoing {
  std::mutex mutex;
  std::map<const LogWriteFaults*, std::string> told;
};

Ongoing& ongoing() {
  static auto& episodes = *new Ongoing;
  return episodes;
}

void setOngoing(const LogWriteFaults* faults, const std::string* told) {
  Ongoing& episodes = ongoing();
  std::lock_guard<std::mutex> lock(episodes.mutex);
  if (told != nullptr) {
    episodes.told[faults] = *told;
  } else {
    episodes.told.erase(faults);
  }
}

}  // namespace

LogWriteFaults::~LogWriteFaults() { setOngoing(this, nullptr); }

void LogWriteFaults::retellOngoing() {
  std::vector<std::string> texts;
  {
    Ongoing& episodes = ongoing();
    std::lock_guard<std::mutex> lock(episodes.mutex);
    for (const auto& [faults, text] : episodes.told) texts.push_back(text);
  }
  for (std::string& text : texts) LogFileWatcher::instance().report(ERROR, std::move(text));
}

void LogWriteFaults::failed(const void* file, const std::string& path, int error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failingFiles.insert(file);
  if (m_bFailing.exchange(true, std::memory_order_acq_rel)) return;
  const std::string told = "Cannot write to " + path + ": " + OS::strerror(error);
  setOngoing(this, &told);
  LogFileWatcher::instance().report(ERROR, told);
}

void LogWriteFaults::lineLost() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_uiLinesLost;
}

void LogWriteFaults::recordLost(const std::string& path, std::size_t bound) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_uiLinesLost;
  if (m_bRecordLossTold) return;
  m_bRecordLossTold = true;
  LogFileWatcher::instance().report(ERROR, "Call records are lost: " + path + " cannot be written and holds " +
                                               std::to_string(bound) + " call record lines already");
}

void LogWriteFaults::keptWritten(std::size_t lines) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_uiKeptWritten += lines;
}

void LogWriteFaults::lostAtClose(const std::string& path, std::size_t lines) {
  LogFileWatcher::instance().report(ERROR, "Call records are lost: " + path + " closed before it could take " +
                                               std::to_string(lines) + " call record lines it held");
}

void LogWriteFaults::closed(const void* file) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failingFiles.erase(file);
}

void LogWriteFaults::endEpisode(const void* file, const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failingFiles.erase(file);
  // Another file of the set that still fails keeps the episode going: one
  // that has room left in its last block says nothing of the disk.
  if (!m_failingFiles.empty() || !m_bFailing.exchange(false, std::memory_order_acq_rel)) return;
  setOngoing(this, nullptr);
  std::ostringstream text;
  text << "Writing to " << path << " works again";
  if (m_uiKeptWritten != 0) text << "; held call record lines written: " << m_uiKeptWritten;
  if (m_uiLinesLost != 0) text << "; lines lost: " << m_uiLinesLost;
  LogFileWatcher::instance().report(INFO, text.str());
  m_bRecordLossTold = false;
  m_uiLinesLost = m_uiKeptWritten = 0;
}

}  // namespace Quorvel
