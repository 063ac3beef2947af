/*
 * Keeps the ids that precede a logger's messages in a vector made on first use, of which only the
 * first m_uiLoggingIdVecSize slots count. Clearing resets that count and leaves the strings in
 * place for addLoggingId to write over. At most one slot holds the call id, found through
 * m_iCallIdIndex, which is negative when there is none. forcedLog passes just the counted slots on
 * with the message.
 */
#include <quorvel/LoggingIdLogger>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/LoggingIdEvent>

QUORVEL_FILE_LOGGER(loggingIdLogger, "quorvel.infra.LoggingIdLogger")

namespace Quorvel {
namespace {

const char s_szCallIdPrefix[] = "call-id=";
// The 11th id is the first to log a warning, and so does each further one added while the count is
// above 10.
constexpr std::size_t s_uiMaxQuietIds = 10;

}  // namespace

LoggingIdLogger::LoggingIdLogger(const LoggingIdLogger& other)
    : CachedLLLogger(other),
      m_pLoggingIdVector(other.m_pLoggingIdVector ? new StringVector(*other.m_pLoggingIdVector) : nullptr),
      m_uiLoggingIdVecSize(other.m_uiLoggingIdVecSize),
      m_iCallIdIndex(other.m_iCallIdIndex) {}

LoggingIdLogger::~LoggingIdLogger() = default;

LoggingIdLogger& LoggingIdLogger::operator=(const LoggingIdLogger& other) {
  if (this == &other) return *this;
  CachedLLLogger::operator=(other);
  if (!other.m_pLoggingIdVector) {
    // The emptied vector is kept for reuse; its size of 0 equals the copied count, so the next
    // addLoggingId grows it to 1.
    if (m_pLoggingIdVector) m_pLoggingIdVector->clear();
  } else if (m_pLoggingIdVector) {
    *m_pLoggingIdVector = *other.m_pLoggingIdVector;
  } else {
    m_pLoggingIdVector.reset(new StringVector(*other.m_pLoggingIdVector));
  }
  m_uiLoggingIdVecSize = other.m_uiLoggingIdVecSize;
  m_iCallIdIndex = other.m_iCallIdIndex;
  return *this;
}

void LoggingIdLogger::addLoggingId(const char* id) {
  if (!m_pLoggingIdVector) {
    m_pLoggingIdVector.reset(new StringVector(1));
  } else if (m_uiLoggingIdVecSize == m_pLoggingIdVector->size()) {
    // Grows only when every slot counts. After clearLoggingIds on 3 ids, the next three are stored
    // without a resize.
    m_pLoggingIdVector->resize(m_uiLoggingIdVecSize + 1);
  }
  QUORVEL_ASSERT(m_uiLoggingIdVecSize < m_pLoggingIdVector->size());
  (*m_pLoggingIdVector)[m_uiLoggingIdVecSize] = id;
  ++m_uiLoggingIdVecSize;
  if (m_uiLoggingIdVecSize > s_uiMaxQuietIds) {
    QUORVEL_WARN(loggingIdLogger(),
                 "ObjectWithLoggerImpl::addLoggingId : " << m_uiLoggingIdVecSize << " logging id(s)");
  }
}

void LoggingIdLogger::clearLoggingIds() {
  m_uiLoggingIdVecSize = 0;
  // The index must go with the count, or the next logCallId would look for the call id outside the
  // counted slots.
  m_iCallIdIndex = -1;
}

void LoggingIdLogger::logCallId(const char* callId) {
  if (m_iCallIdIndex >= 0) {
    QUORVEL_ASSERT(static_cast<size_t>(m_iCallIdIndex) < m_uiLoggingIdVecSize);
    (*m_pLoggingIdVector)[static_cast<std::size_t>(m_iCallIdIndex)] = std::string(s_szCallIdPrefix) + callId;
    return;
  }
  // This is the slot addLoggingId is about to fill: with 2 ids counted, the call id goes to index
  // 2 and the count becomes 3.
  m_iCallIdIndex = static_cast<int>(m_uiLoggingIdVecSize);
  addLoggingId((std::string(s_szCallIdPrefix) + callId).c_str());
}

std::string LoggingIdLogger::getCallId() const {
  if (m_iCallIdIndex < 0) return "???";
  QUORVEL_ASSERT(static_cast<size_t>(m_iCallIdIndex) < m_uiLoggingIdVecSize);
  const std::string& strLoggingId = (*m_pLoggingIdVector)[static_cast<std::size_t>(m_iCallIdIndex)];
  QUORVEL_ASSERT(strLoggingId.size() > 8);
  // The prefix call-id= is 8 characters long, so call-id=42 gives 42.
  return strLoggingId.size() > 8 ? strLoggingId.substr(8) : std::string();
}

void LoggingIdLogger::clearCallId() {
  if (m_iCallIdIndex < 0) return;
  Assertion(m_pLoggingIdVector != nullptr, "! m_pLoggingIdVector.isNull()", QUORVEL_FILE, __LINE__);
  QUORVEL_ASSERT(m_uiLoggingIdVecSize > 0);
  // Ids after the call id move down one slot, so the count must drop by one with the erase.
  m_pLoggingIdVector->erase(m_pLoggingIdVector->begin() + m_iCallIdIndex);
  --m_uiLoggingIdVecSize;
  m_iCallIdIndex = -1;
}

void LoggingIdLogger::forcedLog(LogLevel level, const std::string& message, const char* file, int line) const {
  const auto idsBegin = m_pLoggingIdVector ? m_pLoggingIdVector->cbegin() : StringVector::const_iterator();
  // Two default-made iterators compare equal, so a logger without a vector passes an empty range.
  // Otherwise the range stops at the count and leaves out old strings beyond it.
  const auto idsEnd = m_pLoggingIdVector ? idsBegin + static_cast<std::ptrdiff_t>(m_uiLoggingIdVecSize) : idsBegin;
  if (!loggingAvailable()) {
    // No LoggingIdEvent is made on this path, so the ids go to the base class as part of the text.
    Logger::forcedLog(level, LoggingIdEvent::compose(idsBegin, idsEnd, message), file, line);
    return;
  }
  callAppenders(LoggingIdEvent(getName(), level, message, file, line, idsBegin, idsEnd));
}

}  // namespace Quorvel

