// The SDP offer/answer state of one SIP call leg: the last remote SDP, the
// local side of each media stream, the remote media descriptions, and the
// origin's session id and version. A local SDP is written, not kept.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include <quorvel/CountedObjPtr>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ReferenceCount>
#include <quorvel/StaticMemAllocator>

#include "KvHandle.h"
#include "KvSdpMsg.h"
#include "KvSipMessage.h"
#include "LocalSdpInfo.h"
#include "RFC1890.h"
#include "SdpInfoVector.h"

namespace Quorvel {

class Sdp {
public:
  using LocalSdpInfoVector = std::vector<CountedObjPtr<LocalSdpInfo, ReferenceCount>>;
  // Seconds since 1970 (low 32 bits): the origin's first id and version.
  using Clock = std::uint32_t (*)();

  explicit Sdp(Clock clock = &systemClock);
  Sdp(const Sdp& other) = default;
  Sdp& operator=(const Sdp& other) = default;
  ~Sdp();

  // Takes the SDP body of a message as the remote SDP. A message without
  // one is true and changes nothing; a body that does not read is false
  // and changes nothing.
  bool initRemoteSdp(const KvHandle<KvSipMessage>& in_hMsg);
  bool clearRemoteSdp();
  const SdpInfoVector& getRemoteSdp() const { return m_vRemoteSdpInfo; }
  KvHandle<KvSdpMsg> getRemoteSdpMsg() const { return m_hRemoteSdpMsg; }
  const LocalSdpInfoVector& getLocalSdp() const { return m_vLocalSdpInfo; }
  void setLocalSdp(LocalSdpInfoVector local) { m_vLocalSdpInfo = std::move(local); }

  // Writes the offer of the local streams.
  bool generateSdpOffer(const char* userAgentIPAddress, std::ostream& out);
  // Writes the answer of the local streams to the stored remote offer.
  bool generateSdpAnswer(const char* userAgentIPAddress, std::ostream& out);
  // v=, o=, s= and t= of the next local SDP.
  KvHandle<KvSdpMsg> newDefaultSdp(const char* userAgentIPAddress);
  // The o= of the next local SDP; advances the version.
  KvHandle<KvSdpOriginField> getOriginField(const char* userAgentIPAddress);
  static KvHandle<KvSdpSessionNameField> getSessionName();
  static KvHandle<KvSdpTimeDescription> getTimeDesc();

  static const LoggingIdLogger& getSummaryLogger();
  // Whether an m= line is audio over RTP/AVP with a static payload type;
  // fills the list with its static types in order.
  static bool isMediaKnown(const KvHandle<KvSdpMediaField>& media, RFC1890::PayloadTypeVector& payloadTypes);

  static std::uint32_t systemClock();

  QUORVEL_STATIC_MEM_ACCOUNT("Sdp")

private:
  KvHandle<KvSdpMsg> m_hRemoteSdpMsg;
  LocalSdpInfoVector m_vLocalSdpInfo;
  SdpInfoVector m_vRemoteSdpInfo;
  std::uint32_t m_uiSessionId = 0;
  std::uint32_t m_uiSessionVersion = 0;
  Clock m_clock;
};

}  // namespace Quorvel
