// Where a leg's media gets the endpoint of one of its streams, and learns
// what the media engine can send to.
#pragma once

#include <quorvel/MediaDefs>
#include <quorvel/MediaEndpoint>

namespace Quorvel {

class VoipStateMachineNoT;

class VoipEndpointFactory {
public:
  virtual ~VoipEndpointFactory() = default;

  // A redirect-receive endpoint when `redirect`, a fork-transmit one for a
  // send-only stream without it, else a send-receive one; its answers go to
  // `machine` under `streamId`. Null when none can be had; the caller owns it.
  virtual MediaEndpoint* getEndpoint(const char* callId, unsigned streamId, const VoipStateMachineNoT* machine,
                                     Media::StreamMode mode, bool redirect) = 0;
  // Whether the media engine can send RTP to that port of a peer; any by
  // default.
  virtual bool acceptsRemoteRtpPort(unsigned /*port*/) const { return true; }
};

}  // namespace Quorvel
