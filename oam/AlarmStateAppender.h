// The application's alarm state, kept by a log4cplus appender on the top
// logger: GREEN while nothing worse than INFO was logged, then YELLOW,
// ORANGE and RED after the first WARN, ERROR and FATAL. It only rises
// until reset, and keeps a copy of the event that raised it last. The
// loggers its installer names quiet (and those below them) raise nothing:
// the peers' faults.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

namespace Quorvel {

class AlarmStateAppender : public log4cplus::Appender {
public:
  enum AlarmState : int { GREEN = 0, YELLOW = 1, ORANGE = 2, RED = 3 };

  // Sees WARN and above only, of any logger but the quiet ones.
  explicit AlarmStateAppender(std::vector<std::string> quietLoggers = {});
  ~AlarmStateAppender() override;

  void close() override {}

  AlarmState getAlarmState() const;
  // "GREEN", "YELLOW", "ORANGE", "RED"; "???" for anything else.
  static const char* alarmStateString(AlarmState state);
  // A copy of the event that raised the state last, null when there is
  // none: logging threads replace the kept one at any time.
  std::unique_ptr<log4cplus::spi::InternalLoggingEvent> getAlarmEvent() const;
  void resetAlarmState();

protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
  bool quiet(const std::string& logger) const;

  const std::vector<std::string> m_quietLoggers;
  // Logging threads write, the OAM manager's thread reads and resets.
  mutable std::mutex m_mutex;
  AlarmState m_alarmState = GREEN;
  std::unique_ptr<log4cplus::spi::InternalLoggingEvent> m_pAlarmEvent;
};

}  // namespace Quorvel
