// Base of the headers that hold one token per header object (Allow,
// Supported, Content-Encoding, ...): a received list becomes a chain of
// them, each written back as a line of its own.
#pragma once

#include "KvSipHeader.h"

class KvSipTokenHeader : public KvSipHeader {
protected:
  // The token ends at a byte of delimiters; emptyText is the parse error of
  // an empty token, null when an empty token is accepted. The value given
  // is stored unchanged, commas and all.
  KvSipTokenHeader(const KvString& token, HeaderID id, const char* value, const char* delimiters,
                   const char* emptyText);
  KvSipTokenHeader(const KvSipTokenHeader& other) = default;

  const KvString& getValueText() const { return m_Value; }

  bool isList() const override { return true; }
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  const char* m_pDelimiters;
  const char* m_pEmptyText;
  KvString m_Value;
};

// The option-tag headers (Require, Proxy-Require, Supported, Unsupported):
// a tag ends at a comma or white space only, and may be empty.
class KvSipOptionTagHeader : public KvSipTokenHeader {
public:
  const char* getOptionTag() const { return getValueText(); }

protected:
  KvSipOptionTagHeader(const KvString& token, HeaderID id, const char* tag)
      : KvSipTokenHeader(token, id, tag, sTagDelimiters, nullptr) {}

private:
  static const char sTagDelimiters[];
};
