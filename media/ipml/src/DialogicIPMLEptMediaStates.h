// The states that start and stop the RTP of an endpoint's device, and
// STREAMING between them. Each operation reports its outcome to the
// endpoint's callback and keeps the machine's stream state of every
// direction it touches; requests that arrive meanwhile wait for the next
// state. The transmit side listens to the peer's receive time slot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <quorvel/MediaEndpoint>
#include <quorvel/MediaEndpointConfig>

#include "DialogicIPMLEptState.h"

namespace Quorvel::Dialogic {

// Turns a direction's configuration into the device's media entries.
class IPMLEptFillMediaInfoStateImpl {
public:
  explicit IPMLEptFillMediaInfoStateImpl(const CallLogger& logger) : m_fillLogger(logger) {}

protected:
  bool initCoderInfo(const MediaEndpointConfig& config, IPM_CODER_INFO& coderInfo);
  bool initRtpInfo(const MediaEndpointConfig& config, IPM_PORT_INFO& portInfo);
  bool initRtcpInfo(const MediaEndpointConfig& config, IPM_PORT_INFO& portInfo);
  // Appends the coder, RTP and RTCP entries of one direction.
  bool configureRxOrTx(const MediaEndpointConfig& config, bool rx, IPM_MEDIA_INFO& mediaInfo);
  // The entries of each direction wanted, receive first; false when its
  // configuration is missing or cannot be used.
  bool fillMediaInfo(const IPMLEptSM& machine, MediaEndpoint::Direction direction, IPM_MEDIA_INFO& mediaInfo);

  std::string m_strAddress;

private:
  const CallLogger& m_fillLogger;
};

class IPMLEptMediaOpState : public IPMLEptState, public TimeoutState<CloneableEvent> {
public:
  explicit IPMLEptMediaOpState(IPMLEptSM& machine);

protected:
  void initMediaOp(bool start, MediaEndpoint::Direction direction);
  void getNextStateAfterMediaOp(std::string& nextStateName) const;
  bool onSuccess(std::string& nextStateName);
  bool onFailure(std::string& nextStateName);
  bool processMediaEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  // ipm_Listen on the peer's slot, ipm_UnListen; false, logged, on refusal.
  bool listen(const char* operation, const std::optional<unsigned long>& slot);
  bool unlisten(const char* operation);
  // The slot the transmit side of a start listens to, from the request's
  // call data; none, logged, when the peer has not started.
  std::optional<unsigned long> peerTimeslot(const MediaEvent& request) const;

  bool m_bProxyDtorReceived = false;
  bool m_bStart = false;
  bool m_bOpStarted = false;
  MediaEndpoint::Direction m_direction = MediaEndpoint::UNDEF_DIRECTION;
};

class IPMLEptStartingMediaState : public IPMLEptMediaOpState, public IPMLEptFillMediaInfoStateImpl {
public:
  explicit IPMLEptStartingMediaState(IPMLEptSM& machine);
  const char* getName() const override { return "STARTING_MEDIA"; }
  void entryAction_i(const CloneableEvent& event, std::string& nextStateName) override;

protected:
  bool processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) override;

private:
  bool m_bStartMediaPending = false;
  std::optional<unsigned long> m_peerTxTimeslot;
};

// One direction streams and the other is added, or both stream and one is
// dropped: the device's media is modified to what remains.
class IPMLEptModifyingMediaState : public IPMLEptMediaOpState, public IPMLEptFillMediaInfoStateImpl {
public:
  explicit IPMLEptModifyingMediaState(IPMLEptSM& machine);
  const char* getName() const override { return "MODIFYING_MEDIA"; }
  void entryAction_i(const CloneableEvent& event, std::string& nextStateName) override;

protected:
  bool processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) override;

private:
  MediaEndpoint::Direction m_hmpDirection = MediaEndpoint::UNDEF_DIRECTION;
  std::optional<unsigned long> m_peerTxTimeslot;
};

class IPMLEptStoppingMediaState : public IPMLEptMediaOpState {
public:
  explicit IPMLEptStoppingMediaState(IPMLEptSM& machine);
  const char* getName() const override { return "STOPPING_MEDIA"; }
  void entryAction_i(const CloneableEvent& event, std::string& nextStateName) override;

protected:
  bool processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

// The endpoint's proxy is gone while media runs: stop it, release the
// listen, end; nobody is told.
class IPMLEptStopMediaAndGoToFinalState : public IPMLEptMediaOpState {
public:
  explicit IPMLEptStopMediaAndGoToFinalState(IPMLEptSM& machine);
  const char* getName() const override { return "STOP_MEDIA_AND_GO_TO_FINAL_STATE"; }
  void entryAction_i(const CloneableEvent& event, std::string& nextStateName) override;

protected:
  bool processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) override;
  bool processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

private:
  bool m_bTxWasStreaming = false;
};

// A new configuration for a direction that streams. With the same RFC 2833
// settings the running media is modified to it; otherwise the media is
// stopped, the RFC 2833 parameters that changed are set again and the media
// starts again with the new configuration. A failure after the stop puts the
// previous configuration and parameters back and starts the media with
// them; when even that fails nothing streams any more (the transmit listen
// is released) and the endpoint is idle. Either way the request is answered
// as failed. Requests, the end of the endpoint and a kill wait for the end
// of the modification.
class IPMLEptModifyingStreamingMedia : public IPMLEptState,
                                       public TimeoutState<CloneableEvent>,
                                       public IPMLEptFillMediaInfoStateImpl {
public:
  explicit IPMLEptModifyingStreamingMedia(IPMLEptSM& machine);
  const char* getName() const override { return "MODIFYING_STREAMING_MEDIA"; }
  void entryAction_i(const CloneableEvent& event, std::string& nextStateName) override;

protected:
  bool processMediaEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName) override;
  bool processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

private:
  bool set2833Support();
  bool set2833Payload();
  bool reStartMedia();
  bool modifyMedia();
  bool applyMedia(bool start);
  bool setParm(const char* operation, std::uint32_t parmId, std::uint32_t value);
  // The pending parameter step, else the restart; false when refused.
  bool nextStep(bool afterSetParm);
  // Answers the request and goes back to STREAMING.
  bool answer(MediaEndpointCallback::EptOpStatus status, std::string& nextStateName);
  // What the failure of the current step leaves to do.
  bool onFailure(std::string& nextStateName);
  std::unique_ptr<MediaEndpointConfig>& directionConfig();

  MediaEndpoint::Direction m_direction = MediaEndpoint::UNDEF_DIRECTION;
  std::optional<std::int32_t> m_new2833PayloadType;
  std::optional<bool> m_new2833Support;
  std::uint32_t m_parmValue = 0;
  IPM_PARM_INFO m_parmInfo{0, &m_parmValue};
  // What the direction had before, for putting it back.
  std::unique_ptr<MediaEndpointConfig> m_pPreviousConfig;
  bool m_bOld2833Support = false;
  std::int32_t m_old2833PayloadType = -1;
  bool m_bSupportSent = false;
  bool m_bPayloadSent = false;
  bool m_bStopped = false;
  bool m_bRestoring = false;
  bool m_bUnlistening = false;
  // Re-pointing the running media instead of stopping it.
  bool m_bModifying = false;
};

class IPMLEptStreamingState : public IPMLEptState, public NoTimeoutState<CloneableEvent> {
public:
  using IPMLEptState::IPMLEptState;
  const char* getName() const override { return "STREAMING"; }
  void entryAction(const CloneableEvent& event, std::string& nextStateName) override;

protected:
  bool processMediaEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
