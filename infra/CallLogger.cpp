/*
 * Gives each call in progress a log of its own, beside the loggers' usual appenders. One
 * process-wide Factory holds the settings and a table from call id to a counted share; callStart
 * fetches or makes that share, and callAppenders hands events to the usual appenders first and
 * then to the share. Loggers in the same call, copies included, hold the same share, and the call
 * is over when the table's is the last one left. Until configure has succeeded, loggers work
 * without shares.
 */
#include <quorvel/CallLogger>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

#include <ace/Cleanup.h>
#include <ace/Object_Manager.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/loggingevent.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/CachedLLLogger>
#include <quorvel/DateTimeDirectory>
#include <quorvel/Directory>
#include <quorvel/FileAppender>
#include <quorvel/LoggingIdEvent>
#include <quorvel/ObjectWithLogger>
#include <quorvel/OS>
#include <quorvel/Parameter>
#include <quorvel/ParameterInfoDB>
#include <quorvel/ParameterTrie>
#include <quorvel/TraceScope>

#include "LogWriteFaults.h"

QUORVEL_FILE_LOGGER(callLoggerLogger, "quorvel.infra.CallLogger")

namespace Quorvel {
namespace {

// A logger takes part in calls only when getChainedAppender finds an appender of this name;
// otherwise getCallLogger hands back a logger without a share.
const char s_szAppenderName[] = "CALL_LOG_APPENDER";
const char s_szDirectoryKey[] = "log4cplus.appender.CALL_LOG_APPENDER.Directory";
const char s_szAppenderKey[] = "log4cplus.appender.CALL_LOG_APPENDER";
const char s_szSamplingKey[] = "quorvel.infra.CallLogger.log1CallOutOf";
const char s_szCallIdPrefix[] = "call-id=";
// Call log folders hold what callers said: not for every local user.
constexpr mode_t s_folderMode = 0750;

// "<what> : <local date and time>" as an INFO line of the call's file.
log4cplus::spi::InternalLoggingEvent callBoundary(const char* what) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char when[128];
  // strftime returns 0 when the text does not fit and then leaves the buffer unspecified, so it is
  // made an empty string before use.
  if (std::strftime(when, sizeof when, "%c", &local) == 0) when[0] = '\0';
  return log4cplus::spi::InternalLoggingEvent("quorvel.infra.CallLogger.Appender", INFO, std::string(what) + when,
                                              nullptr, -1);
}

// Call identifiers are digits and dashes. Letters are kept as well; any
// other character (a '/', a '.') becomes '_', so that no identifier names
// a file outside the folder.
std::string fileNameOf(const std::string& callId) {
  std::string name = callId;
  for (char& c : name) {
    // Plain ASCII ranges, so the locale has no say. Characters are replaced one for one: "12/3.4"
    // becomes "12_3_4".
    const bool kept = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!kept) c = '_';
  }
  return name;
}

// errno holds the cause only until another call changes it, so use this directly after the
// failure.
std::string lastSystemError() { return OS::strerror(errno); }

// A value of any type but string counts as empty text. The characters are copied into the returned
// string before the local value they come from is destroyed.
std::string textOrDefault(const ParameterTrie& config, const char* key) {
  const ParameterValue value = valueOrDefault(config, key);
  return value.getType() == ParameterValue::STRING_TYPE ? static_cast<const char*>(value) : "";
}

}  // namespace

// A call's file: opened with a "Call start" line, closed with a "Call end"
// line, and written without the call's own id, which the file name gives.
// The calls' files fail and work again as one, on one disk: told once.
class CallLogger::FileCallAppender : public FileAppender {
public:
  FileCallAppender(const log4cplus::helpers::Properties& properties, const std::shared_ptr<LogWriteFaults>& faults,
                   const std::shared_ptr<FileCalls>& calls)
      : FileAppender(properties, faults, calls) {
    // Goes to the base class directly: a boundary line carries no call id to take out.
    FileAppender::append(callBoundary("Call start : "));
  }
  ~FileCallAppender() override;

  QUORVEL_STATIC_MEM_ACCOUNT("CallLogger::FileCallAppender")

protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    // Only a LoggingIdEvent can carry the id; other events are written unchanged.
    if (const auto* withIds = dynamic_cast<const LoggingIdEvent*>(&event)) {
      FileAppender::append(withIds->withoutLoggingId(s_szCallIdPrefix));
    } else {
      FileAppender::append(event);
    }
  }
};

