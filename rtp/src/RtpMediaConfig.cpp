/*
 * Moves RTP settings between an object and the named values of a media endpoint configuration.
 * Reading goes value by value into the members, so a failure part way can leave some of them
 * changed. Writing stores the same six names with the types that reading asks for, so that the
 * output of one serves as the input of the other.
 */
#include "RtpMediaConfig.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(rtpMediaConfigLogger, "quorvel.media.RtpMediaConfig")

namespace Quorvel {

bool RtpMediaConfigData::isEqualTo(const RtpMediaConfigData& other) const {
  return m_strIPv4 == other.m_strIPv4 && m_uiUdpPort == other.m_uiUdpPort &&
         m_uiPayloadType == other.m_uiPayloadType && m_uiPayloadSizeMs == other.m_uiPayloadSizeMs &&
         m_ui2833PayloadType == other.m_ui2833PayloadType && m_b2833Supported == other.m_b2833Supported;
}

std::ostream& RtpMediaConfigData::write(std::ostream& os) const {
  // The flag is streamed as a number, so the text stays 1 or 0 whatever boolalpha setting the
  // stream has.
  return os << "IP address: " << m_strIPv4 << ", UDP port: " << m_uiUdpPort << ", Payload type: " << m_uiPayloadType
            << ", Payload size: " << m_uiPayloadSizeMs << ", 2833 support: " << (m_b2833Supported ? 1 : 0)
            << ", 2833 type: " << m_ui2833PayloadType;
}

bool RtpMediaConfig::setIPv4(const char* address) {
  // The address must not be null, since std::string reads it up to its terminator.
  m_strIPv4 = address;
  return true;
}

bool RtpMediaConfig::setUdpPort(unsigned port) {
  TraceScope trace(rtpMediaConfigLogger(), "RtpMediaConfig::setUdpPort");
  m_uiUdpPort = port;
  return true;
}

bool RtpMediaConfig::setPayloadSizeMs(unsigned sizeMs) {
  m_uiPayloadSizeMs = sizeMs;
  return true;
}

bool RtpMediaConfig::set2833PayloadType(unsigned payloadType) {
  TraceScope trace(rtpMediaConfigLogger(), "RtpMediaConfig::set2833PayloadType");
  // A refused type leaves the stored one as it was: 95 and 128 fail, 96 and 127 pass.
  if (payloadType < 96 || payloadType > 127) {
    QUORVEL_ERROR(rtpMediaConfigLogger(), "RTP Payload type " << payloadType << " is invalid");
    return false;
  }
  m_ui2833PayloadType = payloadType;
  return true;
}

bool RtpMediaConfig::initFrom(const MediaEndpointConfig& config) {
  TraceScope trace(rtpMediaConfigLogger(), "RtpMediaConfig::initFrom");
  if (!config.getStringParameter(szIPV4_ADDRESS, m_strIPv4)) {
    QUORVEL_ERROR(rtpMediaConfigLogger(), "IP address not set.");
    return false;
  }
  int udpPort = 0;
  if (!config.getIntParameter(szUDP_PORT, udpPort)) {
    QUORVEL_ERROR(rtpMediaConfigLogger(), "UDP Port not set");
    return false;
  }
  int payloadType = 0;
  if (!config.getIntParameter(szPAYLOAD_TYPE, payloadType)) {
    QUORVEL_ERROR(rtpMediaConfigLogger(), "Payload Type not set.");
    return false;
  }
  // Stored before the payload size is read, so a missing size still leaves the new payload type in
  // place.
  m_uiPayloadType = static_cast<std::uint32_t>(payloadType);
  int payloadSizeMs = 0;
  if (!config.getIntParameter(szPAYLOAD_SIZE, payloadSizeMs)) {
    QUORVEL_ERROR(rtpMediaConfigLogger(), "Payload size not set");
    // The new port is kept even though the call fails, while the old payload size stays.
    m_uiUdpPort = static_cast<std::uint32_t>(udpPort);
    return false;
  }
  if (!config.getBoolParameter(szRFC2833_SUPPORT, m_b2833Supported)) {
    QUORVEL_WARN(rtpMediaConfigLogger(), "RFC 2833 support not set. Forcing to false");
    m_b2833Supported = false;
  }
  // With support off the payload type is not read, and the member keeps its former value.
  if (m_b2833Supported) {
    int rfc2833PayloadType = 0;
    if (config.getIntParameter(szRFC2833_PAYLOAD_TYPE, rfc2833PayloadType)) {
      m_ui2833PayloadType = static_cast<std::uint32_t>(rfc2833PayloadType);
    } else {
      QUORVEL_WARN(rtpMediaConfigLogger(), "RFC 2833 payload type not set. Forcing to 96.");
      m_ui2833PayloadType = 96;
    }
  }
  m_uiUdpPort = static_cast<std::uint32_t>(udpPort);
  m_uiPayloadSizeMs = static_cast<std::uint32_t>(payloadSizeMs);
  return true;
}

void RtpMediaConfig::copyInto(MediaEndpointConfig& config) const {
  TraceScope trace(rtpMediaConfigLogger(), "RtpMediaConfig::copyInto");
  config[szIPV4_ADDRESS] = m_strIPv4;
  // The unsigned members go in as int, the type initFrom asks for.
  config[szUDP_PORT] = static_cast<int>(m_uiUdpPort);
  config[szPAYLOAD_TYPE] = static_cast<int>(m_uiPayloadType);
  config[szRFC2833_SUPPORT] = m_b2833Supported;
  // Written even with support off, when initFrom passes over it.
  config[szRFC2833_PAYLOAD_TYPE] = static_cast<int>(m_ui2833PayloadType);
  config[szPAYLOAD_SIZE] = static_cast<int>(m_uiPayloadSizeMs);
}

}  // namespace Quorvel
