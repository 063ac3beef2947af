// Byte-by-byte reading with mark and reset for a parser's loop, straight
// from the bytes when the stream holds them in memory (no virtual call per
// byte). The stream itself is brought to where the same reads would have
// left it (position and mark) by sync() and when the cursor goes, thrown
// out of or not; the parser touches the stream only after a sync().
#pragma once


#include "KvByteSet.h"
#include "KvInputStream.h"
#include "KvShortCopy.h"

class KvStreamCursor {
public:
  explicit KvStreamCursor(KvInputStream& stream) : m_pStream(&stream) { peek(); }
  // Over a text of its own, without a stream.
  KvStreamCursor(const char* text, unsigned length)
      : m_pData(reinterpret_cast<const unsigned char*>(text)), m_Length(length), m_bBuffered(true) {}
  ~KvStreamCursor() { settle(); }
  KvStreamCursor(const KvStreamCursor&) = delete;
  KvStreamCursor& operator=(const KvStreamCursor&) = delete;

  void mark() {
    if (m_bBuffered) {
      m_Mark = m_Position;
      m_bMarked = true;
    } else {
      m_pStream->mark(1);
    }
  }
  int read() {
    if (!m_bBuffered) return m_pStream->read();
    return m_Position < m_Length ? m_pData[m_Position++] : -1;
  }
  void reset() {
    if (m_bBuffered) {
      m_Position = m_Mark;
    } else {
      m_pStream->reset();
    }
  }
  // Where the bytes are in memory, copies those up to the first one in stops
  // (at most room) into out, as reading and marking each in turn would:
  // the mark on the last one copied. The count copied; 0 for a stream that
  // does not show its bytes.
  unsigned readRun(const KvByteSet& stops, char* out, unsigned room) {
    if (!m_bBuffered) return 0;
    const unsigned left = m_Length - m_Position;
    const unsigned count = stops.find(m_pData + m_Position, left < room ? left : room);
    if (count == 0) return 0;
    kvShortCopy(out, m_pData + m_Position, count);
    m_Position += count;
    m_Mark = m_Position - 1;
    m_bMarked = true;
    return count;
  }
  // The bytes not read yet, where the cursor holds them; false otherwise.
  bool rest(const unsigned char*& data, unsigned& length) const {
    if (!m_bBuffered) return false;
    data = m_pData + m_Position;
    length = m_Length - m_Position;
    return true;
  }
  // Passes count (at least one) of those bytes as marking and reading each
  // in turn would: the mark on the last.
  void advance(unsigned count) {
    m_Position += count;
    m_Mark = m_Position - 1;
    m_bMarked = true;
  }
  // Hands the stream over in its place: read on through the stream, then
  // sync() again before using the cursor.
  void sync() {
    settle();
    peek();
  }

private:
  void peek() {
    if (m_pStream == nullptr) return;
    m_bBuffered = m_pStream->peekBuffer(m_pData, m_Length);
    m_Position = m_Mark = 0;
    m_bMarked = false;
  }
  void settle() {
    if (!m_bBuffered || m_pStream == nullptr) return;
    // A stream the cursor never marked keeps its own mark.
    m_pStream->skip(m_Mark);
    if (m_bMarked) m_pStream->mark(1);
    m_pStream->skip(m_Position - m_Mark);
  }

  KvInputStream* m_pStream = nullptr;
  const unsigned char* m_pData = nullptr;
  unsigned m_Length = 0;
  unsigned m_Position = 0;
  unsigned m_Mark = 0;
  bool m_bBuffered = false;
  bool m_bMarked = false;
};
