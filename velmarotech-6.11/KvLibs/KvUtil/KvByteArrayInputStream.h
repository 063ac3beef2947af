// Reads a byte array, from an offset for a length; marks and resets freely.
#pragma once

#include "KvByteArray.h"
#include "KvInputStream.h"

class KvByteArrayInputStream : public KvInputStream {
public:
  // length 0, or running past the array's end: up to the end of the array.
  KvByteArrayInputStream(const KvByteArray* array, unsigned offset, unsigned length);

  using KvInputStream::read;
  int read() override;
  unsigned read(void* buffer, unsigned count, unsigned offset) override;
  // Inline, so that the tokenizer, calling them directly for a stream of
  // this very type, makes no call per step.
  unsigned skip(unsigned count) override {
    const unsigned n = count < available() ? count : available();
    m_Position += n;
    return n;
  }
  // Final, so that the stream's own steps (skip, peekBuffer) test it inline.
  unsigned available() final { return m_Position < m_End ? m_End - m_Position : 0; }
  bool markSupported() override { return true; }
  void mark(unsigned) override { m_Mark = m_Position; }
  void reset() override { m_Position = m_Mark; }
  bool peekBuffer(const unsigned char*& data, unsigned& length) override {
    static constexpr unsigned char kNone = 0;
    length = available();
    data = length == 0 ? &kNone : m_pBytes->getBytes() + m_Position;
    return true;
  }
  // After peekBuffer, the step of a scan over the bytes it showed: skips
  // `before` of them, marks there and skips `count` more (before + count
  // within what it showed), without skip's bound tests.
  void passShown(unsigned before, unsigned count) {
    m_Mark = m_Position + before;
    m_Position = m_Mark + count;
  }
  // A stream over the next length unread bytes, which this one skips, sharing
  // the array; nil when fewer are left (nothing is read then).
  KvHandle<KvInputStream> split(unsigned length);
  // The same into an existing stream, which reads nothing else after; false
  // when fewer are left.
  bool splitInto(KvByteArrayInputStream& part, unsigned length);
  // The same without counting the array, for a part that lives within one
  // call: this stream keeps the array until the part lets go of it
  // (dropArray). A stream split from the part counts the array again.
  bool lendInto(KvByteArrayInputStream& part, unsigned length);
  // Lets go of the array: the stream is then at its end.
  void dropArray();

private:
  bool mPart(KvByteArrayInputStream& part, unsigned length);

  // Null when the array is lent (m_pBytes is read all the same).
  KvHandle<KvByteArray> m_Array;
  const KvByteArray* m_pBytes;
  unsigned m_Position;
  unsigned m_End;
  unsigned m_Mark = 0;
};
