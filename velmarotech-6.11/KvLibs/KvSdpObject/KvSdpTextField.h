// A field whose value is one line of free text ("i=", "u=").
#pragma once

#include "KvSdpField.h"

class KvSdpTextField : public KvSdpField {
protected:
  // An empty value fails with readError; writing an empty text with writeError.
  KvSdpTextField(const char* token, const char* readError, const char* writeError)
      : KvSdpField(token), m_ReadError(readError), m_WriteError(writeError) {}

  const char* getText() const { return m_Text.c_str(); }
  void setText(const char* text);

public:
  void parse(KvSdpText::Cursor& text) override;
  void write(KvSdpText::Writer& out) const override;

private:
  const char* m_ReadError;
  const char* m_WriteError;
  KvString m_Text;
};
