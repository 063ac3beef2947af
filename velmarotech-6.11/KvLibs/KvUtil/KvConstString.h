// A plain owned, zero-terminated text with its length, for where no
// sharing is wanted.
#pragma once

#include "KvShortCopy.h"

class KvConstString {
public:
  KvConstString() = default;
  KvConstString(const char* text);  // NOLINT: texts convert
  KvConstString(const char* text, unsigned length);
  KvConstString(const KvConstString& other);
  KvConstString& operator=(const char* text);
  KvConstString& operator=(const KvConstString& other);
  // Not virtual: nothing derives from it, and the copies in every parsed
  // header and parameter go without a table pointer or a call to free them.
  ~KvConstString() {
    if (!isInline()) delete[] m_pText;
  }

  operator const char*() const { return m_pText; }  // NOLINT: read as a text everywhere
  const char* c_str() const { return m_pText; }
  unsigned length() const { return m_Length; }
  bool empty() const { return m_Length == 0; }

  // The first length bytes of text; a null text gives the empty one.
  void assign(const char* text, unsigned length);

  // The parsers' own copies, one or two per token, and the defaults a parse
  // replaces: the same text as assign gives, without its trace lines, so
  // that a parse tests no log level for each copy.
  struct Untraced {};
  KvConstString(const char* text, unsigned length, Untraced) { store(text, length); }
  void assign(const char* text, unsigned length, Untraced) { store(text, length); }

  void toUpper();
  void toLower();
  int indexOf(const char* pattern, int from = 0) const;

  bool operator==(const char* text) const;
  bool operator==(const KvConstString& other) const { return *this == other.m_pText; }

private:
  // Texts this short (with the terminator) live in the object itself: most
  // header and parameter texts, copied without an allocation.
  static constexpr unsigned kInline = 24;

  // A short text into one that holds nothing on the heap, the parsers'
  // usual copy, goes inline without a call.
  void store(const char* text, unsigned length) {
    if (length < kInline && (m_pText == nullptr || isInline())) {
      storeShort(text, length);
    } else {
      storeAny(text, length);
    }
  }
  void storeShort(const char* text, unsigned length) {
    if (text == nullptr || length == 0) {
      m_pText = nullptr;
      m_Length = 0;
      return;
    }
    // The text may be a part of this one's own.
    kvShortCopy(m_Inline, text, length);
    m_Inline[length] = '\0';
    m_pText = m_Inline;
    m_Length = length;
  }
  void storeAny(const char* text, unsigned length);
  bool isInline() const { return m_pText == m_Inline; }

  unsigned m_Length = 0;
  char* m_pText = nullptr;
  char m_Inline[kInline];
};
