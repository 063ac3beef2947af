/*
 * Keeps log events in memory so that tests can inspect them or wait for them. A LogCapture
 * attaches a CapturingAppender to one logger for its own lifetime and restores the logger's level
 * afterwards. Logging threads append under a mutex and wake the waiters, which scan the stored
 * events again; the LogCapture queries work on a copy taken under the same mutex.
 */
#include "quorvel-testing/CapturingAppender.h"

#include <log4cplus/spi/loggingevent.h>

namespace Quorvel::Testing {

CapturingAppender::CapturingAppender() { setName("CAPTURE"); }

// log4cplus needs this call in the most derived destructor, because the base destructor can no
// longer reach the overrides of this class.
CapturingAppender::~CapturingAppender() { destructorImpl(); }

void CapturingAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.push_back({event.getLoggerName(), static_cast<LogLevel>(event.getLogLevel()), event.getMessage(),
                      event.getFile(), event.getLine()});
  m_appended.notify_all();
}

bool CapturingAppender::waitFor(LogLevel level, const std::string& message, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The condition is tested before sleeping, so a message logged before the call counts too,
  // unless clear() removed it. False means that the bound passed without a match.
  return m_appended.wait_for(lock, bound, [&] {
    for (const auto& e : m_events) {
      if (e.level == level && e.message == message) return true;
    }
    return false;
  });
}

bool CapturingAppender::waitForCount(LogLevel level, const std::string& part, std::size_t count,
                                     std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_appended.wait_for(lock, bound, [&] {
    std::size_t seen = 0;
    // Adds one for each matching event, however often the part occurs within its message.
    for (const auto& e : m_events) seen += e.level == level && e.message.find(part) != std::string::npos;
    return seen >= count;
  });
}

bool CapturingAppender::waitForAny(const std::vector<std::pair<LogLevel, std::string>>& parts,
                                   std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_appended.wait_for(lock, bound, [&] {
    for (const auto& e : m_events)
      for (const auto& [level, part] : parts)
        if (e.level == level && e.message.find(part) != std::string::npos) return true;
    return false;
  });
}

std::vector<CapturedEvent> CapturingAppender::events() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

void CapturingAppender::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.clear();
}

LogCapture::LogCapture(const std::string& loggerName, LogLevel level)
    : m_logger(loggerName), m_savedLevel(m_logger.getLogLevel()), m_pAppender(new CapturingAppender()),
      m_appender(m_pAppender) {
  m_logger.setLogLevel(level);
  m_logger.addAppender(m_appender);
}

LogCapture::~LogCapture() {
  // Loggers deliver under the appender list's lock: once removed, no thread
  // is inside the appender or holds it, and it goes with this object.
  m_logger.removeAppender(m_appender);
  m_logger.setLogLevel(m_savedLevel);
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& e : events()) out.push_back(e.message);
  return out;
}

std::vector<std::string> LogCapture::messages(LogLevel level) const {
  std::vector<std::string> out;
  for (const auto& e : events()) {
    if (e.level == level) out.push_back(e.message);
  }
  return out;
}

std::vector<std::string> LogCapture::failedAssertions() const {
  std::vector<std::string> out;
  // Taken by value because the text is trimmed: "c1 Assertion failed (x) line=12" becomes
  // "Assertion failed (x)". Searching for " line=" from the end spares an earlier one inside the
  // assertion.
  for (std::string message : messages(ERROR)) {
    // Call loggers put the call's id before the assertion's own text.
    const std::size_t start = message.find("Assertion failed (");
    if (start == std::string::npos) continue;
    message.erase(0, start);
    const std::size_t line = message.rfind(" line=");
    if (line != std::string::npos) message.erase(line);
    out.push_back(message);
  }
  return out;
}

bool LogCapture::contains(LogLevel level, const std::string& message) const {
  for (const auto& e : events()) {
    // The whole message must match, whereas waitForCount and waitForAny accept a part of it.
    if (e.level == level && e.message == message) return true;
  }
  return false;
}

}  // namespace Quorvel::Testing
