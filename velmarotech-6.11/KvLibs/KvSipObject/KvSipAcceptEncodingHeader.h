// The Accept-Encoding header: one content coding per header object; "*"
// is the wildcard. A q parameter is not kept.
#pragma once

#include "KvSipTokenHeader.h"

class KvSipAcceptEncodingHeader : public KvSipTokenHeader {
public:
  explicit KvSipAcceptEncodingHeader(const char* coding);

  KvObject* clone() const override { return new KvSipAcceptEncodingHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipAcceptEncodingHeader(); }

  const char* getContentCoding() const { return getValueText(); }
  bool isWildCard() const { return m_WildCard; }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;

private:
  KvSipAcceptEncodingHeader();

  bool m_WildCard;
};
