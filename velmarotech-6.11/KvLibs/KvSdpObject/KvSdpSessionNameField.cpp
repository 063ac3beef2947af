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

void KvSdpSessionNameField::parse(KvInputStream& stream) {
  if (sIsEmptyValue(stream)) {
    // Some peers send "s=" bare; RFC 4566 wants a name, so one is given.
    sSkipLine(stream);
    m_Name = "empty";
    return;
  }
  m_Name = sReadLine(stream);
}

void KvSdpSessionNameField::serialize(KvOutputStream& stream) const {
  if (m_Name.empty()) KvException::sThrow("KvSdpSessionNameField::serialize() Incomplete Session Name Field");
  writeHead(stream);
  stream << m_Name << "\r\n";
}
