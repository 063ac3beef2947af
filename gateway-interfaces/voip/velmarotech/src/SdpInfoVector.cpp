/*
 * Turns a remote SDP, as the SIP stack parsed it, into a list of SdpInfo entries that follows the
 * order of its media descriptions. initFrom takes the descriptions one by one: unknown media or a
 * missing connection line makes an invalid entry, an unusable port a refused one, and the rest get
 * an address and then the settings of their a= lines. The name lookups of one SDP share a single
 * deadline. An exception of the stack ends the walk with false and leaves the entries made before
 * it.
 */
#include "SdpInfoVector.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/GlobalConfig>
#include <quorvel/StringUtils>
#include <quorvel/TraceScope>

#include "KvInetAddress.h"
#include "KvSdpRtpAttribute.h"
#include "KvSipStreamOutput.h"
#include "KvText.h"
#include "KvWritten.h"
#include "Sdp.h"
#include "SdpLogger.h"

namespace Quorvel {

namespace {

constexpr int kDefaultNameResolutionTimeoutMs = 250;

int nameResolutionTimeoutMs() {
  // Preset with the default, so that this is the value returned if the configuration leaves the
  // variable untouched.
  int timeoutMs = kDefaultNameResolutionTimeoutMs;
  GlobalConfig::getInstance()->getIntParameter("quorvel.sip.getHostByNameTimeoutMs", timeoutMs);
  return timeoutMs;
}

// The connection names of one remote SDP: each looked up once, and all of
// them within one time limit, so that a peer cannot hold the leg's thread
// by listing many names.
class ConnectionNames {
public:
  // The time starts to run here, not at the first lookup, so parsing between lookups also uses it
  // up. A steady clock keeps a change of the system time from moving the deadline.
  explicit ConnectionNames(int limitMs)
      : m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs)) {}

  // The dotted address; throws the stack's exception when the name does not
  // resolve within what is left of the limit. Dotted addresses need no time.
  std::string dottedAddress(const std::string& name) {
    // The key is the exact text, so the same name in another case is looked up again.
    const auto known = m_addresses.find(name);
    if (known != m_addresses.end()) return known->second;
    // With a limit of 250 ms and 200 ms gone, the next name gets 50 ms. Past the deadline the
    // difference is negative and is raised to 0 below.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now()).count();
    const KvInetAddress address(name.c_str(), static_cast<int>(std::max<std::int64_t>(left, 0)));
    return m_addresses.emplace(name, address.getHostAddress()).first->second;
  }

private:
  std::chrono::steady_clock::time_point m_deadline;
  std::map<std::string, std::string> m_addresses;
};

const Logger& extraWhitespaceLogger() {
  static const AceCleanupLogger* const logger =
      new AceCleanupLogger("quorvel.sip.UAInterop.SDPConnectionAddressExtraWhitespace");
  return *logger;
}

// The leading decimal digits of a ptime value; absent unless they make a
// positive number that fits.
Fallible<unsigned> readPacketTime(const char* text) {
  const char* value = kvText(text);
  const char* end = value + std::strlen(value);
  unsigned packetTime = 0;
  // from_chars skips no blanks and takes no sign: "20" and "20.5" both give 20, while "", " 20",
  // "-20", "0" and a number too large for unsigned give an absent value.
  const auto [stop, error] = std::from_chars(value, end, packetTime);
  if (error != std::errc() || stop == value || packetTime == 0) return {};
  return packetTime;
}

std::string formatsOf(const KvHandle<KvSdpMediaField>& media) { return kvText(media->getMediaFormats().c_str()); }

}  // namespace

