// What the fuzzers share: a broken invariant traps, and the log is quiet,
// so that the fuzzer runs at its own pace, not the log's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// libFuzzer mutates from these files too: LLVMFuzzerInitialize's arguments
// gain "-seed_inputs=" with them (none without files). Once a process.
inline void addSeedInputFiles(const std::vector<std::string>& paths, int& argc, char**& argv) {
  if (paths.empty()) return;
  static std::string s_flag = "-seed_inputs=";
  static std::vector<char*> s_arguments(argv, argv + argc);
  for (std::size_t i = 0; i < paths.size(); ++i) s_flag += (i == 0 ? "" : ",") + paths[i];
  s_arguments.push_back(s_flag.data());
  s_arguments.push_back(nullptr);
  argc = static_cast<int>(s_arguments.size() - 1);
  argv = s_arguments.data();
}

}  // namespace Quorvel::Fuzzing

// The libFuzzer entry points of a target that reads zero-terminated texts:
// quiet logging and each seed once at start-up, so that a short run still
// passes through the typical inputs; then every input cut at its first zero
// byte, as the readers of texts see it.
#define QUORVEL_FUZZ_TEXTS(seeds, runOne)                                            \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                               \
    ::Quorvel::Fuzzing::quietLogging();                                              \
    for (const char* seed : seeds) runOne(seed);                                     \
    return 0;                                                                        \
  }                                                                                  \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {          \
    runOne(std::string(reinterpret_cast<const char*>(data), size).c_str());          \
    return 0;                                                                        \
  }
