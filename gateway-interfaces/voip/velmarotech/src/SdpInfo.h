// What is known of one media description of a leg's SDP, remote or local:
// payload types, packet time, the RTP configuration of that side, the
// stream's direction and whether the description can be used.
#pragma once

#include <ostream>
#include <string>

#include <quorvel/Fallible>
#include <quorvel/MediaDefs>
#include <quorvel/Object>
#include <quorvel/OutputStreamable>
#include <quorvel/StaticMemAllocator>

#include "KvHandle.h"
#include "KvSdpMsg.h"
#include "RFC1890.h"
#include "RtpMediaConfig.h"

namespace Quorvel {

// The RTP configuration of one side of a stream. Keeps the telephone-event
// payload type a peer names as it is, whatever its range.
class SdpRtpConfigData : public RtpMediaConfig {
public:
  // Nothing known yet: no address, every number 0, no telephone-event.
  SdpRtpConfigData() {
    m_uiPayloadSizeMs = 0;
    set2833(0, false);
  }

  void set2833(unsigned payloadType, bool supported) {
    m_ui2833PayloadType = payloadType;
    m_b2833Supported = supported;
  }
};

class SdpInfo : public virtual OutputStreamable, public virtual Object {
public:
  SdpInfo() = default;
  // Keeps the media description.
  explicit SdpInfo(const KvHandle<KvSdpMediaDescription>& mediaDesc) : m_hMediaDesc(mediaDesc) {}

  bool isValid() const { return m_bValid; }
  void setValid() { m_bValid = true; }
  // Not usable: inactive and not valid.
  void invalidate() {
    m_streamMode = Media::INACTIVE_MODE;
    m_bValid = false;
  }
  // Not usable for a reason the peer is told of: a Warning's code and text
  // (RFC 3261 section 20.43).
  void refuse(const char* warnCode, std::string why) {
    invalidate();
    m_strRefusalCode = warnCode;
    m_strRefusal = std::move(why);
  }
  const std::string& getRefusalCode() const { return m_strRefusalCode; }
  // Empty when no reason was given.
  const std::string& getRefusal() const { return m_strRefusal; }

  unsigned getPort() const { return m_configData.getUdpPort(); }
  void setPort(unsigned port) { m_configData.setUdpPort(port); }
  const char* getIPAddress() const { return m_configData.getIPv4(); }
  Media::StreamMode getStreamMode() const { return m_streamMode; }
  void setStreamMode(Media::StreamMode mode) { m_streamMode = mode; }
  const KvHandle<KvSdpMediaDescription>& getMediaDesc() const { return m_hMediaDesc; }
  const RFC1890::PayloadTypeVector& getPayloadTypes() const { return m_vPayloadType; }
  RFC1890::PayloadTypeVector& getPayloadTypes() { return m_vPayloadType; }
  const Fallible<unsigned>& getPacketTimeMs() const { return m_packetTimeMs; }
  void setPacketTimeMs(unsigned packetTimeMs) { m_packetTimeMs = packetTimeMs; }
  const SdpRtpConfigData& getConfigData() const { return m_configData; }
  SdpRtpConfigData& getConfigData() { return m_configData; }

  // "SdpInfo -->  Port:..  IP:..  Format:..  Mode:..  DMTF support ..
  // Payload:..  Valid:..", one line without its end.
  std::ostream& write(std::ostream& os) const override;

  // The media section of this stream; nil (reported) without a payload
  // type or when the stack refuses a field.
  KvHandle<KvSdpMediaDescription> generateMediaDescription() const;
  // "audio <port> RTP/AVP <types> [<telephone-event type>]".
  KvHandle<KvSdpMediaField> generateMediaField() const;
  // "rtpmap:<pt> <name>/8000".
  static KvHandle<KvSdpAttributeField> generateAttributeField(unsigned payloadType);

  QUORVEL_STATIC_MEM_ACCOUNT("SdpInfo")

protected:
  RFC1890::PayloadTypeVector m_vPayloadType;
  Fallible<unsigned> m_packetTimeMs;
  SdpRtpConfigData m_configData;
  Media::StreamMode m_streamMode = Media::SENDRECV_MODE;
  KvHandle<KvSdpMediaDescription> m_hMediaDesc;
  bool m_bValid = true;
  std::string m_strRefusalCode;
  std::string m_strRefusal;
};

}  // namespace Quorvel
