// A set of bytes below 128, given as the bytes of a text (the delimiter and
// separator sets of the parsers), tested in one step per byte; bytes from
// 128 up are never in it, the zero byte only when asked for.
#pragma once

class KvByteSet {
public:
  // A null text gives the empty set.
  explicit KvByteSet(const char* bytes) { add(bytes); }
  // The union of two texts' bytes.
  KvByteSet(const char* bytes, const char* more) {
    add(bytes);
    add(more);
  }
  // The same with the zero byte too, for a scan that must see where one is.
  struct WithZero {};
  KvByteSet(const char* bytes, const char* more, WithZero) : KvByteSet(bytes, more) {
    m_Member[0] = 1;
    m_ByLowNibble[0] |= 1;
  }

  bool contains(int c) const { return c >= 0 && c < 256 && has(static_cast<unsigned char>(c)); }

  // Where the first of the bytes in the set is; length when none is. Runs
  // of sixteen bytes or more are scanned sixteen bytes at a time.
  unsigned find(const unsigned char* data, unsigned length) const {
    if (length >= kBlock) return findInBlocks(data, length);
    unsigned i = 0;
    while (i < length && !has(data[i])) ++i;
    return i;
  }

private:
  static constexpr unsigned kBlock = 16;

  // A byte per byte value, those from 128 up left 0, so that a byte needs
  // no range test: one load, where a bit per byte takes several steps.
  bool has(unsigned char c) const { return m_Member[c] != 0; }

  // length >= kBlock.
  unsigned findInBlocks(const unsigned char* data, unsigned length) const;

  void add(const char* bytes) {
    if (bytes == nullptr) return;
    for (const char* b = bytes; *b != '\0'; ++b) {
      const auto c = static_cast<unsigned char>(*b);
      if (c < 128) {
        m_Member[c] = 1;
        m_ByLowNibble[c & 15] = static_cast<unsigned char>(m_ByLowNibble[c & 15] | 1u << (c >> 4));
      }
    }
  }

  unsigned char m_Member[256] = {};
  // For each low nibble, a bit for each high nibble (0 to 7) that makes a
  // member with it: the block scan looks both nibbles up at once.
  unsigned char m_ByLowNibble[16] = {};
};
