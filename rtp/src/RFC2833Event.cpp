/*
 * Reads a telephone event out of an RTP packet and prints it for the log. The constructor settles
 * validity once; the getters for event, duration and timestamp assert it, while getPayload and the
 * stream operators do not, so an invalid event can still be printed, as zeros.
 */
#include "RFC2833Event.h"

#include <cstring>

#include <quorvel/Assertion>
#include <quorvel/HexValue>

#include "RTPPacket.h"

namespace Quorvel {

RFC2833Event::RFC2833Event(const RTPPacket& in_packet) {
  const bool enoughPayload = in_packet.getPayloadSize() >= sizeof(m_event.m_cPayload);
  Assertion(enoughPayload, "in_packet.getPayloadSize() >= sizeof(m_event.m_cPayload)", QUORVEL_FILE, __LINE__);
  if (!enoughPayload) return;
  std::memcpy(m_event.m_cPayload, in_packet.getPayload(), sizeof(m_event.m_cPayload));
  m_uiTimestamp = in_packet.getTimestamp();
  m_bValid = true;
}

// Takes the line from the getter, so that a failed assertion points there and not here.
void RFC2833Event::checkValid(int line) const { Assertion(m_bValid, "m_bValid", QUORVEL_FILE, line); }

unsigned RFC2833Event::getEvent() const {
  checkValid(__LINE__);
  return m_event.getEvent();
}

unsigned RFC2833Event::getDuration() const {
  checkValid(__LINE__);
  return m_event.getDuration();
}

std::uint32_t RFC2833Event::getTimestamp() const {
  checkValid(__LINE__);
  return m_uiTimestamp;
}

std::ostream& operator<<(std::ostream& os, const RFC2833Payload& payload) {
  // Each hex is undone by a dec, which keeps later numbers on the stream decimal. The bytes 05 8a
  // 03 20 give event 5, end 1, volume 0xa and duration 0x320, or 800.
  os << "event=0x" << std::hex << payload.getEvent() << std::dec << ",end=" << payload.getEndBit()
     << ",rfu=" << payload.getReservedBit() << ",volume=0x" << std::hex << payload.getVolume()
     << ",duration=0x" << payload.getDuration() << std::dec;
  return os;
}

std::ostream& operator<<(std::ostream& os, const RFC2833Event& event) {
  return os << event.getPayload() << ",timestamp=" << HexValue(static_cast<unsigned int>(event.m_uiTimestamp));
}

}  // namespace Quorvel
