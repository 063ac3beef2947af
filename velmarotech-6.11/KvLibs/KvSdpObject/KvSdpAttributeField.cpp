#include "KvSdpAttributeField.h"

#include "KvException.h"
#include "KvSdpRtpAttribute.h"
#include "KvSdpText.h"

KvSdpAttributeField::KvSdpAttributeField(const char* value) : KvSdpField("a") { sParseText(*this, value); }

void KvSdpAttributeField::setName(const char* name) {
  m_Name = name;
  setChangedFlag();
}

void KvSdpAttributeField::setValue(KvSdpAttribute* attribute) {
  m_Attribute = attribute;
  setChangedFlag();
}

void KvSdpAttributeField::parse(KvInputStream& stream) {
  if (sIsEmptyValue(stream)) KvException::sThrow("KvSdpAttributeField::parse Incomplete Attribute Field");
  KvString line = sReadLine(stream);
  const int colon = line.indexOf(":");
  if (colon < 0) {
    m_Name = line;
    return;
  }
  m_Name = KvSdpText::part(line, 0, colon);
  KvString value = KvSdpText::part(line, colon + 1, static_cast<int>(line.length()));
  if (m_Name.compareWith("rtpmap") == 0) {
    m_Attribute = new KvSdpRtpAttribute(value);
  } else {
    m_Attribute = new KvSdpAttribute(value);
  }
}

void KvSdpAttributeField::serialize(KvOutputStream& stream) const {
  if (m_Name.empty()) KvException::sThrow("Serializing Invalid Attribute Field");
  writeHead(stream);
  stream << m_Name;
  if (!m_Attribute.isNil()) {
    stream << ":";
    m_Attribute->serialize(stream);
  }
  stream << "\r\n";
}
