// One media stream of a SIP call leg: its endpoint, the RTP configuration
// last sent to each direction, and where each direction's run and
// configuration stand. VoipMedia moves the directions; the stream only keeps
// and prints them.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include <quorvel/CachedLLLogger>
#include <quorvel/MediaDefs>
#include <quorvel/MediaEndpoint>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/StaticMemAllocator>

#include "RtpMediaConfig.h"

namespace Quorvel {

struct EndpointState {
  enum RunState : std::int32_t { eSTOPPED = 0, eSTARTING = 1, eSTARTED = 2, eSTOPPING = 3, eFORCING_STOP = 4 };
  enum ConfigState : std::int32_t { eNOT_CONFIGURED = 0, eCONFIGURING = 1, eCONFIGURED = 2 };
  // A request that had to wait for the completion under way.
  enum Pending : std::int32_t { eNO_REQUEST, eSTART_REQUEST, eSTOP_REQUEST };

  RunState m_runState = eSTOPPED;
  ConfigState m_configState = eNOT_CONFIGURED;
  Pending m_pending = eNO_REQUEST;
  bool m_bPendingCpa = false;

  // "???" off the lists.
  static const char* getRunStateString(RunState state);
  static const char* getConfigStateString(ConfigState state);
};

// "<run state>-<configuration state>".
std::ostream& operator<<(std::ostream& os, const EndpointState& state);

class VoipMediaStream {
public:
  // Owns the endpoint.
  explicit VoipMediaStream(MediaEndpoint* endpoint);
  VoipMediaStream(const VoipMediaStream&) = delete;
  VoipMediaStream& operator=(const VoipMediaStream&) = delete;

  MediaEndpoint* getEndpoint() const { return m_pEndpoint.get(); }
  // Deletes the endpoint; the stream keeps its states.
  void releaseEndpoint() { m_pEndpoint.reset(); }

  RtpMediaConfigData& getConfig(MediaEndpoint::Direction direction) {
    return direction == MediaEndpoint::RX_DIRECTION ? m_rxConfig : m_txConfig;
  }
  const RtpMediaConfigData& getRxConfig() const { return m_rxConfig; }
  const RtpMediaConfigData& getTxConfig() const { return m_txConfig; }
  EndpointState& getState(MediaEndpoint::Direction direction) {
    return direction == MediaEndpoint::RX_DIRECTION ? m_rxState : m_txState;
  }
  const EndpointState& getRxState() const { return m_rxState; }
  const EndpointState& getTxState() const { return m_txState; }
  Media::StreamMode getMode() const { return m_mode; }
  void setMode(Media::StreamMode mode) { m_mode = mode; }
  const MediaEndpointCapacity* getCapacity() const { return m_pCapacity.get(); }
  // Owns the capacity; the previous one is deleted.
  void setCapacity(MediaEndpointCapacity* capacity) { m_pCapacity.reset(capacity); }

  // Log the transition at DEBUG, then set.
  void setRunState(EndpointState& state, EndpointState::RunState runState);
  void setConfigState(EndpointState& state, EndpointState::ConfigState configState);

  // Five lines: both states, both configurations, the mode.
  std::ostream& write(std::ostream& os) const;

  QUORVEL_STATIC_MEM_ACCOUNT("VoipMediaStream")

private:
  void logTransition(const EndpointState& from, const EndpointState& to) const;

  CachedLLLogger m_logger;
  std::unique_ptr<MediaEndpoint> m_pEndpoint;
  RtpMediaConfigData m_rxConfig;
  RtpMediaConfigData m_txConfig;
  EndpointState m_rxState;
  EndpointState m_txState;
  Media::StreamMode m_mode = Media::SENDRECV_MODE;
  std::unique_ptr<MediaEndpointCapacity> m_pCapacity;
};

inline std::ostream& operator<<(std::ostream& os, const VoipMediaStream& stream) { return stream.write(os); }

}  // namespace Quorvel
