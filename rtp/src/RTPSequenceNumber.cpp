/*
 * Orders sequence numbers by their signed 16-bit distance.
 */
#include "RTPSequenceNumber.h"

#include <cstdlib>

namespace Quorvel {

RTPSequenceNumber::RTPSequenceNumber() : m_value(static_cast<std::uint16_t>(std::rand())) {}

int operator-(const RTPSequenceNumber& a, const RTPSequenceNumber& b) {
  // Cutting the difference to 16 bits removes the wrap: 2 - 65535 gives 3, and 65535 - 2 gives -3.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned short>(a) - static_cast<unsigned short>(b)));
}

bool operator<(const RTPSequenceNumber& a, const RTPSequenceNumber& b) { return a - b < 0; }

}  // namespace Quorvel
