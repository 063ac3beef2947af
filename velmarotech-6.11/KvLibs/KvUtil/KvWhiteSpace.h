// The white space the parsers skip and trim: SP, HT, CR and LF.
#pragma once

#include <cstdint>

// One test of a bit mask: the scanners ask it of nearly every byte they
// skip or trim.
inline bool kvIsWhiteSpace(unsigned char c) {
  constexpr uint64_t kWhite = uint64_t{1} << ' ' | uint64_t{1} << '\t' | uint64_t{1} << '\r' | uint64_t{1} << '\n';
  return c <= ' ' && (kWhite >> c & 1) != 0;
}
