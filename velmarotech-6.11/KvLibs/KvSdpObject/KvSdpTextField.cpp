#include "KvSdpTextField.h"

#include "KvException.h"

void KvSdpTextField::setText(const char* text) {
  m_Text = text;
  setChangedFlag();
}

void KvSdpTextField::parse(KvInputStream& stream) {
  if (sIsEmptyValue(stream)) KvException::sThrow(m_ReadError);
  m_Text = sReadLine(stream);
}

void KvSdpTextField::serialize(KvOutputStream& stream) const {
  if (m_Text.empty()) KvException::sThrow(m_WriteError);
  writeHead(stream);
  stream << m_Text << "\r\n";
}
