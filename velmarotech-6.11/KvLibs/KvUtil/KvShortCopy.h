// Copies of a few bytes without a call into the C library: the parsers copy
// dozens of names, values and tokens of a few bytes each per message.
#pragma once

#include <cstddef>
#include <cstring>

// The first and the last `width` bytes of n (width <= n <= 2 * width), both
// loaded before either is stored.
template <std::size_t width>
inline void kvCopyEnds(unsigned char* out, const unsigned char* in, std::size_t n) {
  unsigned char head[width];
  unsigned char tail[width];
  std::memcpy(head, in, width);
  std::memcpy(tail, in + n - width, width);
  std::memcpy(out, head, width);
  std::memcpy(out + n - width, tail, width);
}

// As memmove: every byte is loaded before any is stored, so the ranges may
// overlap. Up to 32 bytes in two loads that overlap each other, longer
// ones by the library.
inline void kvShortCopy(void* to, const void* from, std::size_t n) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (n >= 16) {
    if (n > 32) {
      std::memmove(out, in, n);
    } else {
      kvCopyEnds<16>(out, in, n);
    }
  } else if (n >= 8) {
    kvCopyEnds<8>(out, in, n);
  } else if (n >= 4) {
    kvCopyEnds<4>(out, in, n);
  } else if (n != 0) {
    const unsigned char first = in[0];
    const unsigned char middle = in[n / 2];
    const unsigned char last = in[n - 1];
    out[0] = first;
    out[n / 2] = middle;
    out[n - 1] = last;
  }
}
