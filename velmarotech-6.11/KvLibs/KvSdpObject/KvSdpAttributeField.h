// "a=": a property ("a=sendrecv") or a name with a value object ("a=x:y");
// "rtpmap" values are read into a KvSdpRtpAttribute.
#pragma once

#include "KvSdpAttribute.h"
#include "KvSdpField.h"

class KvSdpAttributeField : public KvSdpField {
public:
  KvSdpAttributeField() : KvSdpField("a") {}
  explicit KvSdpAttributeField(const char* value);

  const char* getName() const { return m_Name.c_str(); }
  void setName(const char* name);
  // Nil for a property without ":".
  KvHandle<KvSdpAttribute> getAttribute() const { return m_Attribute; }
  KvString getValue() const { return m_Attribute.isNil() ? KvString() : m_Attribute->getValue(); }
  bool hasValue() const { return !m_Attribute.isNil(); }
  void setValue(KvSdpAttribute* attribute);

  void parse(KvSdpText::Cursor& text) override;
  void write(KvSdpText::Writer& out) const override;

private:
  KvString m_Name;
  KvHandle<KvSdpAttribute> m_Attribute;
};
