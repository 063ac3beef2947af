/*
 * Stores the session name and reads and writes its line. The constructor rejects a blank name,
 * reading puts a fixed word in place of a missing one, and writing refuses an empty one, so a
 * default-constructed field needs a name before it is written.
 */
#include "KvSdpSessionNameField.h"

#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvSdpText.h"

KvSdpSessionNameField::KvSdpSessionNameField(const char* name) : KvSdpField("s"), m_Name(name) {
  if (KvSdpText::isBlank(name)) KvSdpParseError::sThrow("Attempting to create KvSdpSessionNameField with blank string");
}

void KvSdpSessionNameField::setSessionName(const char* name) {
  m_Name = name;
  setChangedFlag();
}

void KvSdpSessionNameField::parse(KvSdpText::Cursor& text) {
  if (sIsEmptyValue(text)) {
    // Some peers send "s=" bare; RFC 4566 wants a name, so one is given.
    text.skipLine();
    m_Name = "empty";
    return;
  }
  m_Name = KvSdpText::string(text.line());
}

void KvSdpSessionNameField::write(KvSdpText::Writer& out) const {
  if (m_Name.empty()) KvException::sThrow("KvSdpSessionNameField::serialize() Incomplete Session Name Field");
  writeHead(out);
  out << m_Name << KvSdpText::kCrLf;
}
