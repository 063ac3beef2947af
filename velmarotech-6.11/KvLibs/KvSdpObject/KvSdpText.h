// Small text helpers shared by the SDP readers, and the cursor they read a
// body with.
#pragma once

#include <cstring>
#include <string_view>

#include "KvOutputStream.h"
#include "KvString.h"

namespace KvSdpText {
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
  // Skips white space; the byte after it, unread (-1 at the end).
  int discardWhite();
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
  // The rest of the current line, its LF included, as a cursor of its own;
  // this one goes past it.
  Cursor takeLine();
  // The bytes read so far.
  unsigned consumed() const { return static_cast<unsigned>(m_Position - m_Begin); }
  const char* position() const { return m_Position; }
  void setPosition(const char* position) { m_Position = position; }

private:
  const char* m_Begin;
  const char* m_Position;
  const char* m_End;
};
// Collects the text of a body, or of a line, and hands it to a stream in
// pieces of up to 1 KiB: a body written piece by piece made a stream call
// for each word and blank.
class Writer {
public:
  explicit Writer(KvOutputStream& stream) : m_Stream(stream) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Writer& operator<<(std::string_view text) {
    if (text.size() > kRoom - m_Count) return spill(text);
    // Most pieces are a few bytes: a loop costs less than a library call.
    char* to = m_Bytes + m_Count;
    if (text.size() <= kShort) {
      for (const char c : text) *to++ = c;
    } else {
      std::memcpy(to, text.data(), text.size());
    }
    m_Count += static_cast<unsigned>(text.size());
    return *this;
  }
  Writer& operator<<(const char* text) { return text == nullptr ? *this : *this << std::string_view(text); }
  Writer& operator<<(const KvString& text) {
    return text.empty() ? *this : *this << std::string_view(text.c_str(), text.length());
  }
  Writer& operator<<(char c) {
    if (m_Count == kRoom) flush();
    m_Bytes[m_Count++] = c;
    return *this;
  }
  Writer& operator<<(unsigned value);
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
  static constexpr size_t kShort = 16;
  Writer& spill(std::string_view text);

  KvOutputStream& m_Stream;
  unsigned m_Count = 0;
  char m_Bytes[kRoom];
};
}  // namespace KvSdpText
