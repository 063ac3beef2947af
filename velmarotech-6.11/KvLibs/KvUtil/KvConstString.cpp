/*
 * Gives each text its own zero-terminated copy, kept inside the object when it is shorter than 24
 * bytes and on the heap otherwise. The constructors and assignments here go through assign, which
 * opens a trace scope only when tracing is on and then stores. An empty text is held as a null
 * pointer with length 0, so readers of the pointer must expect null.
 */
#include "KvConstString.h"

#include <cstring>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvShortCopy.h"

QUORVEL_FILE_LOGGER(constStringLogger, "quorvel.kv.ConstString")

namespace {
unsigned textLength(const char* text) { return text != nullptr ? static_cast<unsigned>(std::strlen(text)) : 0; }
}  // namespace

KvConstString::KvConstString(const char* text) { assign(text, textLength(text)); }
KvConstString::KvConstString(const char* text, unsigned length) { assign(text, length); }
KvConstString::KvConstString(const KvConstString& other) { assign(other.m_pText, other.m_Length); }

KvConstString& KvConstString::operator=(const char* text) {
  // The object's own pointer already is its text; null assigned to an empty one also stops here.
  if (text != m_pText) assign(text, textLength(text));
  return *this;
}

KvConstString& KvConstString::operator=(const KvConstString& other) {
  if (&other != this) assign(other.m_pText, other.m_Length);
  return *this;
}

void KvConstString::assign(const char* text, unsigned length) {
  // Every parsed header copies a few texts: without tracing, no scope.
  const Quorvel::Logger& logger = constStringLogger();
  if (!logger.isEnabledFor(Quorvel::TRACE)) {
    store(text, length);
    return;
  }
  Quorvel::TraceScope scope(logger, "KvConstString::assign", Quorvel::TRACE);
  store(text, length);
  QUORVEL_TRACE(logger, "KvConstString::assign m_Length=" << m_Length);
}

void KvConstString::storeAny(const char* text, unsigned length) {
  // Freed after the copy: the text may be a part of it.
  char* const old = m_pText != nullptr && !isInline() ? m_pText : nullptr;
  if (text != nullptr && length >= kInline) {
    // With the terminator, 23 bytes still fit inline and 24 do not. Nothing changes before new
    // succeeds, so a failed allocation leaves the old text in place.
    char* copy = new char[length + 1];
    kvShortCopy(copy, text, length);
    copy[length] = '\0';
    m_pText = copy;
    m_Length = length;
  } else {
    storeShort(text, length);
  }
  delete[] old;
}

void KvConstString::toUpper() {
  for (unsigned i = 0; i < m_Length; ++i) {
    if (m_pText[i] >= 'a' && m_pText[i] <= 'z') m_pText[i] = static_cast<char>(m_pText[i] - 'a' + 'A');
  }
}

void KvConstString::toLower() {
  for (unsigned i = 0; i < m_Length; ++i) {
    if (m_pText[i] >= 'A' && m_pText[i] <= 'Z') m_pText[i] = static_cast<char>(m_pText[i] - 'A' + 'a');
  }
}

int KvConstString::indexOf(const char* pattern, int from) const {
  // A negative from becomes a huge unsigned value and fails the range test, as does from equal to
  // the length.
  if (m_pText == nullptr || pattern == nullptr || static_cast<unsigned>(from) >= m_Length) return -1;
  const char* found = std::strstr(m_pText + from, pattern);
  return found == nullptr ? -1 : static_cast<int>(found - m_pText);
}

bool KvConstString::operator==(const char* text) const {
  // The empty text is stored as null, so it equals both null and "".
  if (m_pText == nullptr) return text == nullptr || *text == '\0';
  if (text == nullptr) return false;
  return std::strcmp(m_pText, text) == 0;
}
