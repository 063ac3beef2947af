// The Content-Type header: the media type of the body with its parameters.
#pragma once

#include "KvSipMediaTypeHeader.h"

class KvSipContentTypeHeader : public KvSipMediaTypeHeader {
public:
  KvSipContentTypeHeader(const char* type, const char* subType);
  // Split as setMediaType splits it; no parameter is parsed.
  explicit KvSipContentTypeHeader(const char* mediaType);
  KvSipContentTypeHeader(const KvSipContentTypeHeader& other) = default;

  KvObject* clone() const override { return new KvSipContentTypeHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  const KvString& getCompactToken() const override { return sTokenString<sCompactToken>(); }
  static KvSipHeader* sCreate() { return new KvSipContentTypeHeader(); }

  KvString getMediaType() const { return getMediaText(); }

  static const char sToken[];
  static const char sCompactToken[];

protected:
  friend class KvSipMessage;

  KvSipContentTypeHeader();

  void setMediaType(const char* mediaType) { setMediaText(mediaType); }

private:
};
