/*
 * Splits an attribute line at its colon into a name and a value object, and joins them again for
 * writing. A line without a colon becomes a bare name with no value object.
 */
#include "KvSdpAttributeField.h"

#include <cstring>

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

void KvSdpAttributeField::parse(KvSdpText::Cursor& text) {
  if (sIsEmptyValue(text)) KvException::sThrow("KvSdpAttributeField::parse Incomplete Attribute Field");
  const std::string_view line = text.line();
  const size_t colon = KvSdpText::find(line, ':');
  if (colon == std::string_view::npos) {
    m_Name = KvSdpText::string(line);
    return;
  }
  const std::string_view name = line.substr(0, colon);
  m_Name = KvSdpText::string(name);
  const std::string_view value = line.substr(colon + 1);
  // The size test comes first, so memcmp stays inside a shorter name and a longer one such as
  // "rtpmapx" does not match.
  if (name.size() == 6 && std::memcmp(name.data(), "rtpmap", 6) == 0) {
    m_Attribute = new KvSdpRtpAttribute(value);
  } else {
    m_Attribute = new KvSdpAttribute(KvSdpText::string(value));
  }
}

void KvSdpAttributeField::write(KvSdpText::Writer& out) const {
  // Checked before the head is written, so a nameless field leaves no partial line.
  if (m_Name.empty()) KvException::sThrow("Serializing Invalid Attribute Field");
  writeHead(out);
  out << m_Name;
  // The object decides, not its text: "x:" keeps its colon when written back.
  if (!m_Attribute.isNil()) {
    out << ':';
    m_Attribute->write(out);
  }
  out << KvSdpText::kCrLf;
}
