// Scanning steps shared by the value parsers of the headers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "KvConstString.h"
#include "KvInputStream.h"
#include "KvParameters.h"
#include "KvSipHeader.h"
#include "KvString.h"
#include "KvWhiteSpace.h"

// The token up to a delimiter (white space before it skipped), trimmed.
// When errorText is given, an empty token raises KvSipParseError with it.
KvString kvSipToken(KvInputStream& stream, const char* delimiters, const char* errorText = nullptr);
// The same token's text up to any zero byte, as a text of it would read, into
// a value; no string is made for it when the stream holds its bytes. An empty
// token with errorText leaves the value as it was.
void kvSipTokenInto(KvConstString& value, KvInputStream& stream, const char* delimiters,
                    const char* errorText = nullptr);
// Parses the rest of the value up to a "," (left unread) or the end of the
// line, trimmed and up to any zero byte, into a list: the parameter text of
// the headers whose list ends at a comma. In place when the stream holds
// its bytes.
void kvSipParametersUpToComma(KvParameters& parameters, KvInputStream& stream);
// Skips white space; consumes a ";" and returns true when one comes next.
bool kvSipSkipToSemicolon(KvInputStream& stream);

// Byte classes for the parsers that read a value's usual form straight from
// the line's bytes (and leave any other form to the scans above): a table
// made at compile time, one look-up per byte.
namespace kvSipBytes {

struct Kinds {
  bool delimiter[256] = {};
  bool plain[256] = {};
};

inline constexpr Kinds kKinds = [] {
  Kinds kinds;
  for (unsigned c = '!'; c < 0x7f; ++c) kinds.plain[c] = true;
  for (const char* d = KvSipHeader::sDelimeters; *d != '\0'; ++d) {
    kinds.delimiter[static_cast<unsigned char>(*d)] = true;
    kinds.plain[static_cast<unsigned char>(*d)] = false;
  }
  return kinds;
}();

// A byte of KvSipHeader::sDelimeters, where a token scan with them stops.
inline bool isDelimiter(unsigned char c) { return kKinds.delimiter[c]; }
// A printable byte that is no delimiter.
inline bool isPlain(unsigned char c) { return kKinds.plain[c]; }
inline bool isWhite(unsigned char c) { return kvIsWhiteSpace(c); }

// The lengths of the runs of such bytes from offset from.
inline unsigned plainLength(const unsigned char* data, unsigned from, unsigned length) {
  unsigned end = from;
  while (end < length && isPlain(data[end])) ++end;
  return end - from;
}
inline unsigned whiteLength(const unsigned char* data, unsigned from, unsigned length) {
  unsigned end = from;
  while (end < length && isWhite(data[end])) ++end;
  return end - from;
}

// The length of the run of bytes above the space from offset from (no white
// space, control byte or zero), eight at a time where the words are read
// lowest byte first.
inline unsigned visibleLength(const unsigned char* data, unsigned from, unsigned length) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr unsigned kWord = sizeof(std::uint64_t);
  unsigned end = from;
  if constexpr (std::endian::native == std::endian::little) {
    for (; end + kWord <= length; end += kWord) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + end, kWord);
      // The top bit of each byte below '!' is set; below the first such
      // byte no borrow reaches, so the lowest set bit marks it.
      const std::uint64_t low = (word - kOnes * '!') & ~word & (kOnes * 0x80);
      if (low != 0) return end + static_cast<unsigned>(std::countr_zero(low)) / 8 - from;
    }
  }
  while (end < length && data[end] > ' ') ++end;
  return end - from;
}

// The count of digits from offset from, their value in value: 0 when there
// are none or more than nine (a number the general scan takes or refuses).
inline unsigned shortNumber(const unsigned char* data, unsigned from, unsigned length, unsigned& value) {
  constexpr unsigned kMaxDigits = 9;
  unsigned digits = 0;
  unsigned number = 0;
  while (from + digits < length && digits <= kMaxDigits && data[from + digits] >= '0' && data[from + digits] <= '9') {
    number = number * 10 + (data[from + digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits > kMaxDigits) return 0;
  value = number;
  return digits;
}

}  // namespace kvSipBytes
