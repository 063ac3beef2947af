// A log4cplus appender that keeps every event it sees, so tests can assert
// exact log lines; LogCapture attaches one to a logger for a scope.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <log4cplus/appender.h>

#include <quorvel/Logger>

namespace Quorvel::Testing {

struct CapturedEvent {
  std::string logger;
  LogLevel level;
  std::string message;
  std::string file;
  int line;
};

class CapturingAppender : public log4cplus::Appender {
public:
  CapturingAppender();
  ~CapturingAppender() override;

  void close() override {}
  std::vector<CapturedEvent> events() const;
  void clear();
  // Waits until an event with that level and message has been seen; false
  // when none came within the bound.
  bool waitFor(LogLevel level, const std::string& message, std::chrono::milliseconds bound);
  // Waits until `count` events at that level hold `part` in their message.
  bool waitForCount(LogLevel level, const std::string& part, std::size_t count, std::chrono::milliseconds bound);
  // Waits until an event holds one of the parts, each at its level.
  bool waitForAny(const std::vector<std::pair<LogLevel, std::string>>& parts, std::chrono::milliseconds bound);

protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_appended;
  std::vector<CapturedEvent> m_events;
};

// Attaches a capturing appender to a logger (and sets its level) for the
// life of the object; restores the logger afterwards.
class LogCapture {
public:
  explicit LogCapture(const std::string& loggerName = "quorvel", LogLevel level = TRACE);
  ~LogCapture();

  std::vector<CapturedEvent> events() const { return m_pAppender->events(); }
  std::vector<std::string> messages() const;
  // Messages at exactly that level.
  std::vector<std::string> messages(LogLevel level) const;
  bool contains(LogLevel level, const std::string& message) const;
  // The assertions reported at ERROR, without the line that changes with
  // every edit: "Assertion failed (<condition>) file=<file>".
  std::vector<std::string> failedAssertions() const;
  // For a message logged on another thread.
  bool waitFor(LogLevel level, const std::string& message,
               std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    return m_pAppender->waitFor(level, message, bound);
  }
  bool waitForCount(LogLevel level, const std::string& part, std::size_t count,
                    std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    return m_pAppender->waitForCount(level, part, count, bound);
  }
  // For one of several outcomes, each a part of a message at its level.
  bool waitForAny(const std::vector<std::pair<LogLevel, std::string>>& parts,
                  std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    return m_pAppender->waitForAny(parts, bound);
  }
  void clear() { m_pAppender->clear(); }

private:
  Logger m_logger;
  LogLevel m_savedLevel;
  CapturingAppender* m_pAppender;
  log4cplus::SharedAppenderPtr m_appender;
};

}  // namespace Quorvel::Testing
