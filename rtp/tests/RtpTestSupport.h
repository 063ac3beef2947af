// Packets as a sender would put them on the wire, for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RTPPacket.h"

namespace Quorvel::Testing {

struct PacketSpec {
  std::uint16_t seq = 0;
  std::uint32_t timestamp = 0;
  unsigned payloadSize = 160;
  unsigned payloadType = 0;
  std::uint32_t ssrc = 0x11223344;
  unsigned char fill = 0x10;  // payload byte i is fill + i
};

// The datagram `spec` describes: a version-2 header, no CSRC, then the payload.
std::vector<char> makeDatagram(const PacketSpec& spec);
RTPPacket makePacket(const PacketSpec& spec);
// The payload bytes makePacket gives for `spec`.
std::string payloadOf(const PacketSpec& spec);

}  // namespace Quorvel::Testing
