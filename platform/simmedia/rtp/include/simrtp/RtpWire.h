// RTP on the wire for the simulated boards' media planes: reading a
// datagram's header within its bounds, writing a packet, RFC 4733 event
// payloads and G.711 law conversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simmedia/Bus.h"

namespace qsim::rtp {

constexpr size_t kRtpHeaderBytes = 12;
constexpr size_t kEventPayloadBytes = 4;

enum class RtpFault { None, Short, Version, Bounds };

// A received packet's header and where its payload lies in the datagram.
struct RtpView {
  int payloadType = 0;
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  const uint8_t* payload = nullptr;
  size_t payloadSize = 0;
};

// Reads the datagram without reading past size: Short below a header,
// Version for another version than 2, Bounds when the CSRCs, the header
// extension or the padding go past the end.
RtpFault parseRtp(const uint8_t* data, size_t size, RtpView& out);

struct RtpHeader {
  int payloadType = 0;
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
};

// Writes header and payload to out (room for kRtpHeaderBytes + size); the length.
size_t writeRtp(uint8_t* out, const RtpHeader& header, const uint8_t* payload, size_t size);

// One RFC 4733 event block.
struct TelephoneEvent {
  uint8_t event = 0;
  bool end = false;
  uint8_t volume = 0;       // 0 to 63
  uint16_t duration = 0;    // in timestamp units
};
void writeEvent(uint8_t* out, const TelephoneEvent& event);
// False when fewer than kEventPayloadBytes are given.
bool readEvent(const uint8_t* data, size_t size, TelephoneEvent& out);

// Converts G.711 bytes in place between the laws.
void convertLaw(uint8_t* bytes, size_t size, Encoding from, Encoding to);

}  // namespace qsim::rtp
