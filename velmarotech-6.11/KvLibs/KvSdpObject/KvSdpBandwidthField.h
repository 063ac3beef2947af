// "b=": bandwidth type and amount (kilobits per second).
#pragma once

#include "KvSdpField.h"

class KvSdpBandwidthField : public KvSdpField {
public:
  KvSdpBandwidthField() : KvSdpField("b") {}
  explicit KvSdpBandwidthField(const char* value);
  KvSdpBandwidthField(const char* type, unsigned amount);

  const char* getType() const { return m_Type.c_str(); }
  void setType(const char* type);
  unsigned getAmount() const { return m_Amount; }
  void setAmount(unsigned amount);
  // The leading digits; a text worth 0 must be exactly "0".
  void setAmount(const char* amount);

  void parse(KvSdpText::Cursor& text) override;
  void write(KvSdpText::Writer& out) const override;

private:
  KvString m_Type;
  unsigned m_Amount = 0;
};
