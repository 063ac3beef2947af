#include <quorvel/UUID>

#include <charconv>
#include <cstdlib>
#include <sys/time.h>

#include <quorvel/AceCleanupLogger>

// Made at load for the logging configuration; nothing is written to it.
QUORVEL_FILE_LOGGER(uuidLogger, "quorvel.infra.UUID")

namespace Quorvel {

std::atomic<std::uint32_t> UUID::s_uiCounter{0};

UUID::UUID() : m_iRandom(std::rand()), m_uiCounter(s_uiCounter.fetch_add(1, std::memory_order_relaxed)) {
  timeval now {};
  ::gettimeofday(&now, nullptr);
  m_iSeconds = static_cast<std::int32_t>(now.tv_sec);
  m_uiMicroseconds = static_cast<std::uint32_t>(now.tv_usec);
}

void UUID::convertTo(std::string& out) const {
  // Made for every call: written with std::to_chars, without a stream or a
  // formatted print.
  char text[48];
  char* const end = text + sizeof text;
  char* at = std::to_chars(text, end, m_iSeconds).ptr;
  *at++ = '-';
  at = std::to_chars(at, end, m_uiMicroseconds).ptr;
  *at++ = '-';
  at = std::to_chars(at, end, m_iRandom).ptr;
  *at++ = '-';
  at = std::to_chars(at, end, m_uiCounter).ptr;
  out.assign(text, at);
}

UUID::operator std::string() const {
  std::string text;
  convertTo(text);
  return text;
}

std::ostream& operator<<(std::ostream& os, const UUID& uuid) { return os << static_cast<std::string>(uuid); }

}  // namespace Quorvel