// The process's per-call logging: its configuration and the calls in progress.
class CallLogger::Factory : public ACE_Cleanup, public ObjectWithLogger<CachedLLLogger> {
public:
  Factory() : ObjectWithLogger<CachedLLLogger>(CachedLLLogger(callLoggerLogger())) {
    TraceScope scope(getLogger(), "CallLogger::Factory ctor");
    ACE_Object_Manager::at_exit(static_cast<ACE_Cleanup*>(this));
  }
  ~Factory() override { TraceScope scope(getLogger(), "CallLogger::Factory dtor"); }

  // On the heap because the constructor registers the object with ACE, whose default cleanup
  // deletes it at exit. The static pointer makes the first use create it, once, even with several
  // threads.
  static Factory& getInstance() {
    static Factory* const instance = new Factory();
    return *instance;
  }

  bool configure(const ParameterTrie& config);
  // A null argument is replaced by a new object, so m_pFileCalls is never null. newCall reads it
  // when it makes a file, so set it before the calls it is meant for.
  void setFileCalls(std::shared_ptr<FileAppender::FileCalls> calls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pFileCalls = calls ? std::move(calls) : std::make_shared<FileAppender::FileCalls>();
  }
  // A logger of that name in the call.
  CallLogger getCallLogger(const Logger& named, const std::string& callId);
  // Nulls the logger's share; the call goes when only the table holds it.
  void cleanupAppender(CallAppenderPtr& callAppender);

  // Counts the calls in the table, also those that sampling left without a file.
  unsigned getCurrentNumCall() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<unsigned>(m_appenderByCallIdHash.size());
  }
  // The largest size the table has had; it is raised in newCall and does not fall when calls end.
  unsigned getMaxNumCall() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uiMaxNumCall;
  }

  QUORVEL_STATIC_MEM_ACCOUNT("CallLogger::Factory")

private:
  // One complete configuration, filled in aside by configure and then assigned as a whole.
  struct Settings {
    std::string outputDirectory;
    bool dateTimeDirectory = false;
    std::string filePrefix;
    std::string fileSuffix;
    // Every call's file appender is made from these.
    log4cplus::helpers::Properties appenderProperties;
    // With 3, new calls number 0, 3, 6 and so on get a file. Must be at least 1, since newCall
    // divides by it.
    unsigned oneCallOutOf = 1;
  };

  // Made when missing; false when it cannot be made or written.
  bool outputDirectoryUsable(const char* directory) const;
  // A new call's share, with a file when sampling picks it; null when its
  // date-hour folder cannot be made.
  CallAppenderPtr newCall(const std::string& callId);

  bool m_bConfigured = false;
  Settings m_settings;
  // Keyed by the id as given, not by the file name made from it. Entries are not null: newCall
  // returns before storing anything when the folder fails.
  std::unordered_map<std::string, CallAppenderPtr> m_appenderByCallIdHash{100};
  const std::shared_ptr<LogWriteFaults> m_pFileFaults = std::make_shared<LogWriteFaults>();
  std::shared_ptr<FileAppender::FileCalls> m_pFileCalls = std::make_shared<FileAppender::FileCalls>();
  // Guards the settings, the table, m_pFileCalls and both counters. newCall expects its caller to
  // hold it already.
  std::mutex m_mutex;
  unsigned m_uiCallCounter = 0;
  unsigned m_uiMaxNumCall = 0;
};

// Runs when the last reference to the appender goes, so the time in the "Call end" line is that of
// the release, not of the last event.
CallLogger::FileCallAppender::~FileCallAppender() {
  QUORVEL_DEBUG(callLoggerLogger(), "FileCallLogger : call end. Appender dtor, file about to be closed");
  closeWithLastLine(callBoundary("Call end : "));
}

bool CallLogger::Factory::outputDirectoryUsable(const char* directory) const {
  const CachedLLLogger& logger = getLogger();
  struct stat status {};
  if (::stat(directory, &status) != 0) {
    QUORVEL_DEBUG(logger, "Call Logger configuration. Failed to stat directory " << directory << " : "
                                                                                 << lastSystemError());
    QUORVEL_INFO(logger, "Call Logger configuration. Creating output directory " << directory);
    if (!Directory::make(directory, s_folderMode, true)) {
      QUORVEL_ERROR(logger, "failed to create call logging output directory " << directory);
      return false;
    }
    // Read again because the first stat failed and gave no mode bits for the check below.
    if (::stat(directory, &status) != 0) {
      QUORVEL_ERROR(logger, "Call Logger configuration. Failed to stat directory " << directory);
      return false;
    }
  }
  if ((status.st_mode & S_IWUSR) == 0) {
    QUORVEL_ERROR(logger, "Call Logger configuration. Don't have write permission on directory "
                              << directory << ". stat.st_mode=0x" << std::hex << status.st_mode);
    return false;
  }
  return true;
}

