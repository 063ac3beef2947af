/*
 * Reads, edits and writes a repeat line as two single words and a list of the words after them.
 * Reading fills the parts straight from the cursor, while the setters also mark the field as
 * changed. Writing insists on the first two parts but accepts an empty list.
 */
#include "KvSdpRepeatField.h"

#include "KvException.h"

KvSdpRepeatField::KvSdpRepeatField(const char* value) : KvSdpField("r") { sParseText(*this, value); }

void KvSdpRepeatField::setRepeatInterval(const char* interval) {
  m_Interval = interval;
  setChangedFlag();
}

void KvSdpRepeatField::setActiveDuration(const char* duration) {
  m_Duration = duration;
  setChangedFlag();
}

void KvSdpRepeatField::setOffsetList(const char* offsets) {
  m_Offsets.clear();
  addOffsets(offsets);
}

void KvSdpRepeatField::addOffsets(const char* offsets) {
  sSplit(m_Offsets, offsets);
  setChangedFlag();
}

void KvSdpRepeatField::parse(KvSdpText::Cursor& text) {
  if (sIsEmptyValue(text)) KvException::sThrow("KvSdpRepeatField::parse Incomplete Repeat Field");
  // The order matters, as each call moves the cursor on: "604800 3600 0 90000" gives interval
  // 604800 and duration 3600, and leaves "0 90000" for the offsets.
  m_Interval = KvSdpText::string(text.word());
  m_Duration = KvSdpText::string(text.word());
  m_Offsets.clear();
  sSplit(m_Offsets, text.line());
}

void KvSdpRepeatField::write(KvSdpText::Writer& out) const {
  if (m_Interval.empty() || m_Duration.empty()) {
    KvException::sThrow("KvSdpRepeatField::serialize() Incomplete Repeat Field");
  }
  writeHead(out);
  out << m_Interval << ' ' << m_Duration;
  for (const KvString& offset : m_Offsets) out << ' ' << offset;
  out << KvSdpText::kCrLf;
}
