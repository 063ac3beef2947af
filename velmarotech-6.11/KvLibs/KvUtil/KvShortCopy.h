// Copies of a few bytes without a call into the C library: the parsers copy
// dozens of names, values and tokens of a few bytes each per message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// As memmove: every byte is loaded before any is stored, so the ranges may
// overlap. Up to 32 bytes in two loads that overlap each other, longer
// ones by the library.
inline void kvShortCopy(void* to, const void* from, std::size_t n) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (n >= 16) {
    if (n > 32) {
      std::memmove(out, in, n);
      return;
    }
    unsigned char head[16];
    unsigned char tail[16];
    std::memcpy(head, in, 16);
    std::memcpy(tail, in + n - 16, 16);
    std::memcpy(out, head, 16);
    std::memcpy(out + n - 16, tail, 16);
  } else if (n >= 8) {
    uint64_t head = 0;
    uint64_t tail = 0;
    std::memcpy(&head, in, 8);
    std::memcpy(&tail, in + n - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head = 0;
    uint32_t tail = 0;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + n - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
  } else if (n != 0) {
    const unsigned char first = in[0];
    const unsigned char middle = in[n / 2];
    const unsigned char last = in[n - 1];
    out[0] = first;
    out[n / 2] = middle;
    out[n - 1] = last;
  }
}
