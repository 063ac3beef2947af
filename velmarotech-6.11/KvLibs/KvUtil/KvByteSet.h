// A set of bytes below 128, given as the bytes of a text (the delimiter and
// separator sets of the parsers), tested in one step per byte; bytes from
// 128 up and the terminator are never in it.
#pragma once

#include <cstdint>

class KvByteSet {
public:
  // A null text gives the empty set.
  explicit KvByteSet(const char* bytes) { add(bytes); }
  // The union of two texts' bytes.
  KvByteSet(const char* bytes, const char* more) {
    add(bytes);
    add(more);
  }

  bool contains(int c) const { return c >= 0 && c < 128 && (m_Bits[c >> 6] >> (c & 63) & 1) != 0; }

private:
  void add(const char* bytes) {
    if (bytes == nullptr) return;
    for (const char* b = bytes; *b != '\0'; ++b) {
      const auto c = static_cast<unsigned char>(*b);
      if (c < 128) m_Bits[c >> 6] |= uint64_t{1} << (c & 63);
    }
  }

  uint64_t m_Bits[2] = {0, 0};
};
