// The Refer-To header: a URI of any scheme, written without angle brackets.
#pragma once

#include "KvSipHeader.h"
#include "KvSipURL.h"
#include "KvURI.h"

class KvSipReferToHeader : public KvSipHeader {
public:
  explicit KvSipReferToHeader(const char* text);
  // Cloned; null allowed.
  explicit KvSipReferToHeader(const KvHandle<KvURI>& uri);
  KvSipReferToHeader(const KvSipReferToHeader& other);

  KvObject* clone() const override { return new KvSipReferToHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipReferToHeader(); }

  KvHandle<KvURI> getURI() const { return m_URI; }
  // Null for a scheme other than sip.
  KvHandle<KvSipURL> getURL() const;

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvSipReferToHeader();

  KvHandle<KvURI> m_URI;
};
