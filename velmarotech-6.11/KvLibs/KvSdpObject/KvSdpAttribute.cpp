#include "KvSdpAttribute.h"

#include "KvStreamTokenizer.h"

void KvSdpAttribute::parse(KvInputStream& stream) {
  m_Value = KvStreamTokenizer::sGetToken(stream, " \t\r\n");
  m_Changed = true;
}

KvString KvSdpAttribute::getValue() const {
  if (m_Changed) buildValue();
  return m_Value;
}
