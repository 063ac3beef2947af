// Receives the RTP packets read from a socket.
#pragma once

namespace Quorvel {

class RTPPacket;

class RTPPacketHandler {
public:
  virtual ~RTPPacketHandler() = default;
  virtual bool handlePacket(const RTPPacket& packet) = 0;
};

}  // namespace Quorvel
