/*
 * Reads, returns and writes the value text, letting a subclass's buildValue renew it while the
 * changed flag is set.
 */
#include "KvSdpAttribute.h"

void KvSdpAttribute::parse(KvSdpText::Cursor& text) {
  m_Value = KvSdpText::string(text.word());
  m_Changed = true;
}

void KvSdpAttribute::serialize(KvOutputStream& stream) const {
  KvSdpText::Writer::sWriteTo(stream, [this](KvSdpText::Writer& out) { write(out); });
}

KvString KvSdpAttribute::getValue() const {
  if (m_Changed) buildValue();
  return m_Value;
}
