// The User-Agent header: the product name and version of the requesting
// agent.
#pragma once

#include "KvSipHeader.h"

class KvSipUserAgentHeader : public KvSipHeader {
public:
  // The version may be null: the name is then written alone.
  KvSipUserAgentHeader(const char* productName, const char* productVersion);

  KvObject* clone() const override { return new KvSipUserAgentHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipUserAgentHeader(nullptr, nullptr); }

  // Up to the "/": spaces and comments stay in it.
  const char* getProductName() const { return m_ProductName.c_str(); }
  // After the "/", up to a comma or the line end.
  const char* getProductVersion() const { return m_ProductVersion.c_str(); }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvString m_ProductName;
  KvString m_ProductVersion;
};
