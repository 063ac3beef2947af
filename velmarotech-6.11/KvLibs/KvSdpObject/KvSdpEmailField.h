// "e=": an e-mail address with an optional comment.
#pragma once

#include "KvSdpContactField.h"

class KvSdpEmailField : public KvSdpContactField {
public:
  KvSdpEmailField();
  explicit KvSdpEmailField(const char* value);
  KvSdpEmailField(const char* id, const char* comment);

  const char* getEmailId() const { return getId(); }
  void setEmailId(const char* id) { setId(id); }

  void parse(KvSdpText::Cursor& text) override;
};
