// The Referred-By header: a name-address with header parameters. It holds
// the name-address it is given, and its copies share it.
#pragma once

#include "KvSipAddressHeader.h"

class KvSipReferredByHeader : public KvSipAddressHeader {
public:
  explicit KvSipReferredByHeader(const char* text);
  // Holds the name-address itself (a null handle stays null) and a clone of
  // the parameters.
  KvSipReferredByHeader(const KvHandle<KvSipNameAddress>& nameAddress, const KvHandle<KvParameters>& parameters);
  // A new name-address around a copy of the URL.
  KvSipReferredByHeader(const KvHandle<KvSipURL>& url, const KvHandle<KvParameters>& parameters);
  KvSipReferredByHeader(const KvSipReferredByHeader& other) : KvSipAddressHeader(other, true) {}

  KvObject* clone() const override { return new KvSipReferredByHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipReferredByHeader(); }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;

private:
  KvSipReferredByHeader();
};
