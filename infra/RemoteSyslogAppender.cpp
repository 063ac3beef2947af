/*
 * Sends log events to a remote syslog daemon as UDP datagrams and maps levels between the two
 * scales. The constructor reads host, port and facility, then resolves the host and opens the
 * socket once; append reuses that address and socket for each event. Configuration and open
 * failures go to the error handler instead of being thrown, and append drops events while the
 * socket is negative. syslogToLogger works the other way and feeds printf-style syslog messages
 * into the local logger.
 */
#include <quorvel/RemoteSyslogAppender>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/loggingevent.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/OS>
#include <quorvel/ParameterValue>

QUORVEL_FILE_LOGGER(syslogLogger, "quorvel.infra.Syslog")

namespace Quorvel {
namespace {

constexpr std::int32_t s_iMaxPort = 65535;
constexpr std::int32_t s_iMaxFacility = 23 * 8;  // local7

}  // namespace

// The two mappings are not inverses: FATAL goes out as SYSLOG_CRITICAL, which reads back as ERROR,
// and TRACE comes back as DEBUG. A level outside the six gives an invalid result that the caller
// must check.
Fallible<SyslogLevel> loglevelToSyslogLevel(LogLevel level) {
  switch (level) {
    case TRACE: return SYSLOG_DEBUG;
    case DEBUG: return SYSLOG_INFORMATIONAL;
    case INFO: return SYSLOG_NOTICE;
    case WARN: return SYSLOG_WARNING;
    case ERROR: return SYSLOG_ERROR;
    case FATAL: return SYSLOG_CRITICAL;
    default: return Fallible<SyslogLevel>();
  }
}

Fallible<LogLevel> syslogLevelToLoglevel(SyslogLevel severity) {
  switch (severity) {
    case SYSLOG_EMERGENCY: return FATAL;
    case SYSLOG_ALERT:
    case SYSLOG_CRITICAL:
    case SYSLOG_ERROR: return ERROR;
    case SYSLOG_WARNING: return WARN;
    case SYSLOG_NOTICE:
    case SYSLOG_INFORMATIONAL: return INFO;
    case SYSLOG_DEBUG: return DEBUG;
    default: return Fallible<LogLevel>();
  }
}

void syslogToLogger(int severity, const char* format, ...) {
  const Logger& logger = syslogLogger();
  char text[1024];
  va_list args;
  va_start(args, format);
  const int length = OS::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A message that does not fit is dropped with an error, not truncated; 1023 characters is the
  // longest that gets through.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof text) {
    QUORVEL_ERROR(logger, "Quorvel::syslogToLogger" << " failed");
    return;
  }
  const Fallible<LogLevel> mapped = syslogLevelToLoglevel(static_cast<SyslogLevel>(severity));
  // ERROR stands when the severity has no mapping, so the message is still logged.
  LogLevel level = ERROR;
  if (mapped.valid()) {
    level = mapped.getValue();
  } else {
    QUORVEL_ERROR(logger, "failed to convert syslog level " << severity << " to a quorvel log level");
  }
  QUORVEL_LOG(logger, level, text);
}

RemoteSyslogAppender::RemoteSyslogAppender(const log4cplus::helpers::Properties& properties)
    : log4cplus::Appender(properties), m_strHostName(properties.getProperty("Hostname")) {
  if (m_strHostName.empty()) {
    getErrorHandler()->error("Invalid SyslogHostname");
    return;
  }
  if (!readNumber(properties, "Port", m_iPort) || m_iPort > s_iMaxPort) {
    getErrorHandler()->error("Invalid Port");
    return;
  }
  // Bounded so that facility plus severity stays a syslog priority.
  if (!readNumber(properties, "Facility", m_iFacility) || m_iFacility % 8 != 0 || m_iFacility > s_iMaxFacility) {
    getErrorHandler()->error("Invalid Facility");
    return;
  }
  if (!open()) getErrorHandler()->error("failed to open RemoteSyslogAppender");
}

// The base destructor can no longer reach this class's close(), so the clean-up has to start here.
RemoteSyslogAppender::~RemoteSyslogAppender() { destructorImpl(); }

// An absent key counts as success and leaves value as it was. A present one must parse as an
// integer above zero; otherwise the result is false and value is untouched.
bool RemoteSyslogAppender::readNumber(const log4cplus::helpers::Properties& properties, const char* key,
                                      std::int32_t& value) const {
  if (!properties.exists(key)) return true;
  ParameterValue parsed;
  parsed.initFromText(properties.getProperty(key).c_str(), ParameterValue::UNDEF_TYPE, true);
  if (parsed.getType() != ParameterValue::INT_TYPE || static_cast<int>(parsed) <= 0) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool RemoteSyslogAppender::open() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(m_strHostName.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    getErrorHandler()->error("gethostbyname failed");
    return false;
  }
  // Only the first address found is used, kept in network byte order so that append can copy it
  // straight into sin_addr.
  m_uiAddress = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  m_iSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_iSocket < 0) {
    m_iSocket = -1;
    getErrorHandler()->error("socket() failed");
    return false;
  }
  return true;
}

void RemoteSyslogAppender::close() {
  if (m_iSocket >= 0) ::close(m_iSocket);
  // With -1 a second close skips the descriptor, which may by then belong to something else, and
  // append returns early.
  m_iSocket = -1;
  closed = true;
}

void RemoteSyslogAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  const std::string& text = formatEvent(event);
  const Fallible<SyslogLevel> mapped = loglevelToSyslogLevel(static_cast<LogLevel>(event.getLogLevel()));
  // A level outside the six is a programming error; it goes out as debug.
  SyslogLevel severity = SYSLOG_DEBUG;
  if (mapped.valid()) {
    severity = mapped.getValue();
  } else {
    FallibleBase::assertUsedInInvalidStateErr(QUORVEL_FILE, __LINE__);
  }
  if (m_iSocket < 0) return;

  char prefix[16];
  const std::size_t prefixLength =
      static_cast<std::size_t>(std::snprintf(prefix, sizeof prefix, "<%d>", m_iFacility + severity));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(m_iPort));
  to.sin_addr.s_addr = m_uiAddress;

  std::string datagram;
  for (std::size_t sent = 0; sent < text.size();) {
    // The prefix counts towards the datagram limit and is repeated in each part. Facility 184 with
    // severity 3 gives "<187>", so a part then carries at most s_uiMaxDatagram - 5 bytes of text.
    // Empty text sends nothing.
    const std::size_t part = std::min(s_uiMaxDatagram - prefixLength, text.size() - sent);
    datagram.assign(prefix, prefixLength).append(text, sent, part);
    // A failed send leaves errno set; the other parts are sent all the same.
    ::sendto(m_iSocket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    sent += part;
  }
}

}  // namespace Quorvel
