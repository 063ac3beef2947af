// The Alert-Info header: where to fetch an alternative ring tone.
#pragma once

#include "KvSipInfoHeader.h"

// Adds the token, cloning and factory to KvSipInfoHeader, whose methods do the parsing and writing
// of the URI.
class KvSipAlertInfoHeader : public KvSipInfoHeader {
public:
  KvSipAlertInfoHeader();
  explicit KvSipAlertInfoHeader(const KvHandle<KvURI>& uri);
  explicit KvSipAlertInfoHeader(const char* text);

  KvObject* clone() const override { return new KvSipAlertInfoHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  // Gives a header without a URI, for a later parse to fill.
  static KvSipHeader* sCreate() { return new KvSipAlertInfoHeader(); }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;
};
