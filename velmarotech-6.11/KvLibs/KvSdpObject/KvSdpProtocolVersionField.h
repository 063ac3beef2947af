// "v=": the protocol version, decimal digits.
#pragma once

#include "KvSdpField.h"

class KvSdpProtocolVersionField : public KvSdpField {
public:
  KvSdpProtocolVersionField() : KvSdpField("v") {}
  explicit KvSdpProtocolVersionField(const char* value);

  const char* getProtocolVersion() const { return m_Version.c_str(); }
  void setProtocolVersion(const char* version);

  void parse(KvSdpText::Cursor& text) override;
  void write(KvSdpText::Writer& out) const override;

private:
  // Kept as text rather than as a number. getProtocolVersion() hands out a pointer into this
  // string, so don't use it once the field is gone or changed.
  KvString m_Version;
};
