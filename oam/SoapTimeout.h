// gSOAP's time-outs are seconds when positive and microseconds when
// negative; 0 means none.
#pragma once

#include <climits>

namespace Quorvel {

// The gSOAP time-out for a positive number of milliseconds; 1 ms for a
// smaller one, which would otherwise mean waiting for ever.
inline int soapTimeoutFromMs(int ms) {
  if (ms <= 0) return -1000;
  if (ms % 1000 == 0 || ms > INT_MAX / 1000) return ms / 1000;
  return -ms * 1000;
}

}  // namespace Quorvel
