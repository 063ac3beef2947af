// The media engine's endpoint of a channel, told which line and which
// signalling it serves: its configuration gains "Line Dev" and
// "Signaling Type", which the PSTN media engine reads to reach the line.
#pragma once

#include <memory>

#include <quorvel/MediaEndpoint>

#include "PSTNSignalingType.h"

namespace Quorvel::Dialogic {

class ChannelImplBaseEndpoint : public MediaEndpoint {
public:
  // Takes the endpoint.
  ChannelImplBaseEndpoint(MediaEndpoint* endpoint, long lineDev, PSTN::SignalingType signaling)
      : m_endpoint(endpoint), m_lineDev(lineDev), m_signaling(signaling) {}

  const char* getEptId() const override { return m_endpoint->getEptId(); }
  bool getCapacity(Direction direction) override { return m_endpoint->getCapacity(direction); }
  // A null configuration is made first.
  bool configure(Direction direction, MediaEndpointConfig* config) override;
  bool start(Direction direction) override { return m_endpoint->start(direction); }
  bool stop(Direction direction) override { return m_endpoint->stop(direction); }

private:
  std::unique_ptr<MediaEndpoint> m_endpoint;
  long m_lineDev;
  PSTN::SignalingType m_signaling;
};

}  // namespace Quorvel::Dialogic
