/*
 * Numbers and times the outgoing packets of one RTP stream. Audio and event packets share one SSRC
 * and one running sequence number, while timestamps follow the media clock at 8 units a
 * millisecond from a random origin. A slot left without audio, or a gap in the ticks, makes the
 * next audio packet carry the marker.
 */
#include "simrtp/RtpSendClock.h"

#include <random>

#include "simmedia/Clock.h"

namespace qsim::rtp {
namespace {

// The 8 kHz clock of the G.711 payloads the simulated channels send.
constexpr uint32_t kTimestampsPerMs = 8;

}  // namespace

RtpSendClock::RtpSendClock() {
  std::random_device random;
  m_ssrc = random();
  m_sequence = static_cast<uint16_t>(random());
  m_origin = random();
}

void RtpSendClock::follow(int64_t now, uint32_t packetMs) {
  if (!m_lastTick || now - *m_lastTick > kTickMs) {
    // The first slot holds this tick's frame and ends a packet after it began.
    m_slotEnd = now - kTickMs + packetMs;
    m_talkspurt = false;
  }
  m_lastTick = now;
}

// Called until it returns false. With 20 ms ticks and 30 ms packets, a first call at 1000 puts the
// slot end at 1010 and returns false; the call at 1020 yields the slot that began at 980.
bool RtpSendClock::nextSlot(int64_t now, uint32_t packetMs, uint32_t& timestamp) {
  follow(now, packetMs);
  if (m_slotEnd > now) return false;
  if (!m_audioInSlot) m_talkspurt = false;
  m_audioInSlot = false;
  timestamp = m_origin + static_cast<uint32_t>((m_slotEnd - packetMs) * kTimestampsPerMs);
  m_slotEnd += packetMs;
  return true;
}

uint32_t RtpSendClock::nextTimestamp(int64_t now, uint32_t packetMs) {
  follow(now, packetMs);
  return m_origin + static_cast<uint32_t>((m_slotEnd - packetMs) * kTimestampsPerMs);
}

RtpHeader RtpSendClock::audio(int payloadType, uint32_t timestamp) {
  const bool opens = !m_talkspurt;
  m_talkspurt = true;
  m_audioInSlot = true;
  return packet(payloadType, opens, timestamp);
}

RtpHeader RtpSendClock::packet(int payloadType, bool marker, uint32_t timestamp) {
  return {.payloadType = payloadType, .marker = marker, .sequence = m_sequence++, .timestamp = timestamp,
          .ssrc = m_ssrc};
}

}  // namespace qsim::rtp
