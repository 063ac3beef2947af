/*
 * Implements the text operations behind the string handle, each working on a buffer pointer that
 * may be null. An operation that changes text first asks whether the buffer has at most one holder
 * and enough capacity; if so it edits in place, otherwise it builds another buffer through sCreate
 * and leaves the old one untouched for its other holders. The caller must therefore store the
 * returned pointer. Length, terminator and cached hash are kept in step by setLength, which most
 * changes end with. Parsing and reading fill a buffer straight from a stream, without keeping the
 * old text.
 */
#include "KvStringBuffer.h"

#include <cstring>
#include <limits>
#include <new>

#include "KvAssertionFailure.h"
#include "KvInputStream.h"
#include "KvOutputStream.h"
#include "KvShortCopy.h"
#include "KvStreamTokenizer.h"
#include "KvWhiteSpace.h"

namespace {

bool isTrimmed(char c) { return kvIsWhiteSpace(static_cast<unsigned char>(c)); }

int foldLetter(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
// A negative char value matches no letter range and passes through unchanged.
int upperLetter(int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }
int lowerLetter(int c) { return foldLetter(static_cast<unsigned char>(c)); }

// The null rules shared by both comparisons; true when they decided.
bool compareNull(const char* mine, const char* text, int& result) {
  // No buffer counts as an empty text: it equals null or "" and sorts before anything else.
  if (mine == nullptr) {
    result = (text == nullptr || *text == '\0') ? 0 : -1;
    return true;
  }
  if (text == nullptr) {
    // An empty buffer gives 0 against null, because its first byte is the terminator; a byte above
    // 127 gives a negative result.
    result = static_cast<signed char>(*mine);
    return true;
  }
  return false;
}

}  // namespace

// The block's size goes in front of the object, for its release.
void* KvStringBuffer::operator new(std::size_t size, unsigned capacity) {
  // The capacity includes the terminator, so the size field, the object and the whole text fit in
  // one block.
  const std::size_t total = kSizeField + size + capacity;
  auto* block = static_cast<std::size_t*>(KvBlockCache::sAllocate(total));
  *block = total;
  return reinterpret_cast<char*>(block) + kSizeField;
}
void KvStringBuffer::operator delete(void* memory) {
  if (memory == nullptr) return;
  // Steps back to the start of the block, where operator new stored the total that the cache needs
  // for the release.
  void* block = static_cast<char*>(memory) - kSizeField;
  KvBlockCache::sRelease(block, *static_cast<std::size_t*>(block));
}
// The language calls this form only when the constructor throws after the matching operator new.
void KvStringBuffer::operator delete(void* memory, unsigned) { operator delete(memory); }

KvStringBuffer::KvStringBuffer(unsigned capacity)
    : m_pText(reinterpret_cast<char*>(this + 1)), m_Capacity(capacity) {
  m_pText[0] = '\0';
}

// An explicit length is taken as given, so the text needs no terminator. The room is at least
// length + 1: "abc" with capacity 0 gets 4 bytes, with capacity 10 it gets 10.
KvStringBuffer* KvStringBuffer::sCreate(const char* text, unsigned length, unsigned capacity) {
  if (length == 0 && text != nullptr) length = static_cast<unsigned>(std::strlen(text));
  if (text == nullptr) length = 0;
  if (length == 0 && capacity == 0) return nullptr;
  const unsigned room = capacity > length + 1 ? capacity : length + 1;
  auto* buffer = new (room) KvStringBuffer(room);
  kvShortCopy(buffer->m_pText, text, length);
  buffer->setLength(length);
  return buffer;
}

// Needs length < m_Capacity, since the terminator is written at that index. Clearing the hash
// makes the next hashCode() compute it again.
void KvStringBuffer::setLength(unsigned length) {
  m_Length = length;
  m_pText[length] = '\0';
  m_Hash = 0;
}

KvStringBuffer* KvStringBuffer::ownCopy(unsigned needed) {
  return writable(needed) ? this : sCreate(m_pText, m_Length, needed);
}

KvObject* KvStringBuffer::clone() const { return sCreate(m_pText, m_Length, m_Capacity); }

int KvStringBuffer::compareWith(const KvObject* other) const {
  if (other == this) return 0;
  const auto* buffer = dynamic_cast<const KvStringBuffer*>(other);
  // Null and objects of another type sort below any string buffer.
  if (buffer == nullptr) return 1;
  return compareWith(this, buffer->m_pText);
}

unsigned KvStringBuffer::hashCode() const {
  // Zero marks a hash not yet computed, so a text whose hash really is 0 is recomputed on each
  // call. "ab" gives 97 * 5 + 98 = 583.
  if (m_Hash == 0) {
    unsigned h = 0;
    for (unsigned i = 0; i < m_Length; ++i) h = h * 5 + static_cast<unsigned>(static_cast<signed char>(m_pText[i]));
    m_Hash = h;
  }
  return m_Hash;
}

void KvStringBuffer::display(KvOutputStream& stream) const {
  KvObject::display(stream, true);
  stream << m_pText;
}

int KvStringBuffer::compareWith(const KvStringBuffer* buffer, const char* other) {
  int result = 0;
  if (compareNull(text(buffer), other, result)) return result;
  const int order = std::strcmp(buffer->m_pText, other);  // unsigned byte order
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int KvStringBuffer::compareNoCase(const KvStringBuffer* buffer, const char* other) {
  int result = 0;
  if (compareNull(text(buffer), other, result)) return result;
  const auto* a = reinterpret_cast<const unsigned char*>(buffer->m_pText);
  const auto* b = reinterpret_cast<const unsigned char*>(other);
  for (;; ++a, ++b) {
    const int difference = foldLetter(*a) - foldLetter(*b);
    // The terminators take part in the comparison, so the loop ends at the shorter text: "abc"
    // against "AB" returns 99, the code of 'c'.
    if (difference != 0 || *a == '\0') return difference;
  }
}

int KvStringBuffer::compareNoCase(const KvStringBuffer* buffer, const KvStringBuffer* other) {
  return compareNoCase(buffer, text(other));
}

int KvStringBuffer::indexOf(const KvStringBuffer* buffer, const char* pattern, int from) {
  // The cast turns a negative start into a huge one, so it is refused by the same test as a start
  // at or past the end.
  if (buffer == nullptr || pattern == nullptr || static_cast<unsigned>(from) >= buffer->m_Length) return -1;
  const char* found = std::strstr(buffer->m_pText + from, pattern);
  return found == nullptr ? -1 : static_cast<int>(found - buffer->m_pText);
}

KvStringBuffer* KvStringBuffer::assign(KvStringBuffer* buffer, const char* text) {
  const unsigned length = text != nullptr ? static_cast<unsigned>(std::strlen(text)) : 0;
  if (buffer != nullptr && buffer->writable(length + 1)) {
    // The text may point into this very buffer, as when a string is assigned its own tail, so the
    // ranges can overlap.
    std::memmove(buffer->m_pText, text != nullptr ? text : "", length);
    buffer->setLength(length);
    return buffer;
  }
  return sCreate(text, length, 0);
}

KvStringBuffer* KvStringBuffer::append(KvStringBuffer* buffer, const char* text, unsigned length) {
  // strnlen stops at the given length, so a text without a terminator is not read past it. With
  // length 10, "abc" counts as 3.
  const unsigned whole = text != nullptr ? static_cast<unsigned>(strnlen(text, length == 0 ? ~0u : length)) : 0;
  if (length == 0 || length > whole) length = whole;
  if (buffer == nullptr) return length == 0 ? nullptr : sCreate(text, length, 0);
  if (length == 0) return buffer;
  const unsigned oldLength = buffer->m_Length;
  // The copy leaves the old buffer alive, so `text` stays readable even when it points into it.
  KvStringBuffer* result = buffer->ownCopy(oldLength + length + 1);
  std::memmove(result->m_pText + oldLength, text, length);
  result->setLength(oldLength + length);
  return result;
}

KvStringBuffer* KvStringBuffer::append(KvStringBuffer* buffer, KvStringBuffer* other) {
  // Hands back the other buffer itself, which both strings then share without copying a byte.
  if (buffer == nullptr) return other;
  if (other == nullptr) return buffer;
  return append(buffer, other->m_pText, other->m_Length);
}

KvStringBuffer* KvStringBuffer::substr(const KvStringBuffer* buffer, unsigned start, unsigned count) {
  if (buffer == nullptr || start > buffer->m_Length) return nullptr;
  const unsigned rest = buffer->m_Length - start;
  // From "INVITE", start 2 and count 10 leave 4 bytes, "VITE". A count of 0 must not reach
  // sCreate, which would take it as the whole text.
  if (count == 0 || count > rest) count = rest;
  if (count == 0) return nullptr;
  return sCreate(buffer->m_pText + start, count, count + 1);
}

KvStringBuffer* KvStringBuffer::trim(KvStringBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  // Asking for the present capacity means that only sharing can force a copy. A text of nothing
  // but white space ends as an empty buffer, not null.
  KvStringBuffer* result = buffer->ownCopy(buffer->m_Capacity);
  unsigned length = result->m_Length;
  while (length > 0 && isTrimmed(result->m_pText[length - 1])) --length;
  unsigned first = 0;
  while (first < length && isTrimmed(result->m_pText[first])) ++first;
  std::memmove(result->m_pText, result->m_pText + first, length - first);
  result->setLength(length - first);
  return result;
}

KvStringBuffer* KvStringBuffer::changeCase(KvStringBuffer* buffer, int (*convert)(int)) {
  if (buffer == nullptr || buffer->m_Length == 0) return buffer;
  KvStringBuffer* result = buffer->ownCopy(buffer->m_Length + 1);
  for (unsigned i = 0; i < result->m_Length; ++i) result->m_pText[i] = static_cast<char>(convert(result->m_pText[i]));
  // The length is unchanged, so setLength is not called and the cached hash has to be dropped
  // here.
  result->m_Hash = 0;
  return result;
}

KvStringBuffer* KvStringBuffer::toUpper(KvStringBuffer* buffer) { return changeCase(buffer, upperLetter); }
KvStringBuffer* KvStringBuffer::toLower(KvStringBuffer* buffer) { return changeCase(buffer, lowerLetter); }

KvStringBuffer* KvStringBuffer::parse(KvStringBuffer* buffer, KvInputStream& stream, const char* delimiters) {
  const unsigned n = KvStreamTokenizer::sLookAhead(stream, delimiters);
  // The old text is about to be replaced, so a shared or too small buffer is not copied; a fresh
  // one is made with a byte for the terminator.
  KvStringBuffer* result = buffer != nullptr && buffer->writable(n + 1) ? buffer : sCreate(nullptr, 0, n + 1);
  const unsigned got = n == 0 ? 0 : stream.read(result->m_pText, n, 0);
  // A read result of -1 leaves an empty text.
  result->setLength(got == static_cast<unsigned>(-1) ? 0 : got);
  return result;
}

KvStringBuffer* KvStringBuffer::peek(KvStringBuffer* buffer, KvInputStream& stream, const char* delimiters) {
  // White space is dropped before the mark, so reset() returns to the start of the token and that
  // white space stays consumed.
  KvStreamTokenizer::sDiscardWhite(stream);
  stream.mark(std::numeric_limits<unsigned>::max());
  KvStringBuffer* result = parse(buffer, stream, delimiters);
  stream.reset();
  return result;
}

KvStringBuffer* KvStringBuffer::read(KvStringBuffer* buffer, KvInputStream& stream, unsigned n) {
  // n + 1 would wrap to 0 here and ask for no room at all.
  if (n == std::numeric_limits<unsigned>::max()) return nullptr;
  KvStringBuffer* result = buffer != nullptr && buffer->writable(n + 1) ? buffer : sCreate(nullptr, 0, n + 1);
  const unsigned got = n == 0 ? 0 : stream.read(result->m_pText, n, 0);
  result->setLength(got == static_cast<unsigned>(-1) ? 0 : got);
  return result;
}

char* KvStringBuffer::lockBuffer(unsigned size) {
  // A held buffer could be shared, and writing through the raw pointer would change the text of
  // its holders.
  if (getRefCount() != 0 || m_Capacity < size) KV_ASSERTION_FAILURE("KvStringBuffer::lockBuffer");
  return m_pText;
}

void KvStringBuffer::releaseBuffer(unsigned length) {
  if (length == std::numeric_limits<unsigned>::max()) length = static_cast<unsigned>(strnlen(m_pText, m_Capacity));
  // The length must stay below the capacity to leave a byte for the terminator.
  if (length >= m_Capacity) KV_ASSERTION_FAILURE("KvStringBuffer::releaseBuffer");
  m_Length = length;
  m_pText[length] = '\0';
}
