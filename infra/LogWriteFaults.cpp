#include "LogWriteFaults.h"

#include <sstream>

#include <quorvel/OS>

#include "LogFileWatcher.h"

namespace Quorvel {

void LogWriteFaults::failed(const std::string& path, int error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bFailing.exchange(true, std::memory_order_acq_rel)) return;
  LogFileWatcher::instance().report(ERROR, "Cannot write to " + path + ": " + OS::strerror(error));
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

void LogWriteFaults::endEpisode(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bFailing.exchange(false, std::memory_order_acq_rel)) return;
  std::ostringstream text;
  text << "Writing to " << path << " works again";
  if (m_uiKeptWritten != 0) text << "; held call record lines written: " << m_uiKeptWritten;
  if (m_uiLinesLost != 0) text << "; lines lost: " << m_uiLinesLost;
  LogFileWatcher::instance().report(INFO, text.str());
  m_bRecordLossTold = false;
  m_uiLinesLost = m_uiKeptWritten = 0;
}

}  // namespace Quorvel
