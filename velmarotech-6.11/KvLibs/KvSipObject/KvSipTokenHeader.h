// Base of the headers that hold one token per header object (Allow,
// Supported, Content-Encoding, ...): a received list becomes a chain of
// them, each written back as a line of its own.
#pragma once

#include "KvConstString.h"
#include "KvSipHeader.h"

class KvSipTokenHeader : public KvSipHeader {
protected:
  // The token ends at a byte of delimiters; emptyText is the parse error of
  // an empty token, null when an empty token is accepted. The value given
  // is stored unchanged, commas and all.
  KvSipTokenHeader(const KvString& token, HeaderID id, const char* value, const char* delimiters,
                   const char* emptyText);
  KvSipTokenHeader(const KvSipTokenHeader& other) = default;

  // Null for an unset value; a parsed empty token reads as an empty text.
  const char* getValueText() const { return m_ParsedEmpty ? "" : m_Value.c_str(); }

  bool isList() const override { return true; }
  void doParse(KvInputStream& stream) override;

  // The option tags' delimiters: a tag ends at a comma or white space only.
  static constexpr char sTagDelimiters[] = ", \t\r\n";
  void doSerialize(KvOutputStream& stream) const override;

private:
  // The usual value, a plain token ended by white space or a comma, where
  // the stream shows its bytes and the delimiters are the header ones or
  // the option tags' (both end such a token there); false, with nothing
  // read, otherwise.
  bool parsePlainInPlace(KvInputStream& stream);

  const char* m_pDelimiters;
  const char* m_pEmptyText;
  // Copied from the line's bytes, most without an allocation.
  KvConstString m_Value;
  bool m_ParsedEmpty = false;
};

// The option-tag headers (Require, Proxy-Require, Supported, Unsupported):
// a tag ends at a comma or white space only, and may be empty.
class KvSipOptionTagHeader : public KvSipTokenHeader {
public:
  const char* getOptionTag() const { return getValueText(); }

protected:
  KvSipOptionTagHeader(const KvString& token, HeaderID id, const char* tag)
      : KvSipTokenHeader(token, id, tag, sTagDelimiters, nullptr) {}
};
