/*
 * Keeps the "v=" value as text, so leading zeros survive reading and writing. Only parse checks
 * for digits; the setter stores what it is given.
 */
#include "KvSdpProtocolVersionField.h"

#include "KvException.h"
#include "KvSdpParseError.h"

KvSdpProtocolVersionField::KvSdpProtocolVersionField(const char* value) : KvSdpField("v") { sParseText(*this, value); }

void KvSdpProtocolVersionField::setProtocolVersion(const char* version) {
  m_Version = version;
  setChangedFlag();
}

void KvSdpProtocolVersionField::parse(KvSdpText::Cursor& text) {
  if (sIsEmptyValue(text)) {
    // Read, so that a body can be looked at; writing it back is refused.
    text.skipLine();
    m_Version = nullptr;
    return;
  }
  const std::string_view line = text.line();
  // A sign or an inner blank fails as a letter does: "-1" and "0 1" are both refused.
  for (const char c : line) {
    if (c < '0' || c > '9') {
      KvSdpParseError::sThrow("KvSdpProtocolVersionField::parse()Invalid character in Sdp Protocol Version Field");
    }
  }
  m_Version = KvSdpText::string(line);
}

void KvSdpProtocolVersionField::write(KvSdpText::Writer& out) const {
  // This also stops a field that was made without a value and never given one.
  if (m_Version.empty()) KvException::sThrow("KvSdpProtocolVersionField::serialize() Incomplete Protocol Version Field");
  writeHead(out);
  out << m_Version << KvSdpText::kCrLf;
}
