// RFC 2833 telephone events: the four-byte payload as carried in RTP, and an
// event read from a received packet.
#pragma once

#include <cstdint>
#include <ostream>

namespace Quorvel {

class RTPPacket;

struct RFC2833Payload {
  unsigned char m_cPayload[4];  // network byte order

  unsigned getEvent() const { return m_cPayload[0]; }
  unsigned getEndBit() const { return m_cPayload[1] >> 7; }
  unsigned getReservedBit() const { return (m_cPayload[1] >> 6) & 1; }
  unsigned getVolume() const { return m_cPayload[1] & 0x3F; }
  unsigned getDuration() const { return (static_cast<unsigned>(m_cPayload[2]) << 8) | m_cPayload[3]; }
};

class RFC2833Event {
public:
  RFC2833Event() = default;  // not valid
  // Not valid when the packet holds fewer than four payload bytes.
  explicit RFC2833Event(const RTPPacket& in_packet);

  bool isValid() const { return m_bValid; }
  unsigned getEvent() const;
  unsigned getDuration() const;
  std::uint32_t getTimestamp() const;
  const RFC2833Payload& getPayload() const { return m_event; }

  friend std::ostream& operator<<(std::ostream& os, const RFC2833Event& event);

private:
  void checkValid(int line) const;

  RFC2833Payload m_event{};
  std::uint32_t m_uiTimestamp = 0;
  bool m_bValid = false;
};

// "event=0x5,end=1,rfu=0,volume=0xa,duration=0x320".
std::ostream& operator<<(std::ostream& os, const RFC2833Payload& payload);
// The payload, then ",timestamp=0x" and eight hexadecimal digits.
std::ostream& operator<<(std::ostream& os, const RFC2833Event& event);

}  // namespace Quorvel
