#include "KvSipCallLogBuffer.h"

KvSipCallLogBuffer::~KvSipCallLogBuffer() { delete m_pLogger; }

void KvSipCallLogBuffer::logCallMessage(const char* text, Quorvel::LogLevel level) {
  KvMutexGuard guard(m_Mutex);
  if (m_bLoggerSet)
    write(text, level);
  else
    m_Pending.emplace_back(level, KvString(text));
}

void KvSipCallLogBuffer::setLogger(Quorvel::Logger* logger) {
  KvMutexGuard guard(m_Mutex);
  if (m_bLoggerSet) {
    delete logger;
    return;
  }
  m_pLogger = logger;
  m_bLoggerSet = true;
  for (const auto& [level, text] : m_Pending) write(text, level);
  m_Pending.clear();
}

bool KvSipCallLogBuffer::loggerIsSet() const {
  KvMutexGuard guard(m_Mutex);
  return m_bLoggerSet;
}

bool KvSipCallLogBuffer::accepts(Quorvel::LogLevel level) const {
  KvMutexGuard guard(m_Mutex);
  return !m_bLoggerSet || (m_pLogger != nullptr && m_pLogger->isEnabledFor(level));
}

void KvSipCallLogBuffer::write(const KvString& text, Quorvel::LogLevel level) const {
  if (m_pLogger != nullptr && m_pLogger->isEnabledFor(level))
    m_pLogger->forcedLog(level, text.empty() ? "" : text.c_str(), __FILE__, __LINE__);
}
