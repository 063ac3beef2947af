#include "KvByteSet.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KV_BYTESET_BLOCKS 1
#endif

namespace {

#if defined(KV_BYTESET_BLOCKS)
// Looking both nibbles of sixteen bytes up takes a byte shuffle, which the
// base instruction set lacks; nearly every processor has it.
bool detectShuffle() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}
// Read before it is set (a static constructor), it is false: the byte
// loop, with the same result.
const bool kHasShuffle = detectShuffle();

// The members among sixteen bytes, a bit each.
__attribute__((target("ssse3"))) unsigned blockHits(const unsigned char* at, __m128i byLow, __m128i byHigh) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i low = _mm_shuffle_epi8(byLow, _mm_and_si128(block, nibble));
  const __m128i high = _mm_shuffle_epi8(byHigh, _mm_and_si128(_mm_srli_epi16(block, 4), nibble));
  const __m128i miss = _mm_cmpeq_epi8(_mm_and_si128(low, high), _mm_setzero_si128());
  return ~static_cast<unsigned>(_mm_movemask_epi8(miss)) & 0xffffu;
}

__attribute__((target("ssse3"))) unsigned findByNibbles(const unsigned char* byLowNibble, const unsigned char* data,
                                                        unsigned length) {
  const __m128i byLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(byLowNibble));
  // High nibbles 8 to 15 (bytes from 128 up) make no member.
  const __m128i byHigh = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, static_cast<char>(128), 0, 0, 0, 0, 0, 0, 0, 0);
  unsigned i = 0;
  for (; i + 16 <= length; i += 16) {
    const unsigned hits = blockHits(data + i, byLow, byHigh);
    if (hits != 0) return i + static_cast<unsigned>(__builtin_ctz(hits));
  }
  if (i == length) return length;
  // The last bytes, in a block that overlaps those already scanned.
  const unsigned hits = blockHits(data + length - 16, byLow, byHigh) >> (i + 16 - length);
  return hits != 0 ? i + static_cast<unsigned>(__builtin_ctz(hits)) : length;
}
#endif

}  // namespace

unsigned KvByteSet::findInBlocks(const unsigned char* data, unsigned length) const {
#if defined(KV_BYTESET_BLOCKS)
  if (kHasShuffle) return findByNibbles(m_ByLowNibble, data, length);
#endif
  unsigned i = 0;
  while (i < length && !has(data[i])) ++i;
  return i;
}
#undef KV_BYTESET_BLOCKS
