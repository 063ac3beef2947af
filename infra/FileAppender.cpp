#include <quorvel/FileAppender>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <log4cplus/helpers/property.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include "LogFileWatcher.h"
#include "LogWriteFaults.h"

namespace Quorvel {
namespace {

// An hour of the shipped rules' calls at 10 a second, ten lines each, and room to spare.
std::atomic<std::size_t> s_maxHeldRecordLines{500000};
std::atomic<std::uint64_t> s_lostRecordLines{0};
constexpr std::size_t s_uiBatchBytes = 64 * 1024;

const std::string s_strRecordLogger = "quorvel.cdr";

bool isCallRecord(const std::string& logger) {
  return logger.starts_with(s_strRecordLogger) &&
         (logger.size() == s_strRecordLogger.size() || logger[s_strRecordLogger.size()] == '.');
}

// A newline when it cannot be read.
char lastByte(const std::string& path, off_t size) {
  char last = '\n';
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last;
  if (::pread(fd, &last, 1, size - 1) != 1) last = '\n';
  ::close(fd);
  return last;
}

// The file's folders, made as by mkdir -p, without a word: 0, or the
// errno of the first folder that could not be made.
int makeFolders(const std::string& file) {
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    if (::mkdir(folder.c_str(), 0755) == 0) continue;
    const int error = errno;
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return error;
  }
  return 0;
}

bool boolProperty(const log4cplus::helpers::Properties& properties, const char* name) {
  bool value = false;
  properties.getBool(value, name);
  return value;
}

// As for log4cplus's file appender, the lock file is the file's own name
// with ".lock" unless named.
log4cplus::helpers::Properties withLockFile(const log4cplus::helpers::Properties& properties) {
  log4cplus::helpers::Properties result = properties;
  if (boolProperty(properties, "UseLockFile") && !properties.exists("LockFile")) {
    result.setProperty("LockFile", properties.getProperty("File") + ".lock");
  }
  return result;
}

}  // namespace

class FileAppender::Retry final : public LogFileWatcher::Retried {
public:
  explicit Retry(FileAppender& appender) : m_appender(appender) {}
  void retry() override { m_appender.retryPending(); }

private:
  FileAppender& m_appender;
};

ssize_t FileAppender::FileCalls::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

int FileAppender::FileCalls::reserve(int fd, off_t offset, std::size_t size) {
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(size));
}

FileAppender::FileAppender(const log4cplus::helpers::Properties& properties, std::shared_ptr<FileCalls> calls)
    : FileAppender(properties, std::move(calls), std::make_shared<LogWriteFaults>(), true) {}

FileAppender::FileAppender(const log4cplus::helpers::Properties& properties, std::shared_ptr<LogWriteFaults> faults,
                           std::shared_ptr<FileCalls> calls)
    : FileAppender(properties, std::move(calls), std::move(faults), false) {}

FileAppender::FileAppender(const log4cplus::helpers::Properties& properties, std::shared_ptr<FileCalls> calls,
                           std::shared_ptr<LogWriteFaults> faults, bool holdsRecords)
    : log4cplus::Appender(withLockFile(properties)),
      m_pCalls(std::move(calls)),
      m_pFaults(std::move(faults)),
      m_pRetry(std::make_unique<Retry>(*this)),
      m_bHoldsRecords(holdsRecords),
      m_strPath(properties.getProperty("File")),
      m_bTruncate(!boolProperty(properties, "Append")),
      m_bCreateDirs(boolProperty(properties, "CreateDirs")) {
  open();
}

FileAppender::~FileAppender() { destructorImpl(); }

void FileAppender::close() { closeAfter(nullptr); }

void FileAppender::closeWithLastLine(const log4cplus::spi::InternalLoggingEvent& last) { closeAfter(&last); }

void FileAppender::closeAfter(const log4cplus::spi::InternalLoggingEvent* last) {
  // Before the lock: the watcher takes it in its retry. Once unwatched,
  // nothing but this writes the file.
  LogFileWatcher::instance().unwatch(*m_pRetry);
  log4cplus::thread::MutexGuard guard(access_mutex);
  if (closed) return;
  if (last != nullptr) writeEvent(*last);
  if (!writePending() && m_bHoldsRecords) {
    const std::size_t lost = m_heldLines.size() + (m_strTail.empty() ? 0 : m_uiTailRecords);
    s_lostRecordLines += lost;
    if (lost != 0) m_pFaults->lostAtClose(m_strPath, lost);
  }
  if (m_iFd >= 0) ::close(m_iFd);
  m_iFd = -1;
  closed = true;
  m_pFaults->closed(this);
}

void FileAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  // What the write logs on this thread (its layout, a fault of the file)
  // may reach this appender again: written there, it would call itself
  // until the stack ran out.
  if (m_bAppending) {
    std::fprintf(stderr, "quorvel:%s %s - %s\n", log4cplus::getLogLevelManager().toString(event.getLogLevel()).c_str(),
                 event.getLoggerName().c_str(), event.getMessage().c_str());
    return;
  }
  afterWrites(writeEvent(event));
}

bool FileAppender::writeEvent(const log4cplus::spi::InternalLoggingEvent& event) {
  m_bAppending = true;
  const struct Leaving {
    bool& appending;
    ~Leaving() { appending = false; }
  } leaving{m_bAppending};
  const std::string& text = formatEvent(event);
  const bool record = isCallRecord(event.getLoggerName());
  const bool taken = writePending() && writeLine(text, record) == LineWrite::taken;
  if (!taken) hold(text, record);
  if (taken) m_uiTailRecords = record && !m_strTail.empty() ? 1 : 0;
  return taken;
}

