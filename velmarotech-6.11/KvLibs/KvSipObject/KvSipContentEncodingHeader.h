// The Content-Encoding header: one content coding per header object.
#pragma once

#include "KvSipTokenHeader.h"

// Supplies the token, header ID, delimiters and error text with which the base class handles one
// coding token, and adds no parsing of its own. sCreate starts from a null coding that a parse is
// to replace.
class KvSipContentEncodingHeader : public KvSipTokenHeader {
public:
  explicit KvSipContentEncodingHeader(const char* coding)
      : KvSipTokenHeader(sTokenString<sToken>(), CONTENT_ENCODING_HEADER, coding, sDelimeters,
                         "Invalid Content-Encoding header") {}

  KvObject* clone() const override { return new KvSipContentEncodingHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  const KvString& getCompactToken() const override { return sTokenString<sCompactToken>(); }
  static KvSipHeader* sCreate() { return new KvSipContentEncodingHeader(); }

  const char* getContentEncoding() const { return getValueText(); }

  // Both names are arrays with linkage because they serve as template arguments of sTokenString,
  // where a string literal is not allowed.
  static const char sToken[];
  static const char sCompactToken[];

protected:
  KvSipContentEncodingHeader() : KvSipContentEncodingHeader(nullptr) {}

private:
};
