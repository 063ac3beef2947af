/*
 * Turns the data held about one media stream into an SDP media section, and into a one-line
 * summary for logs. The media line and the attributes are built from the same payload list and
 * telephone-event settings, so each format number offered also gets its rtpmap.
 */
#include "SdpInfo.h"

#include <string>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KvSipStreamOutput.h"
#include "SdpLogger.h"

namespace Quorvel {

std::ostream& SdpInfo::write(std::ostream& os) const {
  os << "SdpInfo -->" << "  Port:" << getPort() << "  IP:" << getIPAddress();
  for (unsigned payloadType : m_vPayloadType) os << "  Format:" << payloadType;
  return os << "  Mode:" << Media::getMediaModeString(m_streamMode) << "  DMTF support "
            << (m_configData.is2833Supported() ? 1 : 0) << "  Payload:" << m_configData.get2833PayloadType()
            << "  Valid:" << (m_bValid ? 1 : 0);
}

namespace {

// Built from its parts: the stack need not read back a text just written.
KvHandle<KvSdpAttributeField> attributeField(const char* name, const std::string& value) {
  KvHandle<KvSdpAttributeField> field(new KvSdpAttributeField());
  field->setName(name);
  // Without a value the attribute is a bare name, as the direction attributes need.
  if (!value.empty()) field->setValue(new KvSdpAttribute(value.c_str()));
  return field;
}

}  // namespace

KvHandle<KvSdpMediaField> SdpInfo::generateMediaField() const {
  TraceScope scope(getSdpClassLogger(), "SdpInfo::generateMediaField");
  std::string formats;
  // Each number brings its own separator: types 0 and 8 with telephone-event 101 give "0 8 101".
  for (unsigned payloadType : m_vPayloadType) formats += std::to_string(payloadType) + ' ';
  if (m_configData.is2833Supported()) formats += std::to_string(m_configData.get2833PayloadType());
  KvHandle<KvSdpMediaField> media(new KvSdpMediaField());
  media->setMediaType("audio");
  media->setPort(getPort());
  media->setTransport("RTP/AVP");
  media->setMediaFormats(formats.c_str());
  return media;
}

// The clock rate is fixed at 8000, so this suits only payload types that run at that rate.
KvHandle<KvSdpAttributeField> SdpInfo::generateAttributeField(unsigned payloadType) {
  return attributeField("rtpmap", std::to_string(payloadType) + ' ' + RFC1890::getPayloadTypeString(payloadType) +
                                      "/8000");
}

KvHandle<KvSdpMediaDescription> SdpInfo::generateMediaDescription() const {
  TraceScope scope(getSdpClassLogger(), "SdpInfo::generateMediaDescription");
  // A media line must name at least one format; telephone-event alone does not count here.
  if (m_vPayloadType.empty()) {
    Assertion::report("! vPayloadType.empty()", getSdpClassLogger(), QUORVEL_FILE, __LINE__);
    return {};
  }
  try {
    KvHandle<KvSdpMediaDescription> description(new KvSdpMediaDescription(generateMediaField(), {}));
    for (unsigned payloadType : m_vPayloadType) description->addField(generateAttributeField(payloadType));
    if (m_configData.is2833Supported()) {
      const std::string type = std::to_string(m_configData.get2833PayloadType());
      description->addField(attributeField("rtpmap", type + " telephone-event/8000"));
      // Events 0 to 15 are the DTMF digits, 16 is the hook flash.
      description->addField(attributeField("fmtp", type + " 0-16"));
    }
    // Left out when no packet time is known, so the peer is not given a made-up one.
    if (m_packetTimeMs.valid()) description->addField(attributeField("ptime", std::to_string(m_packetTimeMs.getValue())));
    description->addField(attributeField(Media::getMediaModeString(m_streamMode), ""));
    return description;
  } catch (KvHandle<KvException>& exception) {
    // A field the stack refuses discards the whole section, so no half-built one is returned.
    QUORVEL_ERROR(getSdpClassLogger(), exception);
    return {};
  }
}

}  // namespace Quorvel
