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

void KvSdpRepeatField::parse(KvInputStream& stream) {
  if (sIsEmptyValue(stream)) KvException::sThrow("KvSdpRepeatField::parse Incomplete Repeat Field");
  m_Interval = sReadWord(stream);
  m_Duration = sReadWord(stream);
  m_Offsets.clear();
  sSplit(m_Offsets, sReadLine(stream));
}

void KvSdpRepeatField::serialize(KvOutputStream& stream) const {
  if (m_Interval.empty() || m_Duration.empty()) {
    KvException::sThrow("KvSdpRepeatField::serialize() Incomplete Repeat Field");
  }
  writeHead(stream);
  stream << m_Interval << " " << m_Duration;
  for (const KvString& offset : m_Offsets) stream << " " << offset;
  stream << "\r\n";
}
