// The media half of one SIP call leg: its streams (one endpoint each), the
// capacities the endpoints report, the leg's SDP offer/answer, and which
// endpoint directions run as the negotiated directions require. Runs on the
// leg's call thread only.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <quorvel/CallLegInfo>
#include <quorvel/CountedObjPtr>
#include <quorvel/LoggingIdLogger>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/ROConfiguration>
#include <quorvel/StaticMemAllocator>

#include "KvHandle.h"
#include "KvSipMessage.h"
#include "Sdp.h"
#include "VoipEndpointFactory.h"
#include "VoipEvent.h"
#include "VoipMediaStream.h"

namespace Quorvel {

class VoipMedia {
public:
  using StreamVector = std::vector<CountedObjPtr<VoipMediaStream, ReferenceCount>>;

  explicit VoipMedia(VoipEndpointFactory& factory);
  virtual ~VoipMedia();
  VoipMedia(const VoipMedia&) = delete;
  VoipMedia& operator=(const VoipMedia&) = delete;

  bool initialize(const char* callId, const VoipStateMachineNoT* machine);
  void setUserAgentIPAddress(const std::string& address) { m_strUserAgentIPAddress = address; }

  // Makes a stream per media.rtp entry; reads the CPA and recording settings.
  bool configure(const CallLegInfo& legInfo);
  // Owns the capacity in every case; only receive capacities are kept.
  bool setCapacity(unsigned streamId, MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity);
  bool allCapacitiesReceived() const;

  // Both set `text` to the local SDP written, and leave it as it was when
  // false.
  bool generateSdpOffer(const ROConfiguration& config, std::string& text);
  // What became of a peer's offer: taken (or none made), an SDP body that
  // does not parse or describes no usable session (the peer's fault), or a
  // failure of this side.
  enum class OfferIntake { TAKEN, UNREADABLE, FAILED };
  OfferIntake setSdpOffer(const KvHandle<KvSipMessage>& in_hMsg);
  bool isSdpOfferValid(const ROConfiguration& config);
  // Why no stream of the remote offer can be used, as its first refused
  // stream tells; null while one can be, or when none says why.
  const SdpInfo* offerRefusal() const;
  bool generateSdpAnswer(std::string& text);
  bool setSdpAnswer(const KvHandle<KvSipMessage>& in_hMsg);
  // What taking an offer changes, kept so that a refused offer can be
  // undone: a rejected offer leaves the session as it was.
  struct OfferState {
    Sdp sdp;
    KvHandle<KvSipMessage> message;
    bool offerSeen;
    bool remoteHasMadeAnOffer;
  };
  OfferState saveOfferState() const { return {m_sdp, m_hSdpSipMsg, m_bOfferSeen, m_bRemoteHasMadeAnOffer}; }
  void restoreOfferState(const OfferState& state);
  // The message's SDP has more media lines than the leg has streams.
  bool offerNeedsNewStreams(const KvHandle<KvSipMessage>& message) const;

  bool startAll(bool cpaRequested);
  bool stopAll();
  bool hold();
  bool isAllStarted() const;
  bool isAllStopped() const { return m_bStopped; }
  bool isAllOnHold() const;
  bool relayMediaOpEvent(const VoipOpStatusMediaEvent* event);
  bool fillLegInfo(CallLegInfo& legInfo);

  // The first remote offer (that of the initial INVITE) carried SDP.
  bool remoteHasMadeAnOffer() const { return m_bRemoteHasMadeAnOffer; }
  bool isCPAEnabled() const { return m_bCpaEnabled; }
  const StreamVector& getStreams() const { return m_vMediaStreams; }
  const Sdp& getSdp() const { return m_sdp; }

  QUORVEL_STATIC_MEM_ACCOUNT("VoipMedia")

private:
  bool createEndpoint(bool redirect, Media::StreamMode mode);
  // A remote stream this side would send to at a port the media engine
  // cannot send to is refused now, before its call is routed, rather than
  // answered and then dropped.
  void refuseUnsendablePorts();
  void configureRecordingFromHeaders(const CallLegInfo& legInfo);
  void configureRecordingFromHeaders(const KvHandle<KvSipMessage>& in_hMsg);
  void setRecordCall(const char* value, const char* scope);
  void setRecorderOutputId(const std::string& value, const char* scope);
  bool fillSipInfo(const MediaEndpointCapacity& capacity, MediaEndpointConfig& config) const;
  void addRecordingParameters(MediaEndpointConfig& config) const;
  void startEndpoint(VoipMediaStream& stream, const LocalSdpInfo& local, MediaEndpoint::Direction direction,
                     bool cpaRequested);
  void stopEndpoint(VoipMediaStream& stream, MediaEndpoint::Direction direction, bool forced);
  void sendConfiguration(VoipMediaStream& stream, const RtpMediaConfigData& sdpConfig,
                         MediaEndpoint::Direction direction, bool cpaRequested);
  void sendPendingRequest(unsigned streamId, MediaEndpoint::Direction direction);
  bool checkAllStarted() const;
  bool checkStream(const VoipMediaStream& stream, const LocalSdpInfo* local, const SdpInfo* remote) const;
  const LocalSdpInfo* localInfo(unsigned index) const;
  const SdpInfo* remoteInfo(unsigned index) const;

  LoggingIdLogger m_logger;
  VoipEndpointFactory& m_endpointFactory;
  StreamVector m_vMediaStreams;
  Sdp m_sdp;
  const VoipStateMachineNoT* m_pStateMachine = nullptr;
  std::string m_strCallId;
  KvHandle<KvSipMessage> m_hSdpSipMsg;
  std::string m_strUserAgentIPAddress;
  bool m_bCpaEnabled = false;
  bool m_bRecordCallHeader = false;
  std::string m_strRecorderOutputIdHeader;
  bool m_bStopped = false;
  bool m_bOfferSeen = false;
  bool m_bRemoteHasMadeAnOffer = false;
  bool m_bOutputIdRefused = false;
};

}  // namespace Quorvel
