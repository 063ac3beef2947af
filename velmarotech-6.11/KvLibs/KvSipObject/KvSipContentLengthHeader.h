// The Content-Length header: the body's length in bytes.
#pragma once

#include "KvSipUnsignedHeader.h"

// Gives the base class's number the name and header ID of Content-Length. Its own setter is
// private and open to KvSipMessage as a friend; other code passes the length to the constructor.
// sCreate starts at zero, for a parse to fill.
class KvSipContentLengthHeader : public KvSipUnsignedHeader {
public:
  explicit KvSipContentLengthHeader(unsigned int length)
      : KvSipUnsignedHeader(sTokenString<sToken>(), CONTENT_LENGTH_HEADER, length) {}

  KvObject* clone() const override { return new KvSipContentLengthHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  const KvString& getCompactToken() const override { return sTokenString<sCompactToken>(); }
  static KvSipHeader* sCreate() { return new KvSipContentLengthHeader(); }

  // The cast matters if the base class holds a wider type: callers get an unsigned int.
  unsigned int getContentLength() const { return static_cast<unsigned int>(getValue()); }

  static const char sToken[];
  static const char sCompactToken[];

private:
  friend class KvSipMessage;

  KvSipContentLengthHeader() : KvSipContentLengthHeader(0) {}

  void setContentLength(unsigned int length) { setValue(length); }
};
