// Text built in a fixed buffer, for code that runs in a signal handler:
// no allocation, always terminated, silently cut at the capacity.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bugslayer {

template <std::size_t N>
class FixedText {
public:
  FixedText() { clear(); }

  void clear() {
    m_length = 0;
    m_text[0] = '\0';
  }
  const char* c_str() const { return m_text; }
  std::size_t size() const { return m_length; }

  FixedText& operator<<(const char* text) {
    while (text != nullptr && *text != '\0') put(*text++);
    return *this;
  }
  FixedText& operator<<(char c) {
    put(c);
    return *this;
  }

  FixedText& decimal(std::int64_t value) {
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
      put('-');
      magnitude = ~magnitude + 1;
    }
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0) put(digits[--n]);
    return *this;
  }

  // "0x" then at least `width` hexadecimal digits.
  FixedText& hex(std::uint64_t value, int width = 1) {
    static const char kDigits[] = "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
      digits[n++] = kDigits[value & 0xf];
      value >>= 4;
    } while (value != 0);
    *this << "0x";
    for (int i = n; i < width; ++i) put('0');
    while (n > 0) put(digits[--n]);
    return *this;
  }

private:
  void put(char c) {
    if (m_length + 1 < N) {
      m_text[m_length++] = c;
      m_text[m_length] = '\0';
    }
  }

  char m_text[N];
  std::size_t m_length;
};

}  // namespace bugslayer
