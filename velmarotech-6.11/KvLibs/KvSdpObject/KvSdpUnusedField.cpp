/*
 * Stores a raw value unchecked and writes it back as one line.
 */
#include "KvSdpUnusedField.h"

void KvSdpUnusedField::setField(const char* value) {
  m_Value = value;
  setChangedFlag();
}

void KvSdpUnusedField::write(KvSdpText::Writer& out) const {
  writeHead(out);
  out << m_Value << KvSdpText::kCrLf;
}
