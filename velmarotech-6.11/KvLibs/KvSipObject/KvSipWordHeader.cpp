/*
 * Reads one token, looks it up in the word set and keeps just its index, so the word is written in
 * the set's spelling whatever case came in.
 */
#include "KvSipWordHeader.h"

#include <algorithm>

#include "KvSipParseError.h"
#include "KvStreamTokenizer.h"

namespace {
// Room for the longest word of any set.
constexpr unsigned kWordBufferSize = 32;
}  // namespace

KvSipWordHeader::KvSipWordHeader(const KvString& token, HeaderID id, const KvSipWordSet& set, unsigned index)
    : KvSipHeader(token), m_Set(set), m_Index(index) {
  setHeaderID(id);
}

void KvSipWordHeader::setWord(const char* text) {
  for (unsigned i = 0; text != nullptr && i < m_Set.count; ++i) {
    if (KvSipHeader::compare(text, m_Set.words[i]) == 0) {
      m_Index = i;
      return;
    }
  }
  KvSipParseError::sThrow(m_Set.invalidText);
}

void KvSipWordHeader::doParse(KvInputStream& stream) {
  char word[kWordBufferSize];
  // At most 31 characters are asked for, whatever the set says, which leaves the 32-byte buffer
  // room for a closing zero.
  if (!KvStreamTokenizer::sGetToken(stream, sDelimeters, word, std::min(m_Set.longest, kWordBufferSize - 1))) {
    KvSipParseError::sThrow(m_Set.invalidText);
  }
  setWord(word);
}

void KvSipWordHeader::doSerialize(KvOutputStream& stream) const { stream << getWord(); }
