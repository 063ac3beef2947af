// The Accept header: one media range with its parameters (q among them)
// per header object.
#pragma once

#include "KvSipMediaTypeHeader.h"

class KvSipAcceptHeader : public KvSipMediaTypeHeader {
public:
  // Split as setMediaRange splits it; no parameter is parsed.
  explicit KvSipAcceptHeader(const char* mediaRange);
  KvSipAcceptHeader(const KvSipAcceptHeader& other) = default;

  KvObject* clone() const override { return new KvSipAcceptHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipAcceptHeader(); }

  KvString getMediaRange() const { return getMediaText(); }
  bool isWildCardType() const { return getType() == "*"; }
  // Whatever the type.
  bool isWildCardTypeSubType() const { return getSubType() == "*"; }

  static const char sToken[];

protected:
  bool isList() const override { return true; }
  void setMediaRange(const char* mediaRange) { setMediaText(mediaRange); }

private:
  KvSipAcceptHeader();
};
