#include "KvSdpOriginField.h"

#include "KvException.h"
#include "KvStreamTokenizer.h"

KvSdpOriginField::KvSdpOriginField(const char* value) : KvSdpField("o") { sParseText(*this, value); }

void KvSdpOriginField::set(Part part, const char* text) {
  m_Parts[part] = text;
  setChangedFlag();
}

void KvSdpOriginField::parse(KvInputStream& stream) {
  for (KvString& part : m_Parts) part = sReadWord(stream);
  KvStreamTokenizer::sDiscardWhite(stream);
}

void KvSdpOriginField::serialize(KvOutputStream& stream) const {
  for (const KvString& part : m_Parts) {
    if (part.empty()) KvException::sThrow("KvSdpOriginField::serialize() Incomplete Origin Field");
  }
  writeHead(stream);
  for (int i = 0; i < kPartCount; ++i) stream << (i == 0 ? "" : " ") << m_Parts[i];
  stream << "\r\n";
}
