// "m=": media type, port (with an optional number of ports), transport and
// the payload formats.
#pragma once

#include <vector>

#include "KvSdpField.h"

class KvSdpMediaField : public KvSdpField {
public:
  KvSdpMediaField() : KvSdpField("m") {}
  explicit KvSdpMediaField(const char* value);

  const char* getMediaType() const { return m_MediaType.c_str(); }
  void setMediaType(const char* type);
  unsigned getPort() const { return m_Port; }
  void setPort(unsigned port);
  // The leading digits; a null text changes nothing.
  void setPort(const char* port);
  unsigned getNumberOfPorts() const { return m_NumberOfPorts; }
  void setNumberOfPorts(unsigned count);
  void setNumberOfPorts(const char* count);
  const char* getTransport() const { return m_Transport.c_str(); }
  void setTransport(const char* transport);

  KvString getMediaFormats() const { return sJoin(m_Formats); }
  void setMediaFormats(const char* formats);
  // Formats compare by their leading decimal value (none counts as 0).
  bool isMediaFormatPresent(unsigned format) const;
  void addMediaFormat(unsigned format);
  void removeMediaFormat(unsigned format);

  void parse(KvSdpText::Cursor& text) override;
  void write(KvSdpText::Writer& out) const override;

private:
  KvString m_MediaType;
  unsigned m_Port = 0;
  unsigned m_NumberOfPorts = 0;
  KvString m_Transport;
  std::vector<KvString> m_Formats;
};
