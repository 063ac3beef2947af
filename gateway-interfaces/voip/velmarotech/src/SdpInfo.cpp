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

KvHandle<KvSdpMediaField> SdpInfo::generateMediaField() const {
  TraceScope scope(getSdpClassLogger(), "SdpInfo::generateMediaField");
  std::string value = "audio " + std::to_string(getPort()) + " RTP/AVP";
  for (unsigned payloadType : m_vPayloadType) value += ' ' + std::to_string(payloadType);
  if (m_configData.is2833Supported()) value += ' ' + std::to_string(m_configData.get2833PayloadType());
  return new KvSdpMediaField(value.c_str());
}

KvHandle<KvSdpAttributeField> SdpInfo::generateAttributeField(unsigned payloadType) {
  const std::string value = "rtpmap:" + std::to_string(payloadType) + ' ' +
                            RFC1890::getPayloadTypeString(payloadType) + "/8000";
  return new KvSdpAttributeField(value.c_str());
}

KvHandle<KvSdpMediaDescription> SdpInfo::generateMediaDescription() const {
  TraceScope scope(getSdpClassLogger(), "SdpInfo::generateMediaDescription");
  if (m_vPayloadType.empty()) {
    Assertion::report("! vPayloadType.empty()", getSdpClassLogger(), QUORVEL_FILE, __LINE__);
    return {};
  }
  try {
    KvHandle<KvSdpMediaDescription> description(new KvSdpMediaDescription(generateMediaField(), {}));
    for (unsigned payloadType : m_vPayloadType) description->addField(generateAttributeField(payloadType));
    if (m_configData.is2833Supported()) {
      const std::string type = std::to_string(m_configData.get2833PayloadType());
      description->addField(new KvSdpAttributeField(("rtpmap:" + type + " telephone-event/8000").c_str()));
      description->addField(new KvSdpAttributeField(("fmtp:" + type + " 0-16").c_str()));
    }
    if (m_packetTimeMs.valid()) {
      description->addField(new KvSdpAttributeField(("ptime:" + std::to_string(m_packetTimeMs.getValue())).c_str()));
    }
    description->addField(new KvSdpAttributeField(Media::getMediaModeString(m_streamMode)));
    return description;
  } catch (KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getSdpClassLogger(), exception);
    return {};
  }
}

}  // namespace Quorvel
