// The numbering of the RTP stream a simulated channel sends: its SSRC,
// sequence numbers one apart whatever happens between packets, and packet
// slots on the simulation's time whose timestamps follow one 8 kHz clock
// linear in that time (RFC 3550 5.1). A stream that missed a media tick
// paused (a hold, a direction stopped): its slots start again from the
// tick it comes back on, so the next timestamp tells the time that passed.
// The first audio packet after a slot that carried none (a pause, silence,
// an event) opens a talkspurt and carries the marker bit.
#pragma once

#include <cstdint>
#include <optional>

#include "simrtp/RtpWire.h"

namespace qsim::rtp {

class RtpSendClock {
public:
  // A random SSRC, first sequence number and timestamp origin.
  RtpSendClock();

  // Takes the next slot of a packet of packetMs that is due by now, the
  // media tick's time in ms: true, with the timestamp of its first sample.
  // Called on each tick the stream sends on, until it answers false.
  bool nextSlot(int64_t now, uint32_t packetMs, uint32_t& timestamp);
  // The timestamp the next slot carries, as the stream stands at now.
  uint32_t nextTimestamp(int64_t now, uint32_t packetMs);
  // The header of an audio packet of the slot just taken.
  RtpHeader audio(int payloadType, uint32_t timestamp);
  // The header of another packet (an RFC 4733 event marks its own first).
  RtpHeader packet(int payloadType, bool marker, uint32_t timestamp);

private:
  void follow(int64_t now, uint32_t packetMs);

  uint32_t m_ssrc;
  uint16_t m_sequence;
  uint32_t m_origin;
  std::optional<int64_t> m_lastTick;
  int64_t m_slotEnd = 0;       // when the next slot's last sample is in
  bool m_audioInSlot = false;  // the slot last taken carried audio
  bool m_talkspurt = false;
};

}  // namespace qsim::rtp
