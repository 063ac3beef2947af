#include "KvSdpOriginField.h"

#include "KvException.h"

KvSdpOriginField::KvSdpOriginField(const char* value) : KvSdpField("o") { sParseText(*this, value); }

void KvSdpOriginField::set(Part part, const char* text) {
  m_Parts[part] = text;
  setChangedFlag();
}

void KvSdpOriginField::parse(KvSdpText::Cursor& text) {
  for (KvString& part : m_Parts) part = KvSdpText::string(text.word());
  text.discardWhite();
}

void KvSdpOriginField::write(KvSdpText::Writer& out) const {
  for (const KvString& part : m_Parts) {
    if (part.empty()) KvException::sThrow("KvSdpOriginField::serialize() Incomplete Origin Field");
  }
  writeHead(out);
  out << m_Parts[0];
  for (int i = 1; i < kPartCount; ++i) out << ' ' << m_Parts[i];
  out << KvSdpText::kCrLf;
}