bool SdpInfoVector::initFrom(const KvHandle<KvSdpMsg>& msg) {
  const Logger& logger = getSdpClassLogger();
  TraceScope scope(logger, "SdpInfoVector::initFrom");
  // The entries of an earlier SDP go first, so that even after a failure the list holds entries of
  // this message only.
  clear();
  ConnectionNames names(nameResolutionTimeoutMs());
  try {
    for (KvHandle<KvSdpMediaDescription> description = msg->getMediaDescription(); !description.isNil();
         description = description->getNext()) {
      const KvHandle<KvSdpMediaField> hMedia = description->getMediaField();
      if (hMedia.isNil()) {
        Assertion::report("! hMedia.isNil()", logger, QUORVEL_FILE, __LINE__);
        return false;
      }
      // Only a debug line tells of a fax: the formats are not looked at otherwise.
      if (logger.isEnabledFor(DEBUG) && hMedia->getMediaFormats().toLower().indexOf("t38") >= 0) {
        QUORVEL_DEBUG(logger, "SdpInfoVector::initFrom" << " : FAX machine detected");
      }
      QUORVEL_TRACE(logger, "Creating SdpInfo");
      CountedObjPtr<SdpInfo, ReferenceCount> info(new SdpInfo(description));
      // Set before the checks below, so that invalid and refused entries carry the port too.
      info->setPort(hMedia->getPort());
      if (!Sdp::isMediaKnown(hMedia, info->getPayloadTypes())) {
        QUORVEL_DEBUG(logger, "Media is not known for " << formatsOf(hMedia));
        info->invalidate();
        // An entry is added even for media that cannot be used; leaving it out would shift the
        // later entries against the m= lines they stand for.
        push_back(info);
        continue;
      }
      // RFC 3264: port 0 is a stream the offerer disabled; it is refused.
      if (hMedia->getPort() == 0) {
        QUORVEL_DEBUG(logger, "Media is disabled (port 0) for " << formatsOf(hMedia));
        info->refuse("304", "Audio stream disabled (port 0)");
        push_back(info);
        continue;
      }
      // No UDP port: the board could never send to it.
      if (hMedia->getPort() > 65535) {
        QUORVEL_DEBUG(logger, "Media port " << hMedia->getPort() << " out of range for " << formatsOf(hMedia));
        info->refuse("307", "Media port " + std::to_string(hMedia->getPort()) + " out of range");
        push_back(info);
        continue;
      }
      QUORVEL_TRACE(logger, "Getting the c field");
      // A c= line of the media description wins over the one of the whole session, which serves
      // only where the media has none.
      KvHandle<KvSdpConnectionField> connection = description->getField("c");
      if (connection.isNil()) connection = msg->getConnectionField();
      if (connection.isNil()) {
        QUORVEL_DEBUG(logger, "No connection address for " << formatsOf(hMedia));
        info->invalidate();
        push_back(info);
        continue;
      }
      const std::string received = kvText(connection->getAddress());
      const std::string address = rtrim(ltrim(received, "\t "), "\t ");
      if (address != received) {
        QUORVEL_INFO(extraWhitespaceLogger(),
                     "Received connection address in SDP \"" << received << "\" contains extra whitespaces. "
                                                             << "It is supported but not compliant with the BNF "
                                                                "grammar of RFC 2327");
      }
      QUORVEL_TRACE(logger, "Resolving address \"" << address << "\"");
      // A failed lookup throws past the push_back below, so the description at fault leaves no
      // entry.
      info->getConfigData().setIPv4(names.dottedAddress(address).c_str());
      QUORVEL_TRACE(logger, "Parsing the media attributes");
      parseMediaAttributes(description->getField("a"), *info);
      // Set after the a= lines were read, so that a hold address wins over a direction line such
      // as a=sendrecv.
      if (received == "0.0.0.0") info->setStreamMode(Media::INACTIVE_MODE);
      QUORVEL_DEBUG(logger, "hSdpInfo=" << *info);
      push_back(info);
    }
  } catch (KvHandle<KvException>& exception) {
    QUORVEL_INFO(Sdp::getSummaryLogger(), "Failed to parse remote SDP :\n"
                                              << kvWritten(*msg) << "\nReason : an exception was thrown : "
                                              << exception);
    return false;
  }
  return true;
}

void SdpInfoVector::parseMediaAttributes(KvHandle<KvSdpAttributeField> first, SdpInfo& info) {
  TraceScope scope(getSdpClassLogger(), "SdpInfoVector::parseMediaAttributes");
  // The lines are applied in their order, so of two direction lines the later one is set last.
  for (KvHandle<KvSdpAttributeField> field = first; !field.isNil(); field = field->getNext()) {
    const char* name = kvText(field->getName());
    if (::strcasecmp(name, "rtpmap") == 0) {
      if (!field->hasValue()) continue;
      // The stack reads the value of "rtpmap" in lower case only.
      KvHandle<KvSdpRtpAttribute> rtpmap = dynamic_cast<const KvSdpRtpAttribute*>(field->getAttribute().get());
      // For "RTPMAP:101 telephone-event/8000" the cast yields nil; the attribute is then built
      // from the raw value, and payload type 101 is marked for telephone events.
      if (rtpmap.isNil()) rtpmap = new KvSdpRtpAttribute(field->getValue().c_str());
      if (::strcasecmp(kvText(rtpmap->getEncodingName()), "telephone-event") == 0) {
        info.getConfigData().set2833(rtpmap->getPayloadType(), true);
      }
    } else if (::strcasecmp(name, "ptime") == 0) {
      if (!field->hasValue()) continue;
      const Fallible<unsigned> packetTime = readPacketTime(field->getValue().c_str());
      // A value that cannot be read leaves the packet time of the entry as it was.
      if (packetTime.valid()) info.setPacketTimeMs(packetTime.getValue());
    } else if (::strcasecmp(name, "fmtp") != 0) {
      // Names other than those handled above are tried as a direction; one that is no direction
      // changes nothing.
      const Media::StreamMode mode = Media::parseMediaMode(name);
      if (mode != Media::UNKNOWN_MODE) info.setStreamMode(mode);
    }
  }
}

}  // namespace Quorvel
