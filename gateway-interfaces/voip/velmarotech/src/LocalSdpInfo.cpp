/*
 * Describes this side of one media stream and matches it against the remote description. Both an
 * offer and an answer begin in initLocal_i, which fills the fields from the endpoint's capacity
 * and the configuration. An answer goes straight on to applyRemoteSdp, while an offer gets there
 * later through setRemoteAnswer and relies on the payload types and mode that initLocalOffer left
 * behind. The matching narrows these fields to what both sides support and then fills the data for
 * sending to the remote side. A mismatch ends in refuse, which keeps a port 0 section, and
 * generateSection writes whichever outcome the validity flag shows.
 */
#include "LocalSdpInfo.h"

#include <algorithm>
#include <array>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/ParameterValueVector>
#include <quorvel/TraceScope>

#include "KvSipStreamOutput.h"
#include "RtpPacketSize.h"
#include "Sdp.h"
#include "KvText.h"
#include "SdpLogger.h"

namespace Quorvel {

namespace {

constexpr const char* kInitLocal = "LocalSdpInfo::initLocal_i";
constexpr const char* kEncodingListParameter = "quorvel.rtp.encodingList";
constexpr const char* kPacketSizeParameter = "quorvel.media.rtp.packetSizeMs";
constexpr int kDefaultPacketSizeMs = 20;

std::string joined(const RFC1890::PayloadTypeVector& payloadTypes) {
  std::ostringstream text;
  for (std::size_t i = 0; i < payloadTypes.size(); ++i) text << (i == 0 ? "" : " ") << payloadTypes[i];
  return text.str();
}

// The values of a capacity entry; null, reported, when missing or empty.
const ParameterValueVector* capacityEntry(const MediaEndpointCapacity& capacity, const char* name) {
  const auto found = capacity.find(name);
  const auto notFound = capacity.end();
  if (found == notFound) {
    Assertion::report("found != notFound", getSdpClassLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  if (found->second.empty()) {
    Assertion::report("! found->second.empty()", getSdpClassLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  // Points into the caller's capacity, so it may be used only while that map lives unchanged.
  return &found->second;
}

// The answer's mode for (local offered, remote answered); UNKNOWN_MODE
// where the two cannot go together.
Media::StreamMode answeredMode(Media::StreamMode local, Media::StreamMode remote) {
  using namespace Media;
  constexpr StreamMode X = UNKNOWN_MODE;
  // The enum values index this table directly, so rows and columns must keep the enum's order.
  // Offered sendrecv and answered recvonly read row three, column two: SENDONLY_MODE, as the other
  // side will only listen.
  static constexpr std::array<std::array<StreamMode, 4>, 4> table = {{
      // remote: sendonly, recvonly, sendrecv, inactive
      {X, SENDONLY_MODE, X, INACTIVE_MODE},                       // local sendonly
      {RECVONLY_MODE, X, X, INACTIVE_MODE},                       // local recvonly
      {RECVONLY_MODE, SENDONLY_MODE, SENDRECV_MODE, INACTIVE_MODE},  // local sendrecv
      {X, X, X, INACTIVE_MODE},                                   // local inactive
  }};
  // The local mode was set by this side, so a value out of range is reported as an internal error.
  // A remote one just yields UNKNOWN_MODE, which the caller turns into a refusal.
  if (local < SENDONLY_MODE || local > INACTIVE_MODE) {
    Assertion::report("0", getSdpClassLogger(), QUORVEL_FILE, __LINE__);
    return X;
  }
  if (remote < SENDONLY_MODE || remote > INACTIVE_MODE) return X;
  return table[local][remote];
}

// Mirrors the remote direction: what the other side only sends, this side only receives. Sendrecv,
// inactive and an unknown mode pass through unchanged.
Media::StreamMode offeredMode(Media::StreamMode remote) {
  if (remote == Media::SENDONLY_MODE) return Media::RECVONLY_MODE;
  if (remote == Media::RECVONLY_MODE) return Media::SENDONLY_MODE;
  return remote;
}

}  // namespace

// Validity is withdrawn before the first check and given back only after the last, so each early
// return leaves the stream not valid even though some fields are already filled.
bool LocalSdpInfo::initLocal_i(const MediaEndpointCapacity& capacity, const ROConfiguration& config,
                               Media::StreamMode mode) {
  const Logger& logger = getSdpClassLogger();
  TraceScope scope(logger, "LocalSdpInfo::initLocal_i");
  // Without such an entry the list is empty, which capacityListsSize later reads as no
  // restriction.
  const auto capacitySizes = capacity.find(RtpMediaConfig::szPAYLOAD_SIZE);
  m_capacitySizes = capacitySizes == capacity.end() ? ParameterValueVector() : capacitySizes->second;
  QUORVEL_DEBUG(logger, kInitLocal << " : capacity :\n" << capacity);
  invalidate();

  const ParameterValueVector* address = capacityEntry(capacity, RtpMediaConfig::szIPV4_ADDRESS);
  if (address == nullptr) return false;
  m_configData.setIPv4(kvText(static_cast<const char*>(address->front())));
  const ParameterValueVector* port = capacityEntry(capacity, RtpMediaConfig::szUDP_PORT);
  if (port == nullptr) return false;
  setPort(static_cast<unsigned>(static_cast<int>(port->front())));
  // RTP conventionally takes an even port and RTCP the odd one above it. Port 5004 passes, 5005
  // has its lowest bit set and fails.
  if ((getPort() & 0x01) != 0) {
    Assertion::report("(getPort() & 0x01) == 0", logger, QUORVEL_FILE, __LINE__);
    return false;
  }

  std::string encodingList;
  // The encoding list has no default: a missing, unreadable or empty one fails the setup, unlike
  // the packet size further down.
  if (!config.getStringParameter(kEncodingListParameter, encodingList)) {
    QUORVEL_ERROR(logger, kInitLocal << " : failed to configure SIP media. Parameter " << kEncodingListParameter
                                     << " must be defined");
    return false;
  }
  RFC1890::PayloadTypeVector configured;
  if (!RFC1890::parsePayloadTypeListString(encodingList.c_str(), configured) || configured.empty()) {
    QUORVEL_ERROR(logger, kInitLocal << " : failed to configure SIP media. Unable to parse " << encodingList
                                     << " into a valid non-empty list of supported RTP payloads");
    return false;
  }
  QUORVEL_DEBUG(logger, kInitLocal << " : vSupportedPayloadType=" << joined(configured));

  const ParameterValueVector* types = capacityEntry(capacity, RtpMediaConfig::szPAYLOAD_TYPE);
  if (types == nullptr) return false;
  RFC1890::PayloadTypeVector capable;
  for (const ParameterValue& type : *types) capable.push_back(static_cast<unsigned>(static_cast<int>(type)));
  QUORVEL_DEBUG(logger, kInitLocal << " : capacity_payloads=" << joined(capable));
  QUORVEL_DEBUG(logger, kInitLocal << " : config_payloads=" << joined(configured));

  // Walking the configured list keeps its order, so the configuration decides the order of
  // preference and the capacity only filters. Configured 8 0 18 with capable 0 8 gives 8 0.
  m_vPayloadType.clear();
  for (unsigned type : configured) {
    if (std::find(capable.begin(), capable.end(), type) != capable.end()) m_vPayloadType.push_back(type);
  }
  if (m_vPayloadType.empty()) {
    QUORVEL_ERROR(Sdp::getSummaryLogger(), "can't find a RTP payload type to offer. Mismatch between the media "
                                           "engine capabilities and the configuration");
    return false;
  }

  ParameterValue sizeValue;
  config.getParameter(kPacketSizeParameter, sizeValue);
  ParameterValueVector sizes;
  // A packet size that does not parse, or parses to nothing, costs only a debug line and falls
  // back to 20 ms.
  if (!Rtp::parsePacketSizeVector(sizeValue, sizes) || sizes.empty()) {
    QUORVEL_DEBUG(logger, kPacketSizeParameter << " parameter is not correctly defined (" << sizeValue
                                               << "). Using a default of 20ms");
    sizes.assign(1, ParameterValue(kDefaultPacketSizeMs));
  }
  if (!m_capacitySizes.empty()) {
    // Takes the first configured size that the capacity lists too, so the configured order wins:
    // 30 20 against 10 20 30 gives 30.
    const auto common =
        std::find_first_of(sizes.begin(), sizes.end(), m_capacitySizes.begin(), m_capacitySizes.end());
    if (common != sizes.end()) {
      setPacketTimeMs(static_cast<unsigned>(static_cast<int>(*common)));
    } else {
      // With no size in common the engine's own first size is used, since it could not work with a
      // configured one.
      setPacketTimeMs(static_cast<unsigned>(static_cast<int>(m_capacitySizes.front())));
      QUORVEL_WARN(logger, "The configuration packet size (" << kPacketSizeParameter
                                                             << ") is not supported by the media engine. Using "
                                                             << m_packetTimeMs.getValue() << "ms");
    }
  } else {
    // The capacity names no sizes, so the first configured one stands unchecked.
    setPacketTimeMs(static_cast<unsigned>(static_cast<int>(sizes.front())));
  }

  // A missing entry just means no telephone-event support. An entry without a value, or support
  // claimed without a payload type, fails the setup instead.
  const auto support = capacity.find(RtpMediaConfig::szRFC2833_SUPPORT);
  if (support == capacity.end()) {
    QUORVEL_WARN(logger, "Capacity does not contain 2833 support");
    m_configData.set2833(0, false);
  } else {
    if (support->second.empty()) {
      Assertion::report("! found->second.empty()", logger, QUORVEL_FILE, __LINE__);
      return false;
    }
    const bool supported = static_cast<bool>(support->second.front());
    QUORVEL_DEBUG(logger, kInitLocal << " : received Capacity 2833 support = " << (supported ? "true" : "false"));
    unsigned payloadType = 0;
    if (supported) {
      const ParameterValueVector* type = capacityEntry(capacity, RtpMediaConfig::szRFC2833_PAYLOAD_TYPE);
      if (type == nullptr) return false;
      payloadType = static_cast<unsigned>(static_cast<int>(type->front()));
    }
    m_configData.set2833(payloadType, supported);
  }
  m_streamMode = mode;
  setValid();
  return true;
}

// Drops the remote data of an earlier negotiation first, so that none of it can be read while the
// new offer is still unanswered.
bool LocalSdpInfo::initLocalOffer(const MediaEndpointCapacity& capacity, const ROConfiguration& config,
                                  Media::StreamMode mode) {
  TraceScope scope(getSdpClassLogger(), "LocalSdpInfo::initLocalOffer");
  m_remoteConfigData.invalidate();
  if (!initLocal_i(capacity, config, mode)) {
    invalidate();
    return false;
  }
  if (!isValid()) {
    Assertion::report("isValid()", getSdpClassLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  m_bDescribed = true;
  return true;
}

// SENDRECV_MODE is only a starting value: a successful match replaces it with the mirror of the
// offered mode. A refused stream still returns true when its port 0 section could be built, so
// callers must ask isValid() whether it was accepted.
bool LocalSdpInfo::initLocalAnswer(const MediaEndpointCapacity& capacity, const ROConfiguration& config,
                                   const SdpInfo& remote, std::ostream& reason) {
  TraceScope scope(getSdpClassLogger(), "LocalSdpInfo::initLocalAnswer");
  if (!initLocal_i(capacity, config, Media::SENDRECV_MODE)) return false;
  return applyRemoteSdp(remote, reason, false);
}

// Needs a preceding initLocalOffer. A match cuts the payload list down to the chosen type, so a
// further answer without a new offer can match only that type.
bool LocalSdpInfo::setRemoteAnswer(const SdpInfo& remote, std::ostream& reason) {
  TraceScope scope(getSdpClassLogger(), "LocalSdpInfo::setRemoteAnswer");
  return applyRemoteSdp(remote, reason, true);
}

bool LocalSdpInfo::applyRemoteSdp(const SdpInfo& remote, std::ostream& reason, bool remoteIsAnswer) {
  const Logger& logger = getSdpClassLogger();
  TraceScope scope(logger, "LocalSdpInfo::applyRemoteSdp");
  // Stays invalid on every path but the last, so remote data is available only after a complete
  // match.
  m_remoteConfigData.invalidate();
  if (!remote.isValid()) {
    reason << "Remote SDP is not valid, local SDP not filled";
    return refuse(remote);
  }
  const RFC1890::PayloadTypeVector& remoteTypes = remote.getPayloadTypes();
  QUORVEL_DEBUG(logger, "LocalSdpInfo::applyRemoteSdp" << " : remote_payloads=" << joined(remoteTypes));
  // The search walks the remote list, so the remote order decides: remote 18 0 8 against local 8 0
  // picks 0.
  const auto chosen = std::find_first_of(remoteTypes.begin(), remoteTypes.end(), m_vPayloadType.begin(),
                                         m_vPayloadType.end());
  if (chosen == remoteTypes.end()) {
    reason << "Failed to find a RTP payload type supported by both local and remote SDPs";
    return refuse(remote);
  }
  const unsigned payloadType = *chosen;
  m_vPayloadType.assign(1, payloadType);
  m_configData.setPayloadType(payloadType);

  const SdpRtpConfigData& remoteRtp = remote.getConfigData();
  // Only this direction is a refusal. When the local side supports telephone-events and the remote
  // does not, they are switched off below and the stream goes on.
  if (remoteRtp.is2833Supported() && !m_configData.is2833Supported()) {
    reason << "Local media endpoint does not support RFC2833 and remote requested it";
    return refuse(remote);
  }
  if (!remoteIsAnswer) {
    // An offer's telephone-event type is the one both sides then use.
    m_configData.set2833(remoteRtp.is2833Supported() ? remoteRtp.get2833PayloadType()
                                                      : m_configData.get2833PayloadType(),
                         remoteRtp.is2833Supported());
    m_streamMode = offeredMode(remote.getStreamMode());
  } else {
    // After an answer this side keeps the type it offered. The remote side's own type reaches
    // m_remoteConfigData with the copy of remoteRtp below.
    m_configData.set2833(m_configData.get2833PayloadType(), remoteRtp.is2833Supported());
    // m_streamMode still holds the offered mode here, and it is overwritten only once the pair is
    // known to be compatible.
    const Media::StreamMode mode = answeredMode(m_streamMode, remote.getStreamMode());
    if (mode == Media::UNKNOWN_MODE) {
      reason << "Local and remote stream modes are incompatible." << " Local="
             << Media::getMediaModeString(m_streamMode) << " Remote=" << Media::getMediaModeString(remote.getStreamMode());
      return refuse(remote);
    }
    m_streamMode = mode;
  }

  if (!isValid()) {
    Assertion::report("isValid()", logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  m_bDescribed = true;
  const unsigned localPacketTime = m_packetTimeMs.getValue();
  m_configData.setPayloadSizeMs(localPacketTime);
  // Starts as a copy of the remote side's data, which keeps its address, port and telephone-event;
  // only payload type and packet size are replaced.
  RtpMediaConfig towardsRemote(remoteRtp);
  towardsRemote.setPayloadType(payloadType);
  const Fallible<unsigned>& remotePacketTime = remote.getPacketTimeMs();
  // The remote packet time is followed only if the endpoint can produce it. With 30 asked for, a
  // capacity of 10 20 and a local time of 20, packets are sent at 20 ms; the same happens when the
  // remote names no time.
  const bool remoteSizeUsable = remotePacketTime.valid() && capacityListsSize(remotePacketTime.getValue());
  towardsRemote.setPayloadSizeMs(remoteSizeUsable ? remotePacketTime.getValue() : localPacketTime);
  m_remoteConfigData = towardsRemote;
  return true;
}

bool LocalSdpInfo::capacityListsSize(unsigned sizeMs) const {
  if (m_capacitySizes.empty()) return true;
  const ParameterValue wanted(static_cast<int>(sizeMs));
  return std::find(m_capacitySizes.begin(), m_capacitySizes.end(), wanted) != m_capacitySizes.end();
}

// Returns true for a refusal that can be expressed, because a port 0 section is a proper reply.
// False means the remote had no m= line to echo or the stack failed to build the section.
bool LocalSdpInfo::refuse(const SdpInfo& remote) {
  invalidate();
  const KvHandle<KvSdpMediaField> hMedia =
      remote.getMediaDesc().isNil() ? KvHandle<KvSdpMediaField>() : remote.getMediaDesc()->getMediaField();
  if (hMedia.isNil()) {
    Assertion::report("! hMedia.isNil()", getSdpClassLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  m_hMediaDesc = generateRejectedMediaDescription(hMedia);
  return !m_hMediaDesc.isNil();
}

KvHandle<KvSdpMediaDescription> LocalSdpInfo::generateSection() const {
  // Valid but not described means that initLocal_i alone has run, so there is nothing to send yet.
  if (isValid()) return m_bDescribed ? generateMediaDescription() : KvHandle<KvSdpMediaDescription>();
  if (m_hMediaDesc.isNil()) return {};
  // Rebuilds the section from the kept m= line, giving each body an object of its own.
  return generateRejectedMediaDescription(m_hMediaDesc->getMediaField());
}

KvHandle<KvSdpMediaDescription> LocalSdpInfo::generateRejectedMediaDescription(
    const KvHandle<KvSdpMediaField>& remote) const {
  try {
    KvHandle<KvSdpMediaField> media(new KvSdpMediaField());
    media->setMediaType(kvText(remote->getMediaType()));
    media->setNumberOfPorts(remote->getNumberOfPorts());
    media->setTransport(kvText(remote->getTransport()));
    media->setMediaFormats(kvText(remote->getMediaFormats().c_str()));
    // Port 0 marks the stream as rejected in SDP, while type, transport and formats repeat the
    // remote line so that it can be recognised.
    media->setPort(0U);
    KvHandle<KvSdpMediaDescription> description(new KvSdpMediaDescription(media, {}));
    description->addField(new KvSdpConnectionField("IN", "IP4", m_strUserAgentIPAddress.c_str()));
    return description;
  } catch (KvHandle<KvException>& exception) {
    // A stack failure becomes a nil handle, which refuse reports as false.
    QUORVEL_ERROR(getSdpClassLogger(), exception);
    return {};
  }
}

}  // namespace Quorvel
