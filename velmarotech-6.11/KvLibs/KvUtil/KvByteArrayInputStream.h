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
  unsigned skip(unsigned count) override;
  unsigned available() override { return m_Position < m_End ? m_End - m_Position : 0; }
  bool markSupported() override { return true; }
  void mark(unsigned) override { m_Mark = m_Position; }
  void reset() override { m_Position = m_Mark; }
  bool peekBuffer(const unsigned char*& data, unsigned& length) override;
  KvHandle<KvInputStream> split(unsigned length) override;

private:
  KvHandle<KvByteArray> m_Array;
  unsigned m_Position;
  unsigned m_End;
  unsigned m_Mark = 0;
};
