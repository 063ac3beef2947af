// The RTP configuration of one endpoint direction, and how it is stored in
// a media endpoint configuration under six names: the contract between the
// SIP side and the media engines.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <quorvel/MediaEndpointConfig>

namespace Quorvel {

class RtpMediaConfigData {
public:
  unsigned getPayloadType() const { return m_uiPayloadType; }
  void setPayloadType(unsigned payloadType) { m_uiPayloadType = payloadType; }

  bool isEqualTo(const RtpMediaConfigData& other) const;
  // One line without its end.
  std::ostream& write(std::ostream& os) const;

protected:
  std::string m_strIPv4;
  std::uint32_t m_uiUdpPort = 0;
  std::uint32_t m_uiPayloadType = 0;
  std::uint32_t m_uiPayloadSizeMs = 20;
  std::uint32_t m_ui2833PayloadType = 96;
  bool m_b2833Supported = true;
};

class RtpMediaConfig : public RtpMediaConfigData {
public:
  static constexpr const char* szIPV4_ADDRESS = "IPv4 Address";
  static constexpr const char* szUDP_PORT = "UDP Port";
  static constexpr const char* szPAYLOAD_TYPE = "Payload type";
  static constexpr const char* szPAYLOAD_SIZE = "Payload size";
  static constexpr const char* szRFC2833_SUPPORT = "Rfc 2833 support";
  static constexpr const char* szRFC2833_PAYLOAD_TYPE = "Rfc 2833 payload type";

  RtpMediaConfig() = default;
  RtpMediaConfig(const RtpMediaConfigData& data) : RtpMediaConfigData(data) {}  // NOLINT: by design
  RtpMediaConfig& operator=(const RtpMediaConfigData& data) {
    RtpMediaConfigData::operator=(data);
    return *this;
  }

  const char* getIPv4() const { return m_strIPv4.c_str(); }
  bool setIPv4(const char* address);
  unsigned getUdpPort() const { return m_uiUdpPort; }
  bool setUdpPort(unsigned port);
  unsigned getPayloadSizeMs() const { return m_uiPayloadSizeMs; }
  bool setPayloadSizeMs(unsigned sizeMs);
  bool is2833Supported() const { return m_b2833Supported; }
  void enable2833Support() { m_b2833Supported = true; }
  void disable2833Support() { m_b2833Supported = false; }
  unsigned get2833PayloadType() const { return m_ui2833PayloadType; }
  // Only the dynamic payload types 96 to 127.
  bool set2833PayloadType(unsigned payloadType);

  // False when a required name is missing or of another type; the two
  // RFC 2833 names have defaults.
  bool initFrom(const MediaEndpointConfig& config);
  void copyInto(MediaEndpointConfig& config) const;
};

}  // namespace Quorvel
