// The Error-Info header: where to find more about an error response.
#pragma once

#include "KvSipInfoHeader.h"

// Binds the Error-Info name and header ID to the shared URI-and-parameters behaviour. sCreate
// gives a header without a URI, to be filled by a parse, and clone hands the caller a new copy.
class KvSipErrorInfoHeader : public KvSipInfoHeader {
public:
  KvSipErrorInfoHeader();
  explicit KvSipErrorInfoHeader(const KvHandle<KvURI>& uri);
  explicit KvSipErrorInfoHeader(const char* text);

  KvObject* clone() const override { return new KvSipErrorInfoHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipErrorInfoHeader(); }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;
};
