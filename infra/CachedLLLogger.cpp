#include <quorvel/CachedLLLogger>

namespace Quorvel {

CachedLLLogger& CachedLLLogger::operator=(const CachedLLLogger& other) {
  Logger::operator=(other);
  m_iCachedLevel.store(other.cachedLevel(), std::memory_order_relaxed);
  return *this;
}

CachedLLLogger& CachedLLLogger::operator=(const Logger& logger) {
  Logger::operator=(logger);
  m_iCachedLevel.store(NOT_SET, std::memory_order_relaxed);
  return *this;
}

void CachedLLLogger::log(LogLevel level, const std::string& message, const char* file, int line) const {
  if (isEnabledFor(level)) forcedLog(level, message, file, line);
}

}  // namespace Quorvel
