/*
 * Draws a random start and orders timestamps, treating the two ends of the 32-bit range as
 * neighbours.
 */
#include "RTPTimestamp.h"

#include <cstdlib>

#include <quorvel/Assertion>

namespace Quorvel {

namespace {
constexpr std::uint32_t timestampWrapWindow = 1600;
}

RTPTimestamp::RTPTimestamp() : m_value(static_cast<std::uint32_t>(std::rand())) {}

RTPTimestamp RTPTimestamp::operator-(unsigned) const {
  Assertion(false, "Not implemented : RTPTimestamp::operator-", QUORVEL_FILE, __LINE__);
  return RTPTimestamp(0U);
}

bool operator<(const RTPTimestamp& a, const RTPTimestamp& b) {
  const unsigned av = a;
  const unsigned bv = b;
  const unsigned highest = RTPTimestamp::s_RTP_TIME_MOD - timestampWrapWindow;
  if (bv > highest && av < timestampWrapWindow) return false;
  // With a = 4294967000 and b = 100, a lies before the wrap and b after it, so a comes first.
  if (bv < timestampWrapWindow && av > highest) return true;
  return av < bv;
}

}  // namespace Quorvel
