// "k=": an encryption key: "prompt", "clear:" or "base64:" with the key, or
// an "http://" URI held whole as the method.
#pragma once

#include "KvSdpField.h"

class KvSdpKeyField : public KvSdpField {
public:
  KvSdpKeyField() : KvSdpField("k") {}
  explicit KvSdpKeyField(const char* value);

  const char* getMethod() const { return m_Method.c_str(); }
  void setMethod(const char* method);
  const char* getKey() const { return m_Key.c_str(); }
  void setKey(const char* key);

  void parse(KvSdpText::Cursor& text) override;
  void write(KvSdpText::Writer& out) const override;

private:
  KvString m_Method;
  KvString m_Key;
};
