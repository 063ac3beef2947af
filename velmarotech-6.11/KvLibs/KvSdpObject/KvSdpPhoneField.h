// "p=": a phone number with an optional comment.
#pragma once

#include "KvSdpContactField.h"

class KvSdpPhoneField : public KvSdpContactField {
public:
  KvSdpPhoneField();
  explicit KvSdpPhoneField(const char* value);
  KvSdpPhoneField(const char* number, const char* comment);

  const char* getPhoneNumber() const { return getId(); }
  void setPhoneNumber(const char* number) { setId(number); }

  void parse(KvSdpText::Cursor& text) override;
};