bool FileAppender::open() {
  if (m_iFd >= 0) return true;
  if (const int error = m_bCreateDirs ? makeFolders(m_strPath) : 0; error != 0) {
    m_pFaults->failed(this, m_strPath, error);
    return false;
  }
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (m_bTruncate ? O_TRUNC : 0);
  m_iFd = ::open(m_strPath.c_str(), flags, 0666);
  if (m_iFd < 0) {
    m_pFaults->failed(this, m_strPath, errno);
    return false;
  }
  // Only the first opening empties it: a later one finds this run's lines.
  m_bTruncate = false;
  struct stat status {};
  m_bReserves = ::fstat(m_iFd, &status) == 0 && S_ISREG(status.st_mode);
  m_bLineCut = m_bReserves && status.st_size > 0 && lastByte(m_strPath, status.st_size) != '\n';
  return true;
}

std::size_t FileAppender::writeBytes(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = m_pCalls->write(m_iFd, data + done, size - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written == 0 || errno != EINTR) {
      m_pFaults->failed(this, m_strPath, written < 0 ? errno : EIO);
      break;
    }
  }
  return done;
}

bool FileAppender::writeTail() {
  if (m_strTail.empty()) return true;
  if (!open()) return false;
  m_strTail.erase(0, writeBytes(m_strTail.data(), m_strTail.size()));
  return m_strTail.empty();
}

FileAppender::LineWrite FileAppender::writeLine(const std::string& text, bool reserved) {
  if (!open()) return LineWrite::failed;
  if (m_bLineCut) {
    if (writeBytes("\n", 1) != 1) return LineWrite::failed;
    m_bLineCut = false;
  }
  if (reserved && !reserve(text.size())) return LineWrite::noRoom;
  const std::size_t written = writeBytes(text.data(), text.size());
  if (written == 0 && !text.empty()) return LineWrite::failed;
  m_strTail.assign(text, written);
  return LineWrite::taken;
}

bool FileAppender::reserve(std::size_t size) {
  if (!m_bReserves) return true;
  const off_t end = ::lseek(m_iFd, 0, SEEK_END);
  if (end >= 0 && m_pCalls->reserve(m_iFd, end, size) == 0) return true;
  if (end < 0 || errno == EOPNOTSUPP || errno == ENOSYS) {
    m_bReserves = false;
    return true;
  }
  m_pFaults->failed(this, m_strPath, errno);
  return false;
}

bool FileAppender::writePending() {
  if (!writeTail()) return false;
  std::string batch;
  std::vector<std::size_t> ends;
  // Many lines a write, room made for them all first: an hour's records go
  // out in a moment, and the loggers that wait for the lock with them. A
  // disk with room for some of them but not for a whole batch takes
  // batches halved down to one line: what fits goes out, in order.
  std::size_t batchBytes = s_uiBatchBytes;
  while (!m_heldLines.empty()) {
    batch.clear();
    ends.clear();
    for (const std::string& line : m_heldLines) {
      if (!batch.empty() && batch.size() + line.size() > batchBytes) break;
      batch += line;
      ends.push_back(batch.size());
    }
    const LineWrite outcome = writeLine(batch, true);
    if (outcome == LineWrite::noRoom && ends.size() > 1) {
      batchBytes = batch.size() / 2;
      continue;
    }
    if (outcome != LineWrite::taken) return false;
    m_heldLines.erase(m_heldLines.begin(), m_heldLines.begin() + static_cast<std::ptrdiff_t>(ends.size()));
    m_pFaults->keptWritten(ends.size());
    const std::size_t written = batch.size() - m_strTail.size();
    const auto unwritten = [written](std::size_t end) { return end > written; };
    m_uiTailRecords = static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), unwritten));
    if (!m_strTail.empty()) return false;
  }
  return true;
}

void FileAppender::hold(const std::string& text, bool record) {
  if (!record || !m_bHoldsRecords) {
    m_pFaults->lineLost();
    return;
  }
  const std::size_t bound = s_maxHeldRecordLines;
  if (m_heldLines.size() >= bound) {
    ++s_lostRecordLines;
    m_pFaults->recordLost(m_strPath, bound);
    return;
  }
  m_heldLines.push_back(text);
}

void FileAppender::afterWrites(bool wrote) {
  const bool waiting = !m_strTail.empty() || !m_heldLines.empty();
  if (waiting != m_bWatched) {
    m_bWatched = waiting;
    if (waiting) {
      LogFileWatcher::instance().watch(*m_pRetry);
    } else {
      LogFileWatcher::instance().forget(*m_pRetry);
    }
  }
  if (wrote && !waiting) m_pFaults->written(this, m_strPath);
}

void FileAppender::retryPending() {
  log4cplus::thread::MutexGuard guard(access_mutex);
  if (closed) return;
  afterWrites(writePending());
}

void FileAppender::setMaxHeldRecordLines(std::size_t lines) { s_maxHeldRecordLines = lines; }

std::size_t FileAppender::maxHeldRecordLines() { return s_maxHeldRecordLines; }

std::uint64_t FileAppender::lostRecordLines() { return s_lostRecordLines; }

void FileAppender::retellFailures() { LogWriteFaults::retellOngoing(); }

}  // namespace Quorvel
