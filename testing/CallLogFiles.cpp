/*
 * Sets up logging so that call logs land in a temporary directory, and reads them back by call id.
 * The constructor replaces the logging configuration of the whole process and the destructor puts
 * the default back, so two overlapping objects would disturb each other.
 */
#include "quorvel-testing/CallLogFiles.h"

#include <filesystem>
#include <sstream>

#include <quorvel/CallLogger>
#include <quorvel/Logger>
#include <quorvel/ParameterTrie>

namespace Quorvel::Testing {

CallLogFiles::CallLogFiles(const std::string& loggerName) {
  ParameterTrie config;
  config.setParameter("log4cplus.rootLogger", ParameterValue("WARN, ROOT"));
  config.setParameter("log4cplus.appender.ROOT", ParameterValue("log4cplus::NullAppender"));
  // INFO is below the root's WARN, so this logger lets through lines that loggers inheriting the
  // root level drop.
  config.setParameter(("log4cplus.logger." + loggerName).c_str(), ParameterValue("INFO, CALL_LOG_APPENDER"));
  config.setParameter("log4cplus.appender.CALL_LOG_APPENDER", ParameterValue("log4cplus::NullAppender"));
  config.setParameter("log4cplus.appender.CALL_LOG_APPENDER.Directory", ParameterValue(m_dir.path().c_str()));
  config.setParameter("log4cplus.appender.CALL_LOG_APPENDER.layout", ParameterValue("log4cplus::PatternLayout"));
  config.setParameter("log4cplus.appender.CALL_LOG_APPENDER.layout.ConversionPattern", ParameterValue("%m%n"));
  config.setParameter("quorvel.infra.CallLogger.outputFilePrefix", ParameterValue("file-"));
  // CallLogger is configured only if Logger accepted the configuration; a failure is recorded, not
  // thrown.
  m_bConfigured = Logger::configure(config) && CallLogger::configure(config);
}

CallLogFiles::~CallLogFiles() { Logger::configureDefault(); }

std::vector<std::string> CallLogFiles::lines(const std::string& callId) const {
  std::vector<std::string> result;
  std::istringstream text(readFile(file(callId)));
  for (std::string line; std::getline(text, line);) result.push_back(line);
  return result;
}

bool CallLogFiles::anyFile() const {
  // An iterator on an empty directory equals the end iterator.
  return std::filesystem::directory_iterator(m_dir.path()) != std::filesystem::directory_iterator();
}

}  // namespace Quorvel::Testing
