// The Record-Route header: one name-address.
#pragma once

#include "KvSipRoutingHeader.h"

// Supplies the routing base class with this header's token, ID and error text, and passes any
// given name-address on to it.
class KvSipRecordRouteHeader : public KvSipRoutingHeader {
public:
  explicit KvSipRecordRouteHeader(const char* text);
  explicit KvSipRecordRouteHeader(const KvHandle<KvSipNameAddress>& nameAddress)
      : KvSipRoutingHeader(sTokenString<sToken>(), RECORD_ROUTE_HEADER, sInvalidText, nameAddress) {}

  KvObject* clone() const override { return new KvSipRecordRouteHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipRecordRouteHeader(); }

  static const char sToken[];

private:
  // Gives no name-address: sCreate() returns the header like this, and the text constructor parses
  // into it.
  KvSipRecordRouteHeader() : KvSipRoutingHeader(sTokenString<sToken>(), RECORD_ROUTE_HEADER, sInvalidText) {}

  static const char sInvalidText[];
};
