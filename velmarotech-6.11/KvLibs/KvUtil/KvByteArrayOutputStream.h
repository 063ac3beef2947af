// Collects written bytes in a byte array that grows in steps of 256 bytes.
#pragma once

#include "KvByteArray.h"
#include "KvOutputStream.h"
#include "KvShortCopy.h"

class KvByteArrayOutputStream : public KvOutputStream {
public:
  // Capacity 0 makes no buffer until the first write.
  explicit KvByteArrayOutputStream(unsigned capacity);

  using KvOutputStream::write;
  void write(const void* buffer, unsigned count, unsigned offset) override;
  void write(int byte) override;

  void reset() { m_Count = 0; }
  unsigned size() const { return m_Count; }
  void writeTo(KvOutputStream* stream) const;
  // A copy of the bytes written.
  KvHandle<KvByteArray> toByteArray() const;
  unsigned getCapacity() const { return m_Buffer.isNil() ? 0 : m_Buffer->length(); }

private:
  // Whether count more bytes go into the array as it is. A buffer another
  // holder shares is not written into: it is copied.
  bool fits(const KvByteArray* array, unsigned count) const {
    return array != nullptr && array->getRefCount() <= 1 && array->length() - m_Count >= count;
  }
  // Counted first, so that a long copy is the last step.
  void put(KvByteArray* array, const unsigned char* bytes, unsigned count) {
    unsigned char* to = array->getBytes() + m_Count;
    m_Count += count;
    kvShortCopy(to, bytes, count);
  }
  [[gnu::noinline]] void putGrown(const unsigned char* bytes, unsigned count);
  [[gnu::noinline]] KvByteArray* grow(unsigned count);

  KvHandle<KvByteArray> m_Buffer;
  unsigned m_Count = 0;
};
