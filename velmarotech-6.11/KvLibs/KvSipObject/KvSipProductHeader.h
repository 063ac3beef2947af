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
  // The usual value, a name, "/" and a version up to the line end, where
  // the stream shows its bytes: what the scans give for it. The name ends at
  // "/" or the line end, with nameEndsAtSpace also at white space and "(".
  // False, with nothing read, for any other form.
  bool parseNameAndVersionInPlace(KvInputStream& stream, bool nameEndsAtSpace);

private:
  KvString m_ProductName;
  KvString m_ProductVersion;
};
