// What the fuzzers share: a broken invariant traps, and the log is quiet,
// so that the fuzzer runs at its own pace, not the log's.
#pragma once

#include <quorvel/Logger>

namespace Quorvel::Fuzzing {

inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Only FATAL messages from the first use on.
inline bool quietLogging() {
  static const bool s_bQuiet = (Logger().setLogLevel(FATAL), true);
  return s_bQuiet;
}

}  // namespace Quorvel::Fuzzing
