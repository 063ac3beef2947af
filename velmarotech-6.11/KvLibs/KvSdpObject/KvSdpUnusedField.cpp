#include "KvSdpUnusedField.h"

void KvSdpUnusedField::setField(const char* value) {
  m_Value = value;
  setChangedFlag();
}

void KvSdpUnusedField::serialize(KvOutputStream& stream) const {
  writeHead(stream);
  stream << m_Value << "\r\n";
}
