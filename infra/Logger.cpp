#include <quorvel/Logger>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <string_view>
#include <strings.h>
#include <vector>

#include <ace/Trace.h>
#include <log4cplus/config.hxx>
#include <log4cplus/hierarchy.h>
#include <log4cplus/spi/loggerimpl.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/syncprims.h>

#include "ACEBackend.h"
#include "LogFileWatcher.h"

namespace Quorvel {
namespace {

using log4cplus::spi::LoggerImpl;

std::atomic<bool> s_bLoggingAvailable{false};
std::atomic<bool> s_bReportUnlisted{false};

// log4cplus keeps a logger's parent and additivity protected; reading them
// here lets the delivery path walk the chain as log4cplus itself does.
struct LoggerImplAccess : LoggerImpl {
  static LoggerImpl* parentOf(LoggerImpl* impl) { return (impl->*(&LoggerImplAccess::parent)).get(); }
  static bool additiveOf(LoggerImpl* impl) { return impl->*(&LoggerImplAccess::additive); }
  // log4cplus's own test (the hierarchy's disabled levels, then the nearest
  // level set up the chain) with one call instead of four: a SIP call tests
  // levels some 600 times. A chain with no level at all is left to log4cplus,
  // which reports it.
  static bool enabledFor(LoggerImpl* impl, log4cplus::LogLevel level) {
    if (impl->getHierarchy().isDisabled(level)) return false;
    for (LoggerImpl* link = impl; link != nullptr; link = parentOf(link)) {
      const log4cplus::LogLevel own = link->*(&LoggerImplAccess::ll);
      if (own != log4cplus::NOT_SET_LOG_LEVEL) return level >= own;
    }
    return impl->isEnabledFor(level);
  }
  // Counted under the list's lock, without copying the list (and counting
  // every appender up and down) for each message.
  static std::size_t appenderCount(LoggerImpl* impl) {
    log4cplus::thread::MutexGuard guard(impl->appender_list_mutex);
    return (impl->*(&LoggerImplAccess::appenderList)).size();
  }
};

// Shuts logging down before log4cplus's own statics go: it is made right
// after log4cplus is initialised, so it is destroyed just before them.
struct LoggingShutdownAtExit {
  ~LoggingShutdownAtExit() { Logger::shutdownLogging(); }
};

// Brings log4cplus and the ACE routing up once, on the first Logger.
void ensureLoggingUp() {
  static const bool up = [] {
    log4cplus::initialize();
    s_bLoggingAvailable = true;
    static LoggingShutdownAtExit shutdownAtExit;
    ACEBackend::getInstance();
    return true;
  }();
  (void)up;
}

// Sorted, from the sources at build time.
constexpr std::string_view kProgramLoggerNames[] = {
#include "ProgramLoggerNames.inc"
};

// The unlisted names reported so far.
std::mutex s_reportedMutex;
// Kept to the end: loggers may be made while the process's statics go.
std::set<std::string>& reportedNames() {
  static auto& names = *new std::set<std::string>;
  return names;
}

bool inProgramTree(const std::string& name) { return name == "quorvel" || name.starts_with("quorvel."); }

// The name itself, or a name below it, in a sorted range of names.
template <typename Names>
bool holdsNameOrChild(const Names& names, const std::string& name) {
  if (std::binary_search(std::begin(names), std::end(names), name)) return true;
  const std::string parent = name + '.';
  const auto found = std::lower_bound(std::begin(names), std::end(names), parent);
  return found != std::end(names) && std::string_view(*found).starts_with(parent);
}

const char* levelName(LogLevel level) {
  switch (level) {
    case TRACE: return "TRACE";
    case DEBUG: return "DEBUG";
    case INFO: return "INFO";
    case WARN: return "WARN";
    case ERROR: return "ERROR";
    case FATAL: return "FATAL";
    default: return "?";
  }
}

}  // namespace

LogLevel parseLogLevelString(const char* text) {
  static const struct {
    const char* name;
    LogLevel level;
  } table[] = {{"FATAL_LOG_LEVEL", FATAL}, {"ERROR_LOG_LEVEL", ERROR}, {"WARN_LOG_LEVEL", WARN},
               {"INFO_LOG_LEVEL", INFO},   {"DEBUG_LOG_LEVEL", DEBUG}, {"TRACE_LOG_LEVEL", TRACE}};
  if (text != nullptr) {
    for (const auto& entry : table) {
      if (strcasecmp(text, entry.name) == 0) return entry.level;
    }
  }
  return NOT_SET;
}

std::atomic<std::uint32_t> Logger::s_levelChanges{1};

Logger::Logger() : Logger("quorvel") {}

Logger::Logger(const std::string& name) {
  ensureLoggingUp();
  if (s_bReportUnlisted.load(std::memory_order_relaxed)) checkListed(name);
  make(name);
}

// Its parent was checked when it was made.
Logger::Logger(const Logger& parent, const std::string& child) {
  ensureLoggingUp();
  make(parent.getName() + '.' + child);
}

void Logger::make(const std::string& name) {
  // Its ancestors are made first, so that no logger made later becomes the
  // new parent of loggers in use: log4cplus re-links such children under
  // its lock, while threads that log walk the chain without it.
  for (auto dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
    log4cplus::Logger::getInstance(name.substr(0, dot));
  }
  log4cplus::Logger::operator=(log4cplus::Logger::getInstance(name));
}

Logger::Logger(const Logger& other) : log4cplus::Logger(other) {}

Logger& Logger::operator=(const Logger& other) {
  if (this != &other) log4cplus::Logger::operator=(other);
  return *this;
}

LogLevel Logger::getLogLevel() const { return static_cast<LogLevel>(log4cplus::Logger::getLogLevel()); }

LogLevel Logger::getChainedLogLevel() const {
  return static_cast<LogLevel>(log4cplus::Logger::getChainedLogLevel());
}

void Logger::setLogLevel(LogLevel level) {
  log4cplus::Logger::setLogLevel(level);
  levelsChanged();
  configureACE_Trace();
}

bool Logger::isEnabledFor(LogLevel level) const {
  if (!s_bLoggingAvailable) return level >= WARN;
  return LoggerImplAccess::enabledFor(value, level);
}

void Logger::configureACE_Trace() {
  if (Logger("quorvel.ace").isEnabledFor(TRACE)) {
    ACE_Trace::start_tracing();
  } else {
    ACE_Trace::stop_tracing();
  }
}

void Logger::callAppenders(const log4cplus::spi::InternalLoggingEvent& event) const {
  for (LoggerImpl* impl = value; impl != nullptr; impl = LoggerImplAccess::parentOf(impl)) {
    // Under the list's lock, as log4cplus delivers: once an appender has been
    // removed, no thread is still inside it, and its owner may take it down.
    impl->appendLoopOnAppenders(event);
    if (!LoggerImplAccess::additiveOf(impl)) break;
  }
}

unsigned Logger::getChainedNumAppender() const {
  if (!s_bLoggingAvailable) return 1;   // the standard-error fallback
  unsigned count = 0;
  for (LoggerImpl* impl = value; impl != nullptr; impl = LoggerImplAccess::parentOf(impl)) {
    count += static_cast<unsigned>(LoggerImplAccess::appenderCount(impl));
    if (!LoggerImplAccess::additiveOf(impl)) break;
  }
  return count;
}

log4cplus::SharedAppenderPtr Logger::getChainedAppender(const std::string& name) const {
  for (LoggerImpl* impl = value; impl != nullptr; impl = LoggerImplAccess::parentOf(impl)) {
    if (auto appender = impl->getAppender(name)) return appender;
    if (!LoggerImplAccess::additiveOf(impl)) break;
  }
  return log4cplus::SharedAppenderPtr();
}

void Logger::log(LogLevel level, const std::string& message, const char* file, int line) const {
  if (isEnabledFor(level)) forcedLog(level, message, file, line);
}

void Logger::forcedLog(LogLevel level, const std::string& message, const char* file, int line) const {
  if (!s_bLoggingAvailable) {
    std::fprintf(stderr, "%s %s - %s\n", levelName(level), getName().c_str(), message.c_str());
    return;
  }
  const log4cplus::spi::InternalLoggingEvent event(getName(), level, message, file, line);
  callAppenders(event);
}

void Logger::forcedTrace(const char* text) const { forcedLog(TRACE, text, nullptr, -1); }

bool Logger::isKnownName(const std::string& name) {
  if (name.empty()) return false;
  if (holdsNameOrChild(kProgramLoggerNames, name) || log4cplus::Logger::exists(name)) return true;
  // A logger made by log4cplus alone (the configuration's) leaves its
  // parents unmade.
  std::vector<std::string> made;
  for (const log4cplus::Logger& logger : log4cplus::Logger::getCurrentLoggers()) made.push_back(logger.getName());
  std::sort(made.begin(), made.end());
  return holdsNameOrChild(made, name);
}

bool Logger::isListedName(const std::string& name) {
  return std::binary_search(std::begin(kProgramLoggerNames), std::end(kProgramLoggerNames), name);
}

void Logger::reportUnlistedNames(bool on) { s_bReportUnlisted = on; }

void Logger::checkListed(const std::string& name) {
  if (!inProgramTree(name) || isListedName(name) || log4cplus::Logger::exists(name)) return;
  {
    std::lock_guard<std::mutex> lock(s_reportedMutex);
    if (!reportedNames().insert(name).second) return;
  }
  // Outside the lock: the appenders may make loggers of their own.
  Logger("quorvel.infra.Logger")
      .log(WARN, "logger " + name + " is missing from the build's list of logger names: set-log-level refused it "
                 "until now", __FILE__, __LINE__);
}

bool Logger::loggingAvailable() { return s_bLoggingAvailable; }

void Logger::shutdownLogging() {
  // The watcher logs: it ends first, and the appenders that close after it
  // report to standard error.
  LogFileWatcher::instance().stop();
  if (s_bLoggingAvailable.exchange(false)) {
    levelsChanged();
    log4cplus::Logger::shutdown();
  }
  // Closing a console appender leaves its text in the stream's buffer.
  std::cout.flush();
}

void Logger::shutdownLoggingAtCrash() {
  LogFileWatcher::instance().abandon();
  if (s_bLoggingAvailable.exchange(false)) {
    levelsChanged();
    // Closed, not destroyed: the watcher, left running, may be in one of
    // them still.
    log4cplus::LoggerList loggers = log4cplus::Logger::getCurrentLoggers();
    loggers.push_back(log4cplus::Logger::getRoot());
    for (log4cplus::Logger& logger : loggers) {
      for (const log4cplus::SharedAppenderPtr& appender : logger.getAllAppenders()) appender->close();
    }
  }
  std::cout.flush();
}

}  // namespace Quorvel
