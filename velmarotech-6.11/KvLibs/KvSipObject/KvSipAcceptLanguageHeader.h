// The Accept-Language header: one language range per header object, with
// the value of its first parameter (normally q).
#pragma once

#include "KvSipTokenHeader.h"

class KvSipAcceptLanguageHeader : public KvSipTokenHeader {
public:
  // Either text may be null.
  KvSipAcceptLanguageHeader(const char* languageRange, const char* qValue);

  KvObject* clone() const override { return new KvSipAcceptLanguageHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipAcceptLanguageHeader(); }

  const char* getLanguageRange() const { return getValueText(); }
  const char* getQValue() const { return m_QValue; }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvSipAcceptLanguageHeader() : KvSipAcceptLanguageHeader(nullptr, nullptr) {}

  KvString m_QValue;
};
