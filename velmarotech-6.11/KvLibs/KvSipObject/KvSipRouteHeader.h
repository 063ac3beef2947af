// The Route header: one name-address.
#pragma once

#include "KvSipRoutingHeader.h"

class KvSipRouteHeader : public KvSipRoutingHeader {
public:
  explicit KvSipRouteHeader(const char* text);
  // The base clones the name-address, so the caller's object stays as it is.
  explicit KvSipRouteHeader(const KvHandle<KvSipNameAddress>& nameAddress)
      : KvSipRoutingHeader(sTokenString<sToken>(), ROUTE_HEADER, sInvalidText, nameAddress) {}

  KvObject* clone() const override { return new KvSipRouteHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipRouteHeader(); }

  static const char sToken[];

private:
  // Leaves the name-address nil until doParse() fills it, so getURL() must not be called before
  // that.
  KvSipRouteHeader() : KvSipRoutingHeader(sTokenString<sToken>(), ROUTE_HEADER, sInvalidText) {}

  // The base keeps only the pointer, so the text must have static lifetime.
  static const char sInvalidText[];
};
