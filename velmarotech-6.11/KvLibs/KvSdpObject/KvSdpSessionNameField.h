// "s=": the session name; an empty one reads as "empty".
#pragma once

#include "KvSdpField.h"

class KvSdpSessionNameField : public KvSdpField {
public:
  KvSdpSessionNameField() : KvSdpField("s") {}
  explicit KvSdpSessionNameField(const char* name);

  const char* getSessionName() const { return m_Name.c_str(); }
  void setSessionName(const char* name);

  void parse(KvSdpText::Cursor& text) override;
  void write(KvSdpText::Writer& out) const override;

private:
  KvString m_Name;
};
