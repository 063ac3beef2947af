// The local side of one media stream of a leg: what its media endpoint can
// do (its capacity) within what the configuration allows, matched against
// the remote media description of the other side, in both directions.
#pragma once

#include <ostream>
#include <string>

#include <quorvel/Fallible>
#include <quorvel/MediaDefs>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/ROConfiguration>
#include <quorvel/StaticMemAllocator>

#include "RtpMediaConfig.h"
#include "SdpInfo.h"

namespace Quorvel {

class LocalSdpInfo : public SdpInfo {
public:
  // The leg's user-agent address, the one its o= line carries.
  explicit LocalSdpInfo(const std::string& userAgentIPAddress) : m_strUserAgentIPAddress(userAgentIPAddress) {}

  // Ready to offer with that mode; false leaves it inactive and not valid.
  bool initLocalOffer(const MediaEndpointCapacity& capacity, const ROConfiguration& config, Media::StreamMode mode);
  // Answers one remote media description; false only when this side could
  // not be described at all. A refused stream is true, not valid, port 0.
  bool initLocalAnswer(const MediaEndpointCapacity& capacity, const ROConfiguration& config,
                       const SdpInfo& remote, std::ostream& reason);
  // Takes the remote answer to the stream this side offered.
  bool setRemoteAnswer(const SdpInfo& remote, std::ostream& reason);
  // The matching that both of the above run; the reason of a refusal goes
  // to `reason`, without a line end.
  bool applyRemoteSdp(const SdpInfo& remote, std::ostream& reason, bool remoteIsAnswer);
  // Fills this side from the capacity and the configuration.
  bool initLocal_i(const MediaEndpointCapacity& capacity, const ROConfiguration& config, Media::StreamMode mode);

  // The remote m= line with port 0 and a c= line with the user-agent
  // address; no a= line.
  KvHandle<KvSdpMediaDescription> generateRejectedMediaDescription(const KvHandle<KvSdpMediaField>& remote) const;
  // The media section of this stream for the next local SDP, made anew for
  // each body: the stack chains a section to the one after it in its body,
  // so one shared by two bodies would carry the other body's sections along.
  // This side's own section when valid, the refused remote m= line when
  // not; nil when neither an offer nor a match has prepared it.
  KvHandle<KvSdpMediaDescription> generateSection() const;

  // Towards the remote side, once negotiated: its address and port, the
  // chosen payload type, the packet size to send, its telephone-event.
  const Fallible<RtpMediaConfigData>& getRemoteConfigData() const { return m_remoteConfigData; }

  QUORVEL_STATIC_MEM_ACCOUNT("LocalSdpInfo")

private:
  bool refuse(const SdpInfo& remote);
  bool capacityListsSize(unsigned sizeMs) const;

  // The packet sizes the endpoint's capacity lists (none: any), all a later
  // answer needs of it: the capacity itself stays with the stream.
  ParameterValueVector m_capacitySizes;
  Fallible<RtpMediaConfigData> m_remoteConfigData;
  std::string m_strUserAgentIPAddress;
  // An offer or a match has made this side describable. Its own section is
  // written from the fields when a body needs it; the kept media
  // description (m_hMediaDesc) is only that of a refusal.
  bool m_bDescribed = false;
};

}  // namespace Quorvel
