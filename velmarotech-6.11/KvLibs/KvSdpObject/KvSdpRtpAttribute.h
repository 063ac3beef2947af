// The value of "a=rtpmap:": payload type, encoding name, clock rate and
// either the number of channels or other encoding parameters.
#pragma once

#include "KvSdpAttribute.h"
#include "KvSdpText.h"

class KvSdpRtpAttribute : public KvSdpAttribute {
public:
  // A null or empty text leaves every part at its initial value.
  explicit KvSdpRtpAttribute(const char* value);
  explicit KvSdpRtpAttribute(std::string_view value);

  unsigned getPayloadType() const { return m_PayloadType; }
  void setPayloadType(unsigned type);
  void setPayloadType(const char* type) { setPayloadType(KvSdpText::leadingNumber(type)); }
  const char* getEncodingName() const { return m_EncodingName.c_str(); }
  void setEncodingName(const char* name);
  unsigned getClockRate() const { return m_ClockRate; }
  void setClockRate(unsigned rate);
  void setClockRate(const char* rate) { setClockRate(KvSdpText::leadingNumber(rate)); }
  // 0 when not given.
  unsigned getNumberOfChannels() const { return m_Channels; }
  void setNumberOfChannels(unsigned count);
  void setNumberOfChannels(const char* count) { setNumberOfChannels(KvSdpText::leadingNumber(count)); }
  const char* getEncodingParameters() const { return m_EncodingParameters.c_str(); }
  void setEncodingParameters(const char* parameters);

  void parse(KvSdpText::Cursor& text) override;
  void write(KvSdpText::Writer& out) const override;

private:
  void buildValue() const override;
  void writeParts(KvSdpText::Writer& out) const;

  unsigned m_PayloadType = 0;
  KvString m_EncodingName;
  unsigned m_ClockRate = 0;
  unsigned m_Channels = 0;
  KvString m_EncodingParameters;
};
