/*
 * Writes a value as 0x and zero-padded uppercase hex digits, then restores the stream's flags and
 * fill character for later output.
 */
#include <quorvel/HexValue>

#include <iomanip>

namespace Quorvel {

std::ostream& operator<<(std::ostream& os, const HexValue& hex) {
  os << "0x";
  const auto flags = os.flags();
  const auto fill = os.fill();
  os << std::hex << std::uppercase << std::setfill('0') << std::setw(static_cast<int>(hex.m_uDigits))
     << static_cast<unsigned long>(hex.m_uValue);
  os.flags(flags);
  os.fill(fill);
  return os;
}

}  // namespace Quorvel
