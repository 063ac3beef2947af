// The Min-SE header: the shortest session interval, in seconds, that a
// side accepts for the session timer.
#pragma once

#include "KvSipUnsignedHeader.h"

class KvSipMinSEHeader : public KvSipUnsignedHeader {
public:
  explicit KvSipMinSEHeader(unsigned int seconds)
      : KvSipUnsignedHeader(sTokenString<sToken>(), MIN_SE_HEADER, seconds, sInvalidText) {}

  KvObject* clone() const override { return new KvSipMinSEHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipMinSEHeader(); }

  unsigned long getDeltaSeconds() const { return getValue(); }
  void setDeltaSeconds(unsigned long seconds) { setValue(seconds); }

  static const char sToken[];

private:
  KvSipMinSEHeader() : KvSipMinSEHeader(0) {}

  static const char sInvalidText[];
};
