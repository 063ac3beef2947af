// "r=": repeat interval, active duration and the offsets from the start time.
#pragma once

#include <vector>

#include "KvSdpField.h"

class KvSdpRepeatField : public KvSdpField {
public:
  KvSdpRepeatField() : KvSdpField("r") {}
  explicit KvSdpRepeatField(const char* value);

  const char* getRepeatInterval() const { return m_Interval.c_str(); }
  void setRepeatInterval(const char* interval);
  const char* getActiveDuration() const { return m_Duration.c_str(); }
  void setActiveDuration(const char* duration);
  // Joined anew on each call and returned by value, unlike the two getters above, which point into
  // the field.
  KvString getOffsetList() const { return sJoin(m_Offsets); }
  void setOffsetList(const char* offsets);
  // Appends to the offsets already held; setOffsetList() clears them and then calls this.
  void addOffsets(const char* offsets);

  void parse(KvSdpText::Cursor& text) override;
  void write(KvSdpText::Writer& out) const override;

private:
  KvString m_Interval;
  KvString m_Duration;
  // May be empty, in which case write() ends the line right after the duration.
  std::vector<KvString> m_Offsets;
};
