#include "KvSdpKeyField.h"

#include <cstring>

#include "KvException.h"
#include "KvSdpText.h"

namespace {
const char* const kInvalidKey = "KvSdpKeyField::parse() Invalid Key Field";
}

KvSdpKeyField::KvSdpKeyField(const char* value) : KvSdpField("k") { sParseText(*this, value); }

void KvSdpKeyField::setMethod(const char* method) {
  m_Method = method;
  setChangedFlag();
}

void KvSdpKeyField::setKey(const char* key) {
  m_Key = key;
  setChangedFlag();
}

void KvSdpKeyField::parse(KvInputStream& stream) {
  if (sIsEmptyValue(stream)) KvException::sThrow("KvSdpKeyField::parse() Incomplete Key Field");
  KvString line = sReadLine(stream);
  const int colon = line.indexOf(":");
  if (colon < 0) {
    if (line.compareWith("prompt") != 0) KvException::sThrow(kInvalidKey);
    m_Method = line;
    return;
  }
  KvString method = KvSdpText::part(line, 0, colon);
  if (method.compareWith("clear") == 0 || method.compareWith("base64") == 0) {
    m_Method = method;
    m_Key = KvSdpText::part(line, colon + 1, static_cast<int>(line.length()));
  } else if (strncmp(line.c_str(), "http://", 7) == 0) {
    m_Method = line;
  } else {
    KvException::sThrow(kInvalidKey);
  }
}

void KvSdpKeyField::serialize(KvOutputStream& stream) const {
  if (m_Method.empty()) KvException::sThrow("KvSdpKeyField::serialize() Incomplete Key Field");
  writeHead(stream);
  stream << m_Method;
  if (!m_Key.empty()) stream << ":" << m_Key;
  stream << "\r\n";
}
