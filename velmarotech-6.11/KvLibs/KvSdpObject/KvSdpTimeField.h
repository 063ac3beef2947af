// "t=": start and stop time, decimal NTP seconds.
#pragma once

#include "KvSdpField.h"

class KvSdpTimeField : public KvSdpField {
public:
  KvSdpTimeField() : KvSdpField("t") {}
  explicit KvSdpTimeField(const char* value);
  KvSdpTimeField(const char* start, const char* stop);

  const char* getStartTime() const { return m_Start.c_str(); }
  void setStartTime(const char* start);
  const char* getStopTime() const { return m_Stop.c_str(); }
  void setStopTime(const char* stop);

  // Leaves the character after the stop time unread.
  void parse(KvSdpText::Cursor& text) override;
  void write(KvSdpText::Writer& out) const override;

private:
  KvString m_Start;
  KvString m_Stop;
};
