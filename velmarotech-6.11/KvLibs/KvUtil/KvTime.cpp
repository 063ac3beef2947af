/*
 * Reads the system's real-time clock and moves its count from 1970 to 1601.
 */
#include "KvTime.h"

#include <ctime>

namespace {
// Seconds from 1 January 1601 to 1 January 1970.
constexpr int64_t kSeconds1601To1970 = 11644473600LL;
}  // namespace

KvTime KvTime::sGetCurrentTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // One second and 2500 ns after 1970 gives 11644473601000002.
  return (static_cast<int64_t>(now.tv_sec) + kSeconds1601To1970) * 1000000 + now.tv_nsec / 1000;
}
