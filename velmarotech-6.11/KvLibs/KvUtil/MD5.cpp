/*
 * Computes a 16-byte MD5 digest from bytes already in memory. Each digest call runs reset, update
 * and finish in that order on the object's own members, so what an earlier call left behind has no
 * effect. The update step collects input in m_Block and hands each full 64 bytes to transform,
 * which folds them into m_State. The finish step feeds its padding and the bit count through
 * update as well, which brings the last block to exactly 64 bytes.
 */
#include "MD5.h"

#include <cstring>

namespace {

// Per-step shift amounts of the four rounds.
constexpr unsigned kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The additive constants: the integer part of 2^32 * abs(sin(i + 1)).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Needs n from 1 to 31, since shifting a 32-bit value by 32 is undefined; kShift holds 4 to 23.
uint32_t rotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Shifting gives the same bytes on a machine of either byte order: 0x67452301 comes out as 01 23
// 45 67.
void encodeLittleEndian(unsigned char* out, const uint32_t* words, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    for (unsigned b = 0; b < 4; ++b) out[4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
  }
}

}  // namespace

KvHandle<KvByteArray> MD5::digest(KvHandle<KvByteArray> data) {
  KvHandle<KvByteArray> out = KvByteArray::sCreate(MD5_LENGTH, nullptr);
  digest(data->getBytes(), data->length(), out->getBytes());
  return out;
}

void MD5::digest(const void* data, unsigned length, unsigned char* out) {
  reset();
  update(static_cast<const unsigned char*>(data), length);
  finish(out);
}

void MD5::reset() {
  m_State[0] = 0x67452301;
  m_State[1] = 0xefcdab89;
  m_State[2] = 0x98badcfe;
  m_State[3] = 0x10325476;
  m_Count[0] = m_Count[1] = 0;
}

void MD5::update(const unsigned char* data, unsigned length) {
  // Bytes already waiting in m_Block: the bit count divided by 8, modulo 64.
  unsigned used = (m_Count[0] >> 3) & 63;
  const uint32_t bits = length << 3;
  m_Count[0] += bits;
  // An unsigned sum smaller than what was added has wrapped, so one carries into the high word.
  if (m_Count[0] < bits) ++m_Count[1];
  // The three top bits that length << 3 pushed out: a length of 0x20000000 adds 0 to the low word
  // and 1 here.
  m_Count[1] += length >> 29;
  for (unsigned i = 0; i < length; ++i) {
    m_Block[used++] = data[i];
    if (used == 64) {
      transform(m_Block);
      used = 0;
    }
  }
}

void MD5::finish(unsigned char* out) {
  unsigned char bitCount[8];
  // Taken before the padding, because update counts the padding too.
  encodeLittleEndian(bitCount, m_Count, 2);
  // A 1 bit, zeros up to 56 bytes modulo 64, then the length in bits.
  static const unsigned char kPadding[64] = {0x80};
  const unsigned used = (m_Count[0] >> 3) & 63;
  // With 3 bytes waiting, 53 are added to reach 56. With 60 waiting the count no longer fits, so
  // 60 are added and it ends the following block. The range is 1 (used 55) to 64 (used 56), which
  // kPadding covers.
  update(kPadding, used < 56 ? 56 - used : 120 - used);
  update(bitCount, 8);
  encodeLittleEndian(out, m_State, 4);
}

void MD5::transform(const unsigned char* block) {
  uint32_t words[16];
  for (unsigned i = 0; i < 16; ++i) {
    words[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<uint32_t>(block[4 * i + 2]) << 16) | (static_cast<uint32_t>(block[4 * i + 3]) << 24);
  }
  uint32_t a = m_State[0], b = m_State[1], c = m_State[2], d = m_State[3];
  for (unsigned i = 0; i < 64; ++i) {
    uint32_t f = 0;
    unsigned g = 0;
    // Each round mixes b, c and d its own way and visits all 16 words in its own order; in round
    // two g runs 1, 6, 11, 0 and so on.
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    const uint32_t rotated = rotateLeft(a + f + kSine[i] + words[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  m_State[0] += a;
  m_State[1] += b;
  m_State[2] += c;
  m_State[3] += d;
}
