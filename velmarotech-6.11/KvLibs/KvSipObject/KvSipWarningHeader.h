// The Warning header: a warning code, the agent that adds it and a quoted
// text, all kept as text.
#pragma once

#include "KvSipHeader.h"

class KvSipWarningHeader : public KvSipHeader {
public:
  KvSipWarningHeader(const char* code, const char* agent, const char* text);

  KvObject* clone() const override { return new KvSipWarningHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipWarningHeader(nullptr, nullptr, nullptr); }

  const char* getCode() const { return m_Code.c_str(); }
  const char* getAgent() const { return m_Agent.c_str(); }
  // Without its quotes.
  const char* getText() const { return m_Text.c_str(); }

  static const char sToken[];

protected:
  bool isList() const override { return true; }
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvString m_Code;
  KvString m_Agent;
  KvString m_Text;
};