// Checks everything into a local Settings and returns false at the first missing or unusable item.
// The mutex is held throughout, so no call can start halfway through a change of settings.
bool CallLogger::Factory::configure(const ParameterTrie& config) {
  CachedLLLogger& logger = getLogger();
  TraceScope scope(logger, "CallLogger::Factory::configure", logger.getLogLevel());
  std::lock_guard<std::mutex> lock(m_mutex);

  // Taken only when all is well: a failed later run leaves the earlier one in force.
  Settings settings;
  if (!config.getStringParameter(s_szDirectoryKey, settings.outputDirectory)) {
    Parameter::logUndefinedParameter(s_szDirectoryKey, ParameterValue::STRING_TYPE);
    return false;
  }
  QUORVEL_DEBUG(logger, "Call Logger configuration output directory is : " << s_szDirectoryKey << "="
                                                                           << settings.outputDirectory);
  if (settings.outputDirectory.empty()) {
    QUORVEL_ERROR(logger, "Call Logger configuration. " << s_szDirectoryKey << " is empty");
    return false;
  }
  // A directory created here stays, even when a later check makes this run fail.
  if (!outputDirectoryUsable(settings.outputDirectory.c_str())) return false;

  const ParameterValue dateTimeDirectory = valueOrDefault(config, "quorvel.infra.CallLogger.dateTimeDirectory");
  // A value that is not a boolean counts as false.
  settings.dateTimeDirectory =
      dateTimeDirectory.getType() == ParameterValue::BOOL_TYPE && static_cast<bool>(dateTimeDirectory);
  QUORVEL_DEBUG(logger, "m_bDateTimeDirectory=" << (settings.dateTimeDirectory ? 1 : 0));
  settings.filePrefix = textOrDefault(config, "quorvel.infra.CallLogger.outputFilePrefix");
  settings.fileSuffix = textOrDefault(config, "quorvel.infra.CallLogger.outputFileSuffix");

  const ParameterTrie::TrieType* appender = config.fastFind(s_szAppenderKey);
  if (appender == nullptr) {
    QUORVEL_ERROR(logger, "Call Logger configuration. " << s_szAppenderKey << " is not present in the configuration");
    return false;
  }
  // The appender's own properties, relative to it; its class name is not one.
  ParameterTrie appenderConfig(*appender);
  // Clears the node's own value in the copy only; the caller's configuration keeps it.
  appenderConfig.data().clear();
  appenderConfig.convertTo(settings.appenderProperties);

  const ParameterValue sampling = valueOrDefault(config, s_szSamplingKey);
  int oneCallOutOf = sampling.getType() == ParameterValue::INT_TYPE ? static_cast<int>(sampling) : 1;
  // Tested while still signed: -1 turned into unsigned would be 4294967295 and pass for a valid
  // rate, and 0 would make newCall divide by zero.
  if (oneCallOutOf < 1) {
    QUORVEL_WARN(logger, oneCallOutOf << " is an invalid value for parameter " << s_szSamplingKey
                                      << ". Valid if >= 1. Will use 1");
    oneCallOutOf = 1;
  }
  settings.oneCallOutOf = static_cast<unsigned>(oneCallOutOf);
  // Replaces the settings in one step. Calls already in progress keep the appenders they were
  // given; only new calls use these.
  m_settings = settings;
  m_bConfigured = true;
  return true;
}

