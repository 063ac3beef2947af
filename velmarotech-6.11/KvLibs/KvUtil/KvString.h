// The SIP stack's string: a value over a shared, copy-on-write
// KvStringBuffer. Copies share the buffer; a change copies it first when
// someone else holds it. The empty string has no buffer.
#pragma once

#include <ostream>

#include "KvHandle.h"
#include "KvStringBuffer.h"

class KvInputStream;
class KvOutputStream;

class KvString {
public:
  KvString() = default;
  // An empty text makes no call: headers start with many.
  KvString(const char* text)  // NOLINT: texts convert
      : m_Buffer(text != nullptr && *text != '\0' ? KvStringBuffer::sCreate(text, 0, 0) : nullptr) {}
  KvString(const char* text, unsigned length) : m_Buffer(KvStringBuffer::sCreate(text, length, 0)) {}
  // An empty string with room reserved.
  static KvString sWithCapacity(unsigned capacity) { return KvString(KvStringBuffer::sCreate(nullptr, 0, capacity)); }
  explicit KvString(KvStringBuffer* buffer) : m_Buffer(buffer) {}

  KvString& operator=(const char* text) { return assign(text); }
  KvString& assign(const char* text) { return set(KvStringBuffer::assign(buffer(), text)); }

  unsigned length() const { return KvStringBuffer::length(buffer()); }
  bool empty() const { return KvStringBuffer::empty(buffer()); }
  // The text; null for the empty string.
  const char* c_str() const { return KvStringBuffer::text(buffer()); }
  operator const char*() const { return c_str(); }  // NOLINT: read as a text everywhere
  KvStringBuffer* buffer() const { return m_Buffer.get(); }

  int compareWith(const char* text) const { return KvStringBuffer::compareWith(buffer(), text); }
  int compareWith(const KvString& other) const { return compareWith(other.c_str()); }
  int compareNoCase(const char* text) const { return KvStringBuffer::compareNoCase(buffer(), text); }
  int compareNoCase(const KvString& other) const { return compareNoCase(other.c_str()); }
  bool operator==(const char* text) const { return compareWith(text) == 0; }
  bool operator==(const KvString& other) const { return compareWith(other) == 0; }
  unsigned hashCode() const { return KvStringBuffer::hashCode(buffer()); }
  int indexOf(const char* pattern, int from = 0) const { return KvStringBuffer::indexOf(buffer(), pattern, from); }

  KvString substr(unsigned start, unsigned count = 0) const {
    return KvString(KvStringBuffer::substr(buffer(), start, count));
  }
  KvString& append(const char* text, unsigned length = 0) {
    return set(KvStringBuffer::append(buffer(), text, length));
  }
  KvString& append(const KvString& other) { return set(KvStringBuffer::append(buffer(), other.buffer())); }
  KvString& trim() { return set(KvStringBuffer::trim(buffer())); }
  KvString& toUpper() { return set(KvStringBuffer::toUpper(buffer())); }
  KvString& toLower() { return set(KvStringBuffer::toLower(buffer())); }
  KvString& parse(KvInputStream& stream, const char* delimiters) {
    return set(KvStringBuffer::parse(buffer(), stream, delimiters));
  }
  KvString& peek(KvInputStream& stream, const char* delimiters) {
    return set(KvStringBuffer::peek(buffer(), stream, delimiters));
  }
  KvString& read(KvInputStream& stream, unsigned n) { return set(KvStringBuffer::read(buffer(), stream, n)); }

private:
  KvString& set(KvStringBuffer* result) {
    m_Buffer = result;
    return *this;
  }

  KvHandle<KvStringBuffer> m_Buffer;
};

KvOutputStream& operator<<(KvOutputStream& stream, const KvString& text);
std::ostream& operator<<(std::ostream& os, const KvString& text);
// One word delimited by white space.
KvInputStream& operator>>(KvInputStream& stream, KvString& text);
