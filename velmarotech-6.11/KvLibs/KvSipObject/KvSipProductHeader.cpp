#include "KvSipProductHeader.h"

KvSipProductHeader::KvSipProductHeader(const KvString& token, HeaderID id, const char* productName,
                                       const char* productVersion)
    : KvSipHeader(token), m_ProductName(productName), m_ProductVersion(productVersion) {
  setHeaderID(id);
}

void KvSipProductHeader::writeProduct(KvOutputStream& stream) const {
  stream << m_ProductName.c_str();
  if (!m_ProductVersion.empty()) stream << "/" << m_ProductVersion.c_str();
}
