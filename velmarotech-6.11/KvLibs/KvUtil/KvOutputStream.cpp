/*
 * Turns values into bytes that all end in the virtual write methods. Text and numbers go to the
 * buffer write in one call; its default here passes the bytes one at a time to the single-byte
 * write, the only one a subclass must supply. Insertions return the stream, so they chain. The
 * process default sits in a slot built on first use, which can be given another stream.
 */
#include "KvOutputStream.h"

#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "KvBufferedOutputStream.h"
#include "KvByteArray.h"
#include "KvDefaultSlot.h"
#include "KvFileOutputStream.h"

namespace {
KvDefaultSlot<KvOutputStream>& defaultOutput() {
  static KvDefaultSlot<KvOutputStream> slot(new KvBufferedOutputStream(new KvFileOutputStream(1), 512));
  return slot;
}
}  // namespace

void KvOutputStream::write(const void* buffer, unsigned count, unsigned offset) {
  if (buffer == nullptr) return;
  const auto* bytes = static_cast<const unsigned char*>(buffer) + offset;
  for (unsigned i = 0; i < count; ++i) write(static_cast<int>(bytes[i]));
}

void KvOutputStream::write(const KvByteArray* array, unsigned offset, unsigned count) {
  if (offset >= array->length()) return;
  // The check above keeps the subtraction from wrapping, and comparing with what is left avoids an
  // overflowing offset + count. With length 10, offset 4 and count 8, only 6 bytes remain, so
  // count becomes 6.
  if (count == 0 || count > array->length() - offset) count = array->length() - offset;
  write(array->getBytes(), count, offset);
}

KvOutputStream& KvOutputStream::format(const char* format, ...) {
  char text[64];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length > 0) write(text, static_cast<unsigned>(length), 0);
  return *this;
}

KvOutputStream& KvOutputStream::operator<<(const unsigned char* text) {
  return *this << reinterpret_cast<const char*>(text);
}

KvOutputStream& KvOutputStream::operator<<(char byte) {
  // Through unsigned char first: where char is signed, byte 0xE9 would otherwise arrive as -23
  // instead of 233.
  write(static_cast<int>(static_cast<unsigned char>(byte)));
  return *this;
}

KvOutputStream& KvOutputStream::operator<<(unsigned char byte) {
  write(static_cast<int>(byte));
  return *this;
}

// Integers go through to_chars: the same decimal text as printf's, without
// its format parsing (ports, sequence numbers and lengths of every message).
template <class Integer>
KvOutputStream& KvOutputStream::writeDecimal(Integer value) {
  // Room enough for 64-bit values, whose longest text, -9223372036854775808, takes 20 characters.
  // to_chars adds no terminator, so the length comes from the end pointer.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  write(text, static_cast<unsigned>(end - text), 0);
  return *this;
}

KvOutputStream& KvOutputStream::operator<<(short value) { return writeDecimal(value); }
KvOutputStream& KvOutputStream::operator<<(unsigned short value) { return writeDecimal(value); }
KvOutputStream& KvOutputStream::operator<<(int value) { return writeDecimal(value); }
KvOutputStream& KvOutputStream::operator<<(long value) { return writeDecimal(value); }
KvOutputStream& KvOutputStream::operator<<(unsigned int value) { return writeDecimal(value); }
KvOutputStream& KvOutputStream::operator<<(unsigned long value) { return writeDecimal(value); }
KvOutputStream& KvOutputStream::operator<<(float value) { return *this << static_cast<double>(value); }
KvOutputStream& KvOutputStream::operator<<(double value) { return format("%f", value); }

KvOutputStream& KvOutputStream::operator<<(const void* pointer) {
  // Address 0x1a2b, for example, gives 00001A2B.
  return format("%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)));
}

KvOutputStream& KvOutputStream::sGetDefault() { return defaultOutput().get(); }

KvHandle<KvOutputStream> KvOutputStream::sSetDefault(KvOutputStream& stream) { return defaultOutput().replace(stream); }

KvOutputStream& endl(KvOutputStream& stream) {
  stream.write(10);
  stream.flush();
  return stream;
}

KvOutputStream& flush(KvOutputStream& stream) {
  stream.flush();
  return stream;
}
