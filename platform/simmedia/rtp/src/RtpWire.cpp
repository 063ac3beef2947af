/*
 * Reads and writes RTP packets, telephone-event payloads and G.711 bytes in plain byte arrays,
 * keeping no state between calls. Multi-byte fields are put together byte by byte in network
 * order, so neither alignment nor the host's byte order matters. parseRtp checks each length
 * before it relies on it and fills its result only when the whole datagram fits.
 */
#include "simrtp/RtpWire.h"

#include <cstring>

#include <spandsp.h>

namespace qsim::rtp {
namespace {

uint32_t readBigEndian(const uint8_t* in, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

void writeBigEndian(uint8_t* out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

RtpFault parseRtp(const uint8_t* data, size_t size, RtpView& out) {
  if (size < kRtpHeaderBytes) return RtpFault::Short;
  if ((data[0] >> 6) != 2) return RtpFault::Version;
  // The low four bits count CSRCs of 4 bytes each: 0x82 gives 12 + 8 = 20.
  size_t header = kRtpHeaderBytes + 4u * (data[0] & 0x0Fu);
  if (header > size) return RtpFault::Bounds;
  if ((data[0] & 0x10u) != 0) {
    if (header + 4 > size) return RtpFault::Bounds;
    // The extension's length counts 32-bit words after its own 4-byte head, so a length of 1 adds
    // 8 bytes.
    header += 4 + 4u * readBigEndian(data + header + 2, 2);
    if (header > size) return RtpFault::Bounds;
  }
  size_t end = size;
  if ((data[0] & 0x20u) != 0) {
    const size_t padding = data[size - 1];
    // The count includes the byte that holds it, so 0 is invalid; padding may fill the whole
    // payload and leave it empty.
    if (padding == 0 || padding > size - header) return RtpFault::Bounds;
    end -= padding;
  }
  out.payloadType = data[1] & 0x7F;
  out.marker = (data[1] & 0x80u) != 0;
  out.sequence = static_cast<uint16_t>(readBigEndian(data + 2, 2));
  out.timestamp = readBigEndian(data + 4, 4);
  out.ssrc = readBigEndian(data + 8, 4);
  // Points into the caller's datagram, so the view is valid only as long as those bytes.
  out.payload = data + header;
  out.payloadSize = end - header;
  return RtpFault::None;
}

size_t writeRtp(uint8_t* out, const RtpHeader& header, const uint8_t* payload, size_t size) {
  // Version 2 with no padding, extension or CSRCs, which keeps the header at 12 bytes.
  out[0] = 0x80;
  out[1] = static_cast<uint8_t>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F));
  writeBigEndian(out + 2, header.sequence, 2);
  writeBigEndian(out + 4, header.timestamp, 4);
  writeBigEndian(out + 8, header.ssrc, 4);
  if (size > 0) std::memcpy(out + kRtpHeaderBytes, payload, size);
  return kRtpHeaderBytes + size;
}

void writeEvent(uint8_t* out, const TelephoneEvent& event) {
  out[0] = event.event;
  out[1] = static_cast<uint8_t>((event.end ? 0x80 : 0) | (event.volume & 0x3F));
  writeBigEndian(out + 2, event.duration, 2);
}

bool readEvent(const uint8_t* data, size_t size, TelephoneEvent& out) {
  if (size < kEventPayloadBytes) return false;
  out.event = data[0];
  out.end = (data[1] & 0x80u) != 0;
  out.volume = data[1] & 0x3F;
  out.duration = static_cast<uint16_t>(readBigEndian(data + 2, 2));
  return true;
}

void convertLaw(uint8_t* bytes, size_t size, Encoding from, Encoding to) {
  if (from == to) return;
  for (size_t i = 0; i < size; ++i) bytes[i] = from == Encoding::Alaw ? alaw_to_ulaw(bytes[i]) : ulaw_to_alaw(bytes[i]);
}

}  // namespace qsim::rtp
