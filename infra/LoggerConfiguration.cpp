// The logging configuration operations of Logger: the console set-up, the
// set-up from the "log4cplus" section of a configuration, and the test of
// the configuration in force.
#include <quorvel/Logger>

#include <mutex>

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/hierarchy.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/FileAppender>
#include <quorvel/ParameterTrie>
#include <quorvel/RemoteSyslogAppender>

#include "AppenderType.h"

QUORVEL_FILE_LOGGER(loggerLogger, "quorvel.infra.Logger")

namespace Quorvel {
namespace {

// configure() falls back to configureDefault() while it holds the lock.
std::recursive_mutex& configurationLock() {
  static std::recursive_mutex lock;
  return lock;
}
[[maybe_unused]] std::recursive_mutex& s_configurationLockAtLoad = configurationLock();

log4cplus::Logger root() { return log4cplus::Logger::getDefaultHierarchy().getRoot(); }

bool rootHasLevel() { return root().getLogLevel() != log4cplus::NOT_SET_LOG_LEVEL; }

// log4cplus's plain file appender loses lines on a full disk without a word
// and leaves cut lines behind: the configurations that name it get ours.
void useOwnFileAppender(log4cplus::helpers::Properties& properties) {
  static const std::string prefix = "log4cplus.appender.";
  for (const std::string& name : properties.propertyNames()) {
    if (!name.starts_with(prefix) || name.find('.', prefix.size()) != std::string::npos) continue;
    if (properties.getProperty(name) == "log4cplus::FileAppender") {
      properties.setProperty(name, FileAppender::getTypeName());
    }
  }
}

}  // namespace

bool Logger::configurationOK() {
  return loggingAvailable() && rootHasLevel() && !root().getAllAppenders().empty();
}

bool Logger::configureDefault() {
  std::lock_guard<std::recursive_mutex> lock(configurationLock());
  log4cplus::Hierarchy& hierarchy = log4cplus::Logger::getDefaultHierarchy();
  hierarchy.resetConfiguration();
  log4cplus::BasicConfigurator(hierarchy).configure();
  levelsChanged();
  return true;
}

bool Logger::configure(const ParameterTrie& config, std::ostream& errorStream) {
  std::lock_guard<std::recursive_mutex> lock(configurationLock());
  const ParameterTrie::TrieType* section = config.fastFind("log4cplus");
  if (section == nullptr) {
    static const char* const text = "failed to configure Logger, no log4cplus section could be found";
    QUORVEL_ERROR(loggerLogger(), text);
    errorStream << text;
    return false;
  }
  // Only the section goes to log4cplus, under its own name.
  ParameterTrie logging;
  *logging.insert("log4cplus", ParameterValue()).first = *section;
  log4cplus::helpers::Properties properties;
  logging.convertTo(properties);

  log4cplus::Hierarchy& hierarchy = log4cplus::Logger::getDefaultHierarchy();
  hierarchy.resetConfiguration();
  registerAppenderType<RemoteSyslogAppender>();
  registerAppenderType<FileAppender>();
  useOwnFileAppender(properties);
  log4cplus::PropertyConfigurator(properties, hierarchy).configure();
  levelsChanged();
  if (configurationOK()) {
    configureACE_Trace();
    return true;
  }

  errorStream << "log4cplus.rootLogger=" << properties.getProperty("log4cplus.rootLogger")
              << " : Invalid logger configuration. ";
  if (!rootHasLevel()) {
    errorStream << "Invalid rootLogger log level.";
  } else {
    errorStream << "rootLogger has no valid appenders." << std::endl;
    logging.write(errorStream);
  }
  configureDefault();
  return false;
}

bool Logger::configure(const ParameterTrie& config) {
  std::ostringstream discarded;
  return configure(config, discarded);
}

}  // namespace Quorvel