// Builds the path, applies sampling and stores the share in the table. With directory "logs",
// prefix "p_", suffix ".log" and no hour folder, call 12-3 gets "logs/p_12-3.log". Call it with
// m_mutex held, and only for an id that is not in the table.
CallLogger::CallAppenderPtr CallLogger::Factory::newCall(const std::string& callId) {
  const CachedLLLogger& logger = getLogger();
  QUORVEL_DEBUG(logger, "CallLogger : new call");
  std::string path = m_settings.outputDirectory;
  if (m_settings.dateTimeDirectory) {
    std::string hour;
    DateTimeDirectory::formName(hour);
    path += '/' + hour;
    // The folder is named from the current time, so it is made when the call starts and not in
    // configure. A call that runs past the hour stays in the folder it started in.
    if (!Directory::make(path.c_str(), s_folderMode, true)) {
      QUORVEL_ERROR(logger, "failed to create call logging directory " << path << ". " << lastSystemError());
      return CallAppenderPtr();
    }
  }
  const std::string fileName = fileNameOf(callId);
  if (fileName != callId) {
    QUORVEL_WARN(logger, "call id " << callId << " is no file name; its call log file is named " << fileName);
  }
  path += '/' + m_settings.filePrefix + fileName + m_settings.fileSuffix;
  log4cplus::helpers::Properties& properties = m_settings.appenderProperties;
  // The one property set is reused for all calls and its "File" entry overwritten each time; the
  // mutex keeps two new calls from mixing their paths.
  properties.setProperty("File", path);
  QUORVEL_TRACE(logger, "Filename for new call is : " << path);
  QUORVEL_TRACE(logger, "and log4cplus property for new call is : " << properties.getProperty("File"));

  // Counted only after the folder is there, so a call that failed above does not use up a turn in
  // the sampling.
  const unsigned callNumber = m_uiCallCounter++;
  log4cplus::SharedAppenderPtr file;
  // With oneCallOutOf at 1 the remainder is 0 for all numbers and no call is left out. Otherwise
  // the pointer may stay null, and CallAppender then drops what it is given.
  if (callNumber % m_settings.oneCallOutOf == 0) file = new FileCallAppender(properties, m_pFileFaults, m_pFileCalls);
  CallAppenderPtr callAppender(new CallAppender(callId, file));
  // Calls without a file are stored as well, so that later loggers of the same call find the
  // decision already made and are not sampled again.
  m_appenderByCallIdHash[callId] = callAppender;
  m_uiMaxNumCall = std::max(m_uiMaxNumCall, static_cast<unsigned>(m_appenderByCallIdHash.size()));
  return callAppender;
}

// Returns a logger with the name of the one given, holding a share of the call. Finding the share
// and copying it happen under one lock, so cleanupAppender cannot end the call in between.
CallLogger CallLogger::Factory::getCallLogger(const Logger& named, const std::string& callId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CachedLLLogger& logger = getLogger();
  TraceScope scope(logger, "CallLogger::Factory::getCallLogger", logger.getLogLevel());
  if (!m_bConfigured || !named.getChainedAppender(s_szAppenderName)) return CallLogger(named);

  CallAppenderPtr callAppender;
  const auto found = m_appenderByCallIdHash.find(callId);
  if (found != m_appenderByCallIdHash.end()) {
    QUORVEL_DEBUG(logger, "CallLogger : ongoing call");
    callAppender = found->second;
  } else {
    callAppender = newCall(callId);
    // Without its folder the call goes on with the usual appenders only. Nothing was stored, so
    // the next logger asking for this id tries again.
    if (callAppender.isNull()) return CallLogger(named);
  }
  QUORVEL_DEBUG(logger, "m_appenderByCallIdHash.size()=" << m_appenderByCallIdHash.size());
  return CallLogger(named, callAppender);
}

// Each logger that held a share must come through here when it gives it up; simply dropping the
// pointer would leave the table's share behind and the call would count as current for good.
void CallLogger::Factory::cleanupAppender(CallAppenderPtr& callAppender) {
  CachedLLLogger& logger = getLogger();
  TraceScope scope(logger, "CallLogger::Factory::cleanupAppender", logger.getLogLevel());
  if (callAppender.isNull()) return;
  CallAppenderPtr ended;  // released after the mutex: its file is closed then
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The id is read from the share itself, so this has to come before the share is nulled.
    const auto found = m_appenderByCallIdHash.find(callAppender->getCallId());
    if (found == m_appenderByCallIdHash.end()) {
      QUORVEL_ERROR(logger, "CallLogger::Factory::cleanupAppender"
                                << " : invalid call-id : " << callAppender->getCallId());
      QUORVEL_ASSERT_LOG(found != m_appenderByCallIdHash.end(), logger);
      callAppender = CallAppenderPtr();
      return;
    }
    // Dropped before the test below, or this logger's own share would keep the count above one.
    callAppender = CallAppenderPtr();
    Assertion(!found->second.isNull(), "found->second != 0", logger, QUORVEL_FILE, __LINE__);
    // True when only the table's share is left. New shares come from the table, under this mutex,
    // or from copying a logger that holds one, so nobody can revive the call now. With two loggers
    // in a call, the first to leave finds a count of 2 and the second finds 1.
    if (found->second.unique()) {
      QUORVEL_DEBUG(logger, "Cleaning up call " << found->first);
      // Keeps the appender alive past the erase, so that writing the last line and closing the
      // file do not hold up other calls waiting for the mutex.
      ended = found->second;
      m_appenderByCallIdHash.erase(found);
      QUORVEL_DEBUG(logger, "m_appenderByCallIdHash.size()=" << m_appenderByCallIdHash.size());
    }
  }
}

