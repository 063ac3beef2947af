/*
 * Reads and writes a one-line text value for derived fields, which supply the messages thrown when
 * the value is empty.
 */
#include "KvSdpTextField.h"

#include "KvException.h"

void KvSdpTextField::setText(const char* text) {
  m_Text = text;
  setChangedFlag();
}

void KvSdpTextField::parse(KvSdpText::Cursor& text) {
  if (sIsEmptyValue(text)) KvException::sThrow(m_ReadError);
  m_Text = KvSdpText::string(text.line());
}

void KvSdpTextField::write(KvSdpText::Writer& out) const {
  // Tested before writeHead(), so a failure leaves no partial line in the writer.
  if (m_Text.empty()) KvException::sThrow(m_WriteError);
  writeHead(out);
  out << m_Text << KvSdpText::kCrLf;
}
