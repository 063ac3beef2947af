#include <quorvel/CachedLLLogger>

namespace Quorvel {

CachedLLLogger& CachedLLLogger::operator=(const CachedLLLogger& other) {
  Logger::operator=(other);
  m_cache.store(other.m_cache.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return *this;
}

CachedLLLogger& CachedLLLogger::operator=(const Logger& logger) {
  Logger::operator=(logger);
  m_cache.store(0, std::memory_order_relaxed);
  return *this;
}

LogLevel CachedLLLogger::refresh() const {
  // The count first: a change made while the level is read leaves the cache
  // stale, to be read again at the next test.
  const std::uint32_t changes = levelChanges();
  // Once logging is shut down only what standard error takes, as Logger.
  const LogLevel level = loggingAvailable() ? getChainedLogLevel() : WARN;
  m_cache.store(std::uint64_t{changes} << 32 | static_cast<std::uint32_t>(level), std::memory_order_relaxed);
  return level;
}

void CachedLLLogger::log(LogLevel level, const std::string& message, const char* file, int line) const {
  if (isEnabledFor(level)) forcedLog(level, message, file, line);
}

}  // namespace Quorvel
