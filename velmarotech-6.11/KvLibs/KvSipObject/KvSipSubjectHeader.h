// The Subject header: free text, commas included, up to the line end.
#pragma once

#include "KvSipHeader.h"

class KvSipSubjectHeader : public KvSipHeader {
public:
  explicit KvSipSubjectHeader(const char* text);

  KvObject* clone() const override { return new KvSipSubjectHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  const KvString& getCompactToken() const override { return sTokenString<sCompactToken>(); }
  static KvSipHeader* sCreate() { return new KvSipSubjectHeader(nullptr); }

  const char* getText() const { return m_Text.c_str(); }

  static const char sToken[];
  static const char sCompactToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvString m_Text;
};
