// The 16-bit RTP sequence number, ordered modulo 2^16 so that numbers keep
// their order across the wrap.
#pragma once

#include <cstdint>

namespace Quorvel {

class RTPSequenceNumber {
public:
  RTPSequenceNumber();  // a pseudo-random start
  RTPSequenceNumber(unsigned short value) : m_value(value) {}  // NOLINT: a plain value
  RTPSequenceNumber& operator=(unsigned short value) {
    m_value = value;
    return *this;
  }
  operator unsigned short() const { return m_value; }  // NOLINT
  RTPSequenceNumber& operator++() {
    ++m_value;
    return *this;
  }

private:
  std::uint16_t m_value;
};

// The number of increments that lead from b to a, between -32768 and 32767.
int operator-(const RTPSequenceNumber& a, const RTPSequenceNumber& b);
// a comes before b.
bool operator<(const RTPSequenceNumber& a, const RTPSequenceNumber& b);

}  // namespace Quorvel
