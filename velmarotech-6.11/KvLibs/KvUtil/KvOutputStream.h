// The stack's byte output: subclasses write single bytes (and, when they can,
// whole buffers faster); the formatted insertions write text forms of values.
#pragma once

#include <cstring>

#include "KvHandle.h"
#include "KvObservable.h"

class KvByteArray;

class KvOutputStream : public KvObservable {
public:
  // The bytes at buffer + offset; nothing for a null buffer.
  virtual void write(const void* buffer, unsigned count, unsigned offset);
  virtual void write(int byte) = 0;
  virtual void flush() {}
  // count 0, or running past the end: up to the end of the array.
  void write(const KvByteArray* array, unsigned offset, unsigned count);

  // Inline: a written literal's length is known where it is written, and
  // a message is written in about a hundred such pieces.
  KvOutputStream& operator<<(const char* text) {
    if (text != nullptr) write(text, static_cast<unsigned>(std::strlen(text)), 0);
    return *this;
  }
  KvOutputStream& operator<<(const unsigned char* text);
  KvOutputStream& operator<<(char byte);
  KvOutputStream& operator<<(unsigned char byte);
  KvOutputStream& operator<<(short value);
  KvOutputStream& operator<<(unsigned short value);
  KvOutputStream& operator<<(int value);
  KvOutputStream& operator<<(long value);
  KvOutputStream& operator<<(unsigned int value);
  KvOutputStream& operator<<(unsigned long value);
  KvOutputStream& operator<<(float value);
  KvOutputStream& operator<<(double value);
  // Eight upper-case hexadecimal digits (more when the address needs them).
  KvOutputStream& operator<<(const void* pointer);
  KvOutputStream& operator<<(KvOutputStream& (*manipulator)(KvOutputStream&)) { return manipulator(*this); }

  // The process's standard output, buffered; made on first use.
  static KvOutputStream& sGetDefault();
  static KvHandle<KvOutputStream> sSetDefault(KvOutputStream& stream);

private:
  KvOutputStream& format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  template <class Integer>
  KvOutputStream& writeDecimal(Integer value);
};

// A line feed, then flush().
KvOutputStream& endl(KvOutputStream& stream);
KvOutputStream& flush(KvOutputStream& stream);
