// Small text helpers shared by the SDP readers, and the cursor they read a
// body with.
#pragma once

#include <cstring>
#include <string_view>

#include "KvOutputStream.h"
#include "KvString.h"

namespace KvSdpText {
// Where the byte is in text from `from` on; npos when it is not. The parts
// of a line are a few bytes long: a loop costs less than a library call.
inline size_t find(std::string_view text, char byte, size_t from = 0) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == byte) return i;
  }
  return std::string_view::npos;
}
// Null, empty, or only SP, HT, CR and LF.
bool isBlank(const char* text);
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }
// The part of text from start up to end (exclusive), clamped.
KvString part(const KvString& text, int start, int end);
// The value of the leading decimal digits (0 when there are none).
unsigned leadingNumber(const char* text);
unsigned leadingNumber(std::string_view text);
// A string of the text; the empty string (no buffer) for an empty text. A
// text that most bodies carry (network and address types, media types and
// transports, payload types up to 127, common attribute names and codecs)
// shares one buffer kept for good instead of taking one of its own.
KvString string(std::string_view text);

// Reads text held in memory with the steps of the stack's stream tokenizer
// (white space is SP, HT, CR and LF), in place: a body is read without a stream call per byte, and the
// tokens it gives point into the text.
class Cursor {
public:
  Cursor(const char* begin, const char* end) : m_Begin(begin), m_Position(begin), m_End(end) {}
  explicit Cursor(std::string_view text) : Cursor(text.data(), text.data() + text.size()) {}

  // The next byte, unread; -1 at the end.
  int peek() const { return m_Position < m_End ? static_cast<unsigned char>(*m_Position) : -1; }
  int read() { return m_Position < m_End ? static_cast<unsigned char>(*m_Position++) : -1; }
  // The byte after the next one, unread; -1 when there is none.
  int peekAfter() const { return m_End - m_Position > 1 ? static_cast<unsigned char>(m_Position[1]) : -1; }
  // Skips white space; the byte after it, unread (-1 at the end).
  int discardWhite() {
    // Mostly there is none to skip: a byte above the blank is no white space.
    if (m_Position < m_End && static_cast<unsigned char>(*m_Position) > ' ') {
      return static_cast<unsigned char>(*m_Position);
    }
    return skipWhite();
  }
  // Whether the bytes up to the next LF are only SP, HT and CR (an LF is needed).
  bool isEmptyLine() const;
  // Through the next LF, or to the end.
  void skipLine();
  // After the white space, the bytes up to the delimiter or the end.
  std::string_view tokenBefore(char delimiter);
  std::string_view word();
  // A token up to CR or LF, then the line end: CR LF, LF, or a CR and
  // whatever byte follows it.
  std::string_view line();
  // After the white space, a decimal number up to 4294967295; throws when
  // there is none or it is larger.
  unsigned number();
  // The rest of the current line, its LF included, as a cursor of its own
  // that knows where the line's text ends; this one goes past it.
  Cursor takeLine();
  // The bytes read so far.
  unsigned consumed() const { return static_cast<unsigned>(m_Position - m_Begin); }
  const char* position() const { return m_Position; }
  // Goes past bytes known to be there and to be no line end.
  void skip(unsigned count) { m_Position += count; }

private:
  int skipWhite();
  // The first CR or LF in [from, end); end when there is none.
  static const char* sFindLineBreak(const char* from, const char* end);

  const char* m_Begin;
  const char* m_Position;
  const char* m_End;
  // The first CR or LF at or after a position this cursor has been at, or
  // null (a cursor only goes forward): while the position is not past it,
  // it is where the current line's text ends, so that a field's line is
  // scanned for it once.
  const char* m_LineEnd = nullptr;
};
// Written to a writer: the CR LF that ends every line.
struct CrLf {};
inline constexpr CrLf kCrLf{};

// Collects the text of a body, or of a line, and hands it to a stream in
// pieces of up to 1 KiB: a body written piece by piece made a stream call
// for each word and blank.
class Writer {
public:
  explicit Writer(KvOutputStream& stream) : m_Stream(stream) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Inline wherever a line is written, which GCC leaves out otherwise: a
  // body is written in some sixty bits of text, and a call for each made
  // writing a sixth slower.
  [[gnu::always_inline]] Writer& operator<<(std::string_view text) {
    if (text.size() > kRoom - m_Count) return spill(text);
    char* to = m_Bytes + m_Count;
    const char* from = text.data();
    const size_t n = text.size();
    // Most pieces are a few bytes: two word copies that may overlap cost
    // less than a library call or a loop over the bytes, and read nothing
    // outside the piece.
    if (n >= 8 && n <= 16) {
      copyWord<8>(to, from);
      copyWord<8>(to + n - 8, from + n - 8);
    } else if (n >= 4 && n < 8) {
      copyWord<4>(to, from);
      copyWord<4>(to + n - 4, from + n - 4);
    } else if (n < 4) {
      for (size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, n);
    }
    m_Count += static_cast<unsigned>(text.size());
    return *this;
  }
  Writer& operator<<(const char* text) { return text == nullptr ? *this : *this << std::string_view(text); }
  // Inline as the one above.
  [[gnu::always_inline]] Writer& operator<<(const KvString& text) {
    return text.empty() ? *this : *this << std::string_view(text.c_str(), text.length());
  }
  Writer& operator<<(char c) {
    if (m_Count == kRoom) flush();
    m_Bytes[m_Count++] = c;
    return *this;
  }
  Writer& operator<<(CrLf) { return *this << '\r' << '\n'; }
  Writer& operator<<(unsigned value) {
    // Payload types, times and channel counts are mostly one digit.
    return value < 10 ? *this << static_cast<char>('0' + value) : writeNumber(value);
  }
  // Hands what was collected to the stream; call once the text is whole.
  void flush();
  // Writes with `write` through a writer to the stream: what was written
  // before a failure reaches the stream too, as it did piece by piece.
  template <class Write>
  static void sWriteTo(KvOutputStream& stream, const Write& write) {
    Writer out(stream);
    try {
      write(out);
    } catch (...) {
      out.flush();
      throw;
    }
    out.flush();
  }

private:
  static constexpr unsigned kRoom = 1024;
  Writer& spill(std::string_view text);
  Writer& writeNumber(unsigned value);
  template <size_t Size>
  static void copyWord(char* to, const char* from) {
    char word[Size];
    std::memcpy(word, from, Size);
    std::memcpy(to, word, Size);
  }

  KvOutputStream& m_Stream;
  unsigned m_Count = 0;
  char m_Bytes[kRoom];
};
}  // namespace KvSdpText
