// What the fuzzers share: a broken invariant traps, and the log is quiet,
// so that the fuzzer runs at its own pace, not the log's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// The input as a zero-terminated text, cut at its first zero byte, as the
// readers of texts see it.
inline std::string zeroTerminated(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size).c_str();
}

// Quiet logging, then each seed once through the target, so a short run
// still passes through the typical inputs.
template <size_t N>
void startWithSeeds(const char* const (&seeds)[N], void (*runOne)(const std::string&)) {
  quietLogging();
  for (const char* seed : seeds) runOne(seed);
}

}  // namespace Quorvel::Fuzzing
