// "z=": pairs of adjustment time and offset; the value must end with a line
// end, and only offsets before another pair may carry a unit letter.
#pragma once

#include <vector>

#include "KvSdpField.h"

class KvSdpTimeZoneField : public KvSdpField {
public:
  KvSdpTimeZoneField() : KvSdpField("z") {}
  explicit KvSdpTimeZoneField(const char* value);

  // Each element is one adjustment time, a blank and its offset.
  KvString getTimeZoneElements() const { return sJoin(m_Elements); }
  void setTimeZoneElements(const char* text);
  void addTimeZoneElements(const char* text);

  void parse(KvSdpText::Cursor& text) override;
  void write(KvSdpText::Writer& out) const override;

private:
  std::vector<KvString> m_Elements;
};
