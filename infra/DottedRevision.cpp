#include <quorvel/DottedRevision>

#include <cctype>
#include <limits>
#include <sstream>

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(dottedRevisionLogger, "quorvel.infra.DottedRevision")

namespace Quorvel {
namespace {

// Reads the unsigned number that follows any blanks. A sign, or a number
// too large for 32 bits, is not a number here.
bool readNumber(std::istream& in, std::uint32_t& out) {
  in >> std::ws;
  if (!std::isdigit(in.peek())) return false;
  std::uint64_t value = 0;
  while (std::isdigit(in.peek())) {
    value = value * 10 + static_cast<std::uint64_t>(in.get() - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

bool DottedRevision::initFrom(const std::string& text) {
  m_numbers.clear();
  std::istringstream in(text);
  std::uint32_t number = 0;
  bool ok = readNumber(in, number);
  while (ok) {
    m_numbers.push_back(number);
    char dot = 0;
    if (!(in >> dot)) return true;   // nothing but blanks left
    ok = dot == '.' && readNumber(in, number);
  }
  m_numbers.clear();
  QUORVEL_DEBUG(dottedRevisionLogger(), "not a dotted revision : \"" << text << "\"");
  return false;
}

std::uint32_t DottedRevision::getMajorRevision() const { return m_numbers.empty() ? 0 : m_numbers[0]; }

std::uint32_t DottedRevision::getMinorRevision() const { return m_numbers.size() < 2 ? 0 : m_numbers[1]; }

std::ostream& DottedRevision::write(std::ostream& os) const {
  for (std::size_t i = 0; i < m_numbers.size(); ++i) {
    if (i > 0) os << '.';
    os << m_numbers[i];
  }
  return os;
}

}  // namespace Quorvel
