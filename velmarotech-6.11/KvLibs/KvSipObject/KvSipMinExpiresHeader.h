// The Min-Expires header: the shortest registration or subscription
// interval a server accepts, in seconds.
#pragma once

#include "KvSipUnsignedHeader.h"

// The number itself is kept by KvSipUnsignedHeader; this class adds the name, the header ID and
// the error text.
class KvSipMinExpiresHeader : public KvSipUnsignedHeader {
public:
  explicit KvSipMinExpiresHeader(unsigned int seconds)
      : KvSipUnsignedHeader(sTokenString<sToken>(), MIN_EXPIRES_HEADER, seconds, sInvalidText) {}

  KvObject* clone() const override { return new KvSipMinExpiresHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipMinExpiresHeader(); }

  unsigned long getDeltaSeconds() const { return getValue(); }
  void setDeltaSeconds(unsigned long seconds) { setValue(seconds); }

  static const char sToken[];

private:
  // Delegates with 0 so that sCreate() can make a header before its value is known; private, so
  // outside code has to pass an interval.
  KvSipMinExpiresHeader() : KvSipMinExpiresHeader(0) {}

  static const char sInvalidText[];
};
