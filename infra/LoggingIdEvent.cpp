#include <quorvel/LoggingIdEvent>

namespace Quorvel {

std::string LoggingIdEvent::compose(StringVector::const_iterator idsBegin, StringVector::const_iterator idsEnd,
                    const std::string& siteMessage) {
  std::string text;
  for (auto it = idsBegin; it != idsEnd; ++it) (text += *it) += ' ';
  return text += siteMessage;
}

LoggingIdEvent::LoggingIdEvent(const std::string& loggerName, LogLevel level, const std::string& siteMessage,
                               const char* file, int line, StringVector::const_iterator idsBegin,
                               StringVector::const_iterator idsEnd)
    : InternalLoggingEvent(loggerName, level, compose(idsBegin, idsEnd, siteMessage), file, line),
      m_strSiteMessage(siteMessage),
      m_loggingIds(idsBegin, idsEnd) {}

LoggingIdEvent::~LoggingIdEvent() = default;

}  // namespace Quorvel
