#include "KvSdpProtocolVersionField.h"

#include "KvException.h"
#include "KvSdpParseError.h"

KvSdpProtocolVersionField::KvSdpProtocolVersionField(const char* value) : KvSdpField("v") { sParseText(*this, value); }

void KvSdpProtocolVersionField::setProtocolVersion(const char* version) {
  m_Version = version;
  setChangedFlag();
}

void KvSdpProtocolVersionField::parse(KvInputStream& stream) {
  if (sIsEmptyValue(stream)) {
    // Read, so that a body can be looked at; writing it back is refused.
    sSkipLine(stream);
    m_Version = nullptr;
    return;
  }
  KvString line = sReadLine(stream);
  for (unsigned i = 0; i < line.length(); ++i) {
    if (line.c_str()[i] < '0' || line.c_str()[i] > '9') {
      KvSdpParseError::sThrow("KvSdpProtocolVersionField::parse()Invalid character in Sdp Protocol Version Field");
    }
  }
  m_Version = line;
}

void KvSdpProtocolVersionField::serialize(KvOutputStream& stream) const {
  if (m_Version.empty()) KvException::sThrow("KvSdpProtocolVersionField::serialize() Incomplete Protocol Version Field");
  writeHead(stream);
  stream << m_Version << "\r\n";
}
