// A line of a letter without a class of its own: kept and written back as read.
#pragma once

#include "KvSdpField.h"

class KvSdpUnusedField : public KvSdpField {
public:
  explicit KvSdpUnusedField(const char* token) : KvSdpField(token) {}
  KvSdpUnusedField(const char* token, const char* value) : KvSdpField(token), m_Value(value) {}

  const char* getField() const { return m_Value.c_str(); }
  void setField(const char* value);

  void parse(KvSdpText::Cursor& text) override { m_Value = KvSdpText::string(text.line()); }
  void write(KvSdpText::Writer& out) const override;

private:
  KvString m_Value;
};
