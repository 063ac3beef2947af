// The short parts of a written text (a header name and its colon, a Via's
// protocol, host and port, a URL's user, host and port, a parameter list) put
// together on the stack and handed to the stream as one piece, rather than
// one virtual write each. A part longer than the room goes to the stream
// directly, in its place. KvTextPieces holds 256 bytes; a writer of a whole
// message may hold more.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>

#include "KvOutputStream.h"
#include "KvShortCopy.h"

template <std::size_t Room>
class KvBasicTextPieces {
public:
  explicit KvBasicTextPieces(KvOutputStream& stream) : m_Stream(stream) {}
  KvBasicTextPieces(const KvBasicTextPieces&) = delete;
  KvBasicTextPieces& operator=(const KvBasicTextPieces&) = delete;

  // Up to a zero byte, as the stream writes a text; nothing for null.
  KvBasicTextPieces& operator<<(const char* text) {
    if (text != nullptr) append(text, std::strlen(text));
    return *this;
  }
  KvBasicTextPieces& operator<<(char byte) {
    if (m_Count == kRoom) flush();
    m_Text[m_Count++] = byte;
    return *this;
  }
  // In decimal, as the stream writes it.
  KvBasicTextPieces& operator<<(unsigned value) {
    char digits[16];
    append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
    return *this;
  }
  // Writes what is held, which the owner does before it writes to the
  // stream itself and when it is done (nothing is written when it goes).
  KvOutputStream& flush() {
    if (m_Count != 0) m_Stream.write(m_Text, static_cast<unsigned>(m_Count), 0);
    m_Count = 0;
    return m_Stream;
  }

  // By its length: zero bytes included.
  void append(const char* text, std::size_t length) {
    if (length > kRoom - m_Count) {
      flush();
      if (length > kRoom) {
        m_Stream.write(text, static_cast<unsigned>(length), 0);
        return;
      }
    }
    kvShortCopy(m_Text + m_Count, text, length);
    m_Count += length;
  }
  // A string object by its length.
  template <class Text>
  void append(const Text& text) {
    append(text.c_str(), text.length());
  }

private:
  static constexpr std::size_t kRoom = Room;

  KvOutputStream& m_Stream;
  std::size_t m_Count = 0;
  char m_Text[kRoom];
};

using KvTextPieces = KvBasicTextPieces<256>;
