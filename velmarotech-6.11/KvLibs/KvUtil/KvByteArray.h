// A fixed-size, counted block of bytes: bodies, datagrams, stream buffers,
// digests. The bytes live in the same allocation, right after the object.
#pragma once

#include <cstddef>
#include <ostream>

#include "KvHandle.h"
#include "KvObject.h"

class KvByteArray : public KvObject {
public:
  // Filled from bytes when not null (zeroed otherwise).
  static KvHandle<KvByteArray> sCreate(unsigned length, const void* bytes);
  // length bytes of source from offset; length 0: the rest of the source.
  static KvHandle<KvByteArray> sCreate(const KvByteArray* source, unsigned length, unsigned offset);
  // The text without its terminator; nil for a null text.
  static KvHandle<KvByteArray> sCreate(const char* text);

  KvObject* clone() const override;
  // Byte arrays have no order: only the array itself compares (0).
  int compareWith(const KvObject* other) const override;
  unsigned hashCode() const override;
  using KvObject::display;
  virtual void display(KvOutputStream& stream) const;

  // Copies at most length bytes to position, clipped to this array's end;
  // source and target may overlap.
  void copy(unsigned position, const void* source, unsigned length, unsigned sourceOffset);
  void copy(unsigned position, const KvByteArray* source, unsigned length, unsigned sourceOffset);

  unsigned char& operator[](unsigned index);
  unsigned char operator[](unsigned index) const;
  unsigned length() const { return m_Length; }
  unsigned char* getBytes() { return m_pBytes; }
  const unsigned char* getBytes() const { return m_pBytes; }

  static void* operator new(std::size_t size, unsigned length);
  static void operator delete(void* memory);
  static void operator delete(void* memory, unsigned length);

private:
  explicit KvByteArray(unsigned length);
  static KvByteArray* make(unsigned length, const void* bytes);

  unsigned m_Length;
  unsigned char* m_pBytes;
};

std::ostream& operator<<(std::ostream& os, const KvByteArray& bytes);
