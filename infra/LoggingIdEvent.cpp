/*
 * Builds a log event that carries its logging ids both as a list and joined into its message text.
 * Each id is followed by a space and the message comes last, so ids a and b with message hi give
 * "a b hi". The bare message is kept as well, which lets withoutLoggingId drop one id from a copy
 * and join the text anew.
 */
#include <quorvel/LoggingIdEvent>

#include <string_view>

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

LoggingIdEvent LoggingIdEvent::withoutLoggingId(const char* prefix) const {
  LoggingIdEvent copy(*this);
  const std::string_view wanted(prefix);
  for (auto it = copy.m_loggingIds.begin(); it != copy.m_loggingIds.end(); ++it) {
    // An id shorter than the prefix cannot match, because substr then yields fewer characters than
    // wanted has.
    if (std::string_view(*it).substr(0, wanted.size()) != wanted) continue;
    // Erasing invalidates the iterator, so the loop must end after this match; later ids with the
    // same prefix stay.
    copy.m_loggingIds.erase(it);
    copy.message = compose(copy.m_loggingIds.cbegin(), copy.m_loggingIds.cend(), m_strSiteMessage);
    break;
  }
  return copy;
}

}  // namespace Quorvel
