/*
 * Reads and writes the "o=" line as six words kept in one array, indexed by Part. Writing needs
 * all six and checks them before the first character goes out.
 */
#include "KvSdpOriginField.h"

#include "KvException.h"

KvSdpOriginField::KvSdpOriginField(const char* value) : KvSdpField("o") { sParseText(*this, value); }

void KvSdpOriginField::set(Part part, const char* text) {
  m_Parts[part] = text;
  setChangedFlag();
}

void KvSdpOriginField::parse(KvSdpText::Cursor& text) {
  std::string_view sessionId;
  for (int i = 0; i < kPartCount; ++i) {
    const std::string_view word = text.word();
    // The session version mostly repeats the session id: both hold one
    // text, which a change of either copies first.
    if (i == kSessionVersion && word == sessionId) {
      m_Parts[i] = m_Parts[kSessionId];
      continue;
    }
    m_Parts[i] = KvSdpText::string(word);
    // Kept as a view, enough to compare the next word.
    if (i == kSessionId) sessionId = word;
  }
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
