// The 32-bit RTP timestamp. Timestamps within 1600 units of the wrap are
// ordered across it; all others compare as plain numbers.
#pragma once

#include <cstdint>

namespace Quorvel {

class RTPTimestamp {
public:
  static constexpr std::uint32_t s_RTP_TIME_MOD = 4294967295U;

  RTPTimestamp();  // a pseudo-random start
  RTPTimestamp(unsigned value) : m_value(value) {}  // NOLINT: a plain value
  operator unsigned int() const { return m_value; }  // NOLINT

  bool initFrom(unsigned value) {
    m_value = value;
    return true;
  }
  RTPTimestamp& operator+=(unsigned delta) {
    m_value += delta;
    return *this;
  }
  RTPTimestamp operator+(unsigned delta) const { return RTPTimestamp(m_value + delta); }
  // Not implemented: reports the assertion and gives 0.
  RTPTimestamp operator-(unsigned delta) const;

  static unsigned getMaxTimestamp() { return s_RTP_TIME_MOD; }

private:
  std::uint32_t m_value;
};

bool operator<(const RTPTimestamp& a, const RTPTimestamp& b);

}  // namespace Quorvel
