/*
 * Builds RTP datagrams for the tests byte by byte: makeDatagram writes the header and appends the
 * bytes of payloadOf, and makePacket parses that same buffer, so datagram, packet and expected
 * payload agree for one spec.
 */
#include "RtpTestSupport.h"

#include <arpa/inet.h>

#include <cstring>

namespace Quorvel::Testing {

std::vector<char> makeDatagram(const PacketSpec& spec) {
  std::vector<char> datagram(RTPPacket::RTP_HEADER_SIZE, 0);
  datagram[0] = static_cast<char>(0x80);
  // The mask keeps the marker bit clear, so a payloadType of 200 goes out as 72.
  datagram[1] = static_cast<char>(spec.payloadType & 0x7F);
  const std::uint16_t seq = htons(spec.seq);
  const std::uint32_t timestamp = htonl(spec.timestamp);
  const std::uint32_t ssrc = htonl(spec.ssrc);
  std::memcpy(&datagram[2], &seq, 2);
  std::memcpy(&datagram[4], &timestamp, 4);
  std::memcpy(&datagram[8], &ssrc, 4);
  const std::string payload = payloadOf(spec);
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  return datagram;
}

RTPPacket makePacket(const PacketSpec& spec) {
  const std::vector<char> datagram = makeDatagram(spec);
  RTPPacket packet;
  packet.initFrom(datagram.data(), static_cast<unsigned>(datagram.size()));
  return packet;
}

std::string payloadOf(const PacketSpec& spec) {
  std::string payload(spec.payloadSize, '\0');
  // The sum wraps at 256: with fill 0x10, byte 240 is 0 again.
  for (unsigned i = 0; i < spec.payloadSize; ++i) payload[i] = static_cast<char>(spec.fill + i);
  return payload;
}

}  // namespace Quorvel::Testing
