#include <quorvel/CachedLLLogger>

namespace Quorvel {

CachedLLLogger& CachedLLLogger::operator=(const Logger& logger) {
  Logger::operator=(logger);
  m_iCachedLevel = NOT_SET;
  return *this;
}

void CachedLLLogger::log(LogLevel level, const std::string& message, const char* file, int line) const {
  if (isEnabledFor(level)) forcedLog(level, message, file, line);
}

}  // namespace Quorvel
