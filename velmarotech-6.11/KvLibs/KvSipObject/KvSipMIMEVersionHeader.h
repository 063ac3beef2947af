// The MIME-Version header: the version as one token, such as 1.0.
#pragma once

#include "KvSipTokenHeader.h"

// Leaves the value to its token base. The dot is not in sDelimeters, so "1.0" is read as one
// token.
class KvSipMIMEVersionHeader : public KvSipTokenHeader {
public:
  explicit KvSipMIMEVersionHeader(const char* version)
      : KvSipTokenHeader(sTokenString<sToken>(), MIME_VERSION_HEADER, version, sDelimeters,
                         "Invalid MIMEVersion header") {}

  KvObject* clone() const override { return new KvSipMIMEVersionHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipMIMEVersionHeader(); }

  const char* getVersion() const { return getValueText(); }

  static const char sToken[];

protected:
  // A line holds one version, so a comma does not start another header.
  bool isList() const override { return false; }

private:
  // Makes the empty header that sCreate returns for parsing.
  KvSipMIMEVersionHeader() : KvSipMIMEVersionHeader(nullptr) {}
};
