/*
 * Turns log events into an alarm state that append raises and resetAlarmState clears. An event
 * counts only if its level maps to a colour, its logger is not quiet and its state is above the
 * current one. State and event copy change together under one mutex, but the two getters lock
 * separately, so a pair of calls may straddle a change.
 */
#include "AlarmStateAppender.h"

#include <utility>

#include <quorvel/Logger>

namespace Quorvel {
namespace {

// The state an event of that level raises to; GREEN for a level that
// raises nothing (only the exact levels count).
AlarmStateAppender::AlarmState raisedState(log4cplus::LogLevel level) {
  switch (level) {
    case WARN:
      return AlarmStateAppender::YELLOW;
    case ERROR:
      return AlarmStateAppender::ORANGE;
    case FATAL:
      return AlarmStateAppender::RED;
    default:
      return AlarmStateAppender::GREEN;
  }
}

}  // namespace

AlarmStateAppender::AlarmStateAppender(std::vector<std::string> quietLoggers)
    : m_quietLoggers(std::move(quietLoggers)) {
  setThreshold(WARN);
}

// log4cplus needs this call in the derived destructor, while the close override still exists.
AlarmStateAppender::~AlarmStateAppender() { destructorImpl(); }

AlarmStateAppender::AlarmState AlarmStateAppender::getAlarmState() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_alarmState;
}

const char* AlarmStateAppender::alarmStateString(AlarmState state) {
  switch (state) {
    case GREEN:
      return "GREEN";
    case YELLOW:
      return "YELLOW";
    case ORANGE:
      return "ORANGE";
    case RED:
      return "RED";
  }
  return "???";
}

std::unique_ptr<log4cplus::spi::InternalLoggingEvent> AlarmStateAppender::getAlarmEvent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_pAlarmEvent) return nullptr;
  return std::make_unique<log4cplus::spi::InternalLoggingEvent>(*m_pAlarmEvent);
}

void AlarmStateAppender::resetAlarmState() {
  // Declared before the lock, so the old event is freed after the mutex is released.
  std::unique_ptr<log4cplus::spi::InternalLoggingEvent> dropped;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_alarmState = GREEN;
  dropped = std::move(m_pAlarmEvent);
}

bool AlarmStateAppender::quiet(const std::string& logger) const {
  for (const std::string& name : m_quietLoggers) {
    // The dot check keeps siblings apart: "a.b" silences "a.b" and "a.b.c" but not "a.bc".
    if (logger.starts_with(name) && (logger.size() == name.size() || logger[name.size()] == '.')) return true;
  }
  return false;
}

void AlarmStateAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  const AlarmState raised = raisedState(event.getLogLevel());
  if (raised == GREEN || quiet(event.getLoggerName())) return;
  // The copy is made outside the lock; only the swap happens under it.
  auto copy = std::make_unique<log4cplus::spi::InternalLoggingEvent>(event);
  std::lock_guard<std::mutex> lock(m_mutex);
  // An equal state keeps the earlier event: a second ERROR while ORANGE changes nothing.
  if (raised <= m_alarmState) return;
  m_alarmState = raised;
  m_pAlarmEvent.swap(copy);
}

}  // namespace Quorvel
