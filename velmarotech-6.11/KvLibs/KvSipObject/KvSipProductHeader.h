// Base of Server and User-Agent: a product name and version, written as
// name "/" version, or the name alone without a version.
#pragma once

#include "KvSipHeader.h"

class KvSipProductHeader : public KvSipHeader {
public:
  const char* getProductName() const { return m_ProductName.c_str(); }
  const char* getProductVersion() const { return m_ProductVersion.c_str(); }

protected:
  KvSipProductHeader(const KvString& token, HeaderID id, const char* productName, const char* productVersion);

  bool hasProductName() const { return !m_ProductName.empty(); }
  void setProductName(const KvString& name) { m_ProductName = name; }
  void setProductVersion(const KvString& version) { m_ProductVersion = version; }
  void writeProduct(KvOutputStream& stream) const;

private:
  KvString m_ProductName;
  KvString m_ProductVersion;
};