void CallLogger::CallAppender::doAppend(const log4cplus::spi::InternalLoggingEvent& event) {
  // Null for a call that sampling passed over; its events then go to the usual appenders alone.
  if (m_appender) m_appender->doAppend(event);
}

CallLogger::CallLogger() = default;

CallLogger::CallLogger(const std::string& name) : LoggingIdLogger(name) {}

CallLogger::CallLogger(const Logger& parent, const std::string& child) : LoggingIdLogger(parent, child) {}

// Takes no share, even when the argument is really a CallLogger seen as a Logger. getCallLogger
// relies on this for its fallback.
CallLogger::CallLogger(const Logger& logger) : LoggingIdLogger(logger) {}

// The copy takes a share of its own, so the call lasts until the copy has gone too.
CallLogger::CallLogger(const CallLogger& other) = default;

CallLogger::CallLogger(const Logger& logger, const CallAppenderPtr& callAppender)
    : LoggingIdLogger(logger), m_pCallAppender(callAppender) {
  // For a logger inside a call only; loggers without a share use the constructors above.
  Assertion(!m_pCallAppender.isNull(), "m_pCallAppender != 0", QUORVEL_FILE, __LINE__);
}

CallLogger& CallLogger::operator=(const CallLogger& other) {
  if (this == &other) return *this;
  // The old share goes through the Factory, so that its call is ended if this was its last logger.
  // When both loggers are in the same call there is nothing to give up.
  if (m_pCallAppender.get() != other.m_pCallAppender.get()) Factory::getInstance().cleanupAppender(m_pCallAppender);
  LoggingIdLogger::operator=(other);
  m_pCallAppender = other.m_pCallAppender;
  return *this;
}

CallLogger::~CallLogger() { Factory::getInstance().cleanupAppender(m_pCallAppender); }

void CallLogger::callStart(const char* callId) {
  // The new share is taken first, so that starting the call the logger is
  // already in keeps its file.
  const CallLogger fresh = Factory::getInstance().getCallLogger(*this, callId);
  // If the call is the same one, fresh and the table still hold it, so it is not ended here. The
  // share is null afterwards, and the assignment that follows has nothing to clean up.
  callEnd();
  *this = fresh;
  // Named with its class on purpose: this class's logCallId calls callStart and would recurse
  // without end.
  LoggingIdLogger::logCallId(callId);
}

// Logging a call id through this class also moves the logger into that call.
void CallLogger::logCallId(const char* callId) { callStart(callId); }

// Ends this logger's part only; the file stays open while other loggers hold the call. Does no
// harm outside a call, since a null share is ignored.
void CallLogger::callEnd() {
  Factory::getInstance().cleanupAppender(m_pCallAppender);
  clearCallId();
}

void CallLogger::callAppenders(const log4cplus::spi::InternalLoggingEvent& event) const {
  Logger::callAppenders(event);
  if (!m_pCallAppender.isNull()) m_pCallAppender->doAppend(event);
}

// A share counts as one appender, also when sampling gave the call no file.
unsigned CallLogger::getChainedNumAppender() const {
  return Logger::getChainedNumAppender() + (m_pCallAppender.isNull() ? 0 : 1);
}

bool CallLogger::configure(const ParameterTrie& config) { return Factory::getInstance().configure(config); }

void CallLogger::setFileCalls(std::shared_ptr<FileAppender::FileCalls> calls) {
  Factory::getInstance().setFileCalls(std::move(calls));
}

bool CallLogger::initializeClass() {
  Factory::getInstance();
  return true;
}

namespace {
// Made at load, so that at exit it outlives the objects made later that
// still hold call loggers.
[[maybe_unused]] const bool s_callLoggingAtLoad = CallLogger::initializeClass();
}  // namespace

unsigned CallLogger::getCurrentNumCall() { return Factory::getInstance().getCurrentNumCall(); }

unsigned CallLogger::getMaxNumCall() { return Factory::getInstance().getMaxNumCall(); }

}  // namespace Quorvel
