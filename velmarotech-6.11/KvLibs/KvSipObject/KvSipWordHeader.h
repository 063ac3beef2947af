// Base of the headers whose value is one word of a fixed set, matched
// without case and written as the set spells it: Priority and Session.
#pragma once

#include "KvSipHeader.h"

struct KvSipWordSet {
  const char* const* words;
  unsigned count;
  // The longest word; a longer token is refused at once.
  unsigned longest;
  const char* invalidText;
};

class KvSipWordHeader : public KvSipHeader {
protected:
  KvSipWordHeader(const KvString& token, HeaderID id, const KvSipWordSet& set, unsigned index);
  KvSipWordHeader(const KvSipWordHeader& other) = default;

  unsigned getIndex() const { return m_Index; }
  const char* getWord() const { return m_Set.words[m_Index]; }
  // A null text or one of no word of the set raises the set's parse error.
  void setWord(const char* text);

  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  const KvSipWordSet& m_Set;
  unsigned m_Index;
};
