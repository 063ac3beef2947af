// The counted, copy-on-write character buffer behind KvString. The text lives
// in the same allocation, right after the object. A buffer held by two or
// more handles is shared and never changed in place.
//
// The empty string usually has no buffer at all, so the operations are
// static and take the buffer, null included. Those that change text return
// the buffer that now holds the result: this one changed in place, a new one
// (count 0), or null for an empty result.
#pragma once

#include <cstddef>

#include "KvObject.h"

class KvInputStream;

class KvStringBuffer : public KvObject {
public:
  // length 0: the whole text. Null when there is neither text nor capacity.
  static KvStringBuffer* sCreate(const char* text, unsigned length, unsigned capacity);

  KvObject* clone() const override;
  // Byte order against another string buffer: -1, 0 or 1.
  int compareWith(const KvObject* other) const override;
  unsigned hashCode() const override;
  using KvObject::display;
  virtual void display(KvOutputStream& stream) const;

  static const char* text(const KvStringBuffer* buffer) { return buffer != nullptr ? buffer->m_pText : nullptr; }
  static unsigned length(const KvStringBuffer* buffer) { return buffer != nullptr ? buffer->m_Length : 0; }
  static bool empty(const KvStringBuffer* buffer) { return length(buffer) == 0; }
  unsigned getCapacity() const { return m_Capacity; }

  static int compareWith(const KvStringBuffer* buffer, const char* text);
  // ASCII letters folded; the difference of the first differing bytes.
  static int compareNoCase(const KvStringBuffer* buffer, const char* text);
  static int compareNoCase(const KvStringBuffer* buffer, const KvStringBuffer* other);
  static int indexOf(const KvStringBuffer* buffer, const char* pattern, int from);
  static unsigned hashCode(const KvStringBuffer* buffer) { return buffer != nullptr ? buffer->hashCode() : 0; }

  static KvStringBuffer* assign(KvStringBuffer* buffer, const char* text);
  // length 0, or one beyond the text's end: the whole text.
  static KvStringBuffer* append(KvStringBuffer* buffer, const char* text, unsigned length);
  static KvStringBuffer* append(KvStringBuffer* buffer, KvStringBuffer* other);
  static KvStringBuffer* substr(const KvStringBuffer* buffer, unsigned start, unsigned count);
  static KvStringBuffer* trim(KvStringBuffer* buffer);
  static KvStringBuffer* toUpper(KvStringBuffer* buffer);
  static KvStringBuffer* toLower(KvStringBuffer* buffer);
  // The next token up to a delimiter, white space skipped (never null).
  static KvStringBuffer* parse(KvStringBuffer* buffer, KvInputStream& stream, const char* delimiters);
  static KvStringBuffer* peek(KvStringBuffer* buffer, KvInputStream& stream, const char* delimiters);
  static KvStringBuffer* read(KvStringBuffer* buffer, KvInputStream& stream, unsigned n);

  // Direct writing into a buffer no handle holds yet, then its new length
  // (the largest unsigned: up to the terminator).
  char* lockBuffer(unsigned size);
  void releaseBuffer(unsigned length);

  static void* operator new(std::size_t size, unsigned capacity);
  static void operator delete(void* memory);
  static void operator delete(void* memory, unsigned capacity);

private:
  static constexpr std::size_t kSizeField = sizeof(std::size_t);

  explicit KvStringBuffer(unsigned capacity);

  bool writable(unsigned needed) const { return getRefCount() <= 1 && m_Capacity >= needed; }
  // This buffer when it may be changed in place with room for `needed`
  // bytes, else a copy of the text with that capacity.
  KvStringBuffer* ownCopy(unsigned needed);
  void setLength(unsigned length);
  static KvStringBuffer* changeCase(KvStringBuffer* buffer, int (*convert)(int));

  char* m_pText;
  unsigned m_Length = 0;
  unsigned m_Capacity;
  mutable unsigned m_Hash = 0;
};
