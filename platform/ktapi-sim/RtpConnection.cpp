#include "RtpConnection.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "simrtp/RtpWire.h"

namespace qsim::kt::detail {
namespace {

constexpr int kDatagramsPerTick = 64;
constexpr int kEndPackets = 3;
constexpr uint32_t kSamplesPerMs = 8;
// RFC 3550 A.1: a packet this far ahead of the highest is a gap, this far
// behind it a reordered or duplicate one; between the two, a jump.
constexpr uint16_t kMaxDropout = 3000;
constexpr uint16_t kMaxMisorder = 100;

bool sameSource(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

uint8_t silence(Encoding law) { return silenceByte(law); }

}  // namespace

std::unique_ptr<RtpConnection> RtpConnection::open(const sockaddr_in& local, const RtpSettings& settings, int tos,
                                                   std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    error = std::string("cannot bind ") + text + ":" + std::to_string(ntohs(local.sin_port)) + ": " +
            std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  auto connection = std::make_unique<RtpConnection>(settings);
  connection->m_socket = fd;
  connection->setTos(tos);
  return connection;
}

RtpConnection::RtpConnection(const RtpSettings& settings)
    : m_settings(settings),
      m_jitter(size_t{settings.jitterInitialMs} * kSamplesPerMs, size_t{settings.jitterMaxMs} * kSamplesPerMs) {}

RtpConnection::~RtpConnection() {
  if (m_socket >= 0) ::close(m_socket);
}

void RtpConnection::setDirections(uint32_t directions) {
  if ((directions & KTAPI_RTP_RECEIVE) == 0) m_jitter.clear();
  if ((directions & KTAPI_RTP_TRANSMIT) == 0) {
    m_pending.clear();
    m_event.reset();
  }
  m_settings.directions = directions;
}

void RtpConnection::setToneRelay(bool on, uint32_t payloadType) {
  m_settings.toneRelay = on;
  m_settings.toneRelayPayloadType = payloadType;
}

bool RtpConnection::setTos(int tos) {
  return m_socket >= 0 && ::setsockopt(m_socket, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0;
}

int RtpConnection::tos() const {
  int tos = 0;
  socklen_t size = sizeof tos;
  if (m_socket < 0 || ::getsockopt(m_socket, IPPROTO_IP, IP_TOS, &tos, &size) != 0) return -1;
  return tos;
}

sockaddr_in RtpConnection::local() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (m_socket >= 0) ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
  return address;
}

void RtpConnection::receivePending(int64_t now, std::vector<KTAPI_RTP_TONE_RELAY_RECORD>& relayed) {
  if (m_socket < 0) return;
  uint8_t datagram[kMaxDatagram + 1];
  for (int i = 0; i < kDatagramsPerTick; ++i) {
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    // MSG_TRUNC: the datagram's real length, so that a long one is known as such.
    const ssize_t got =
        ::recvfrom(m_socket, datagram, sizeof datagram, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (got < 0) break;
    receive(datagram, static_cast<size_t>(got), from, now, relayed);
  }
}

void RtpConnection::receive(const uint8_t* data, size_t size, const sockaddr_in& from, int64_t now,
                            std::vector<KTAPI_RTP_TONE_RELAY_RECORD>& relayed) {
  if (!receiving()) {
    ++m_stats.dropped;
    return;
  }
  if (m_settings.latchSource) {
    if (m_source && !sameSource(*m_source, from)) {
      ++m_stats.dropped;
      return;
    }
  }
  if (size > kMaxDatagram) {
    ++m_stats.longLength;
    return;
  }
  rtp::RtpView packet;
  switch (rtp::parseRtp(data, size, packet)) {
    case rtp::RtpFault::Short:
      ++m_stats.shortLength;
      return;
    case rtp::RtpFault::Version:
      ++m_stats.versionErrors;
      return;
    case rtp::RtpFault::Bounds:
      ++m_stats.invalidLength;
      return;
    case rtp::RtpFault::None:
      break;
  }
  const bool event = m_settings.toneRelay && static_cast<uint32_t>(packet.payloadType) == m_settings.toneRelayPayloadType;
  if (!event && static_cast<uint32_t>(packet.payloadType) != m_settings.payloadType) {
    ++m_stats.dropped;
    return;
  }
  rtp::TelephoneEvent telephoneEvent;
  if (event && !rtp::readEvent(packet.payload, packet.payloadSize, telephoneEvent)) {
    ++m_stats.invalidLength;
    return;
  }
  if (m_settings.latchSource && !m_source) m_source = from;
  ++m_stats.rxPackets;
  m_stats.rxBytes += packet.payloadSize;
  if (event) {
    relayed.push_back(KTAPI_RTP_TONE_RELAY_RECORD{.rtpHandle = handle,
                                                  .payloadType = static_cast<uint32_t>(packet.payloadType),
                                                  .timestamp = packet.timestamp,
                                                  .event = telephoneEvent.event,
                                                  .endBit = telephoneEvent.end ? 1u : 0u,
                                                  .volume = telephoneEvent.volume,
                                                  .duration = telephoneEvent.duration,
                                                  .reserved = 0,
                                                  .userId = m_settings.userId});
    return;
  }
  takeAudio(packet.payload, packet.payloadSize, packet.sequence, packet.timestamp, packet.ssrc, now);
}

void RtpConnection::startStream(uint32_t ssrc, uint16_t sequence) {
  // Its first packet comes one after the highest.
  m_stream = Stream{.ssrc = ssrc, .highest = int64_t{sequence} - 1};
  m_lastTransit.reset();
  m_jitter.newStream();
}

void RtpConnection::takeAudio(const uint8_t* payload, size_t size, uint16_t sequence, uint32_t timestamp,
                              uint32_t ssrc, int64_t now) {
  // A new source's numbers and times have nothing to do with the old one's.
  if (!m_stream || m_stream->ssrc != ssrc) startStream(ssrc, sequence);
  Stream& stream = *m_stream;
  if (stream.jumped) {
    Packet jumped = std::move(*stream.jumped);
    stream.jumped.reset();
    if (sequence == static_cast<uint16_t>(jumped.sequence + 1)) {
      // Two in sequence after a jump: the sender restarted its numbering.
      startStream(ssrc, jumped.sequence);
      takeAudio(jumped.payload.data(), jumped.payload.size(), jumped.sequence, jumped.timestamp, ssrc, now);
      takeAudio(payload, size, sequence, timestamp, ssrc, now);
      return;
    }
    // A stray: never played.
    ++m_stats.misinsertions;
  }
  const auto ahead = static_cast<uint16_t>(sequence - static_cast<uint16_t>(stream.highest));
  if (ahead == 0) {
    ++m_stats.misinsertions;  // a duplicate of the highest
  } else if (ahead < kMaxDropout) {
    m_stats.losses += ahead - 1u;
    stream.highest += ahead;
    placeAudio(stream.highest, timestamp, payload, size, false, now);
  } else if (ahead <= 0x10000 - kMaxMisorder) {
    stream.jumped = Packet{.sequence = sequence, .timestamp = timestamp, .payload = {payload, payload + size}};
  } else {
    placeAudio(stream.highest - (0x10000 - ahead), timestamp, payload, size, true, now);
  }
  m_stats.highestSequence = static_cast<uint16_t>(stream.highest);
}

void RtpConnection::placeAudio(int64_t sequence, uint32_t timestamp, const uint8_t* payload, size_t size,
                               bool behind, int64_t now) {
  // RFC 3550's interarrival jitter, in samples.
  const int64_t transit = now * kSamplesPerMs - static_cast<int64_t>(timestamp);
  if (m_lastTransit) {
    const int64_t d = std::llabs(transit - *m_lastTransit);
    m_stats.jitter = static_cast<uint32_t>(m_stats.jitter + (d - static_cast<int64_t>(m_stats.jitter)) / 16);
  }
  m_lastTransit = transit;
  // A payload of another size than the coder's packet still plays: peers
  // send 30 ms packets where 20 ms were agreed.
  if (size != m_settings.samplesPerPacket) ++m_stats.lengthErrors;
  bool overrun = false;
  switch (m_jitter.place(sequence, timestamp, payload, size, overrun)) {
    case JitterBuffer::Placed::Taken:
      // A packet counted lost when a later one came, in time after all.
      if (behind && m_stats.losses > 0) --m_stats.losses;
      break;
    case JitterBuffer::Placed::Late:
    case JitterBuffer::Placed::Duplicate:
      ++m_stats.misinsertions;
      break;
  }
  if (overrun) ++m_stats.overruns;
}

bool RtpConnection::play(Frame& out, Encoding bus) {
  if (!receiving()) return false;
  switch (m_jitter.play(out.data(), out.size(), silence(m_settings.law))) {
    case JitterBuffer::Played::Nothing:
      return false;
    case JitterBuffer::Played::RanDry:
      // A slip: the buffer fills to its initial delay again.
      ++m_stats.underruns;
      break;
    case JitterBuffer::Played::Frame:
      break;
  }
  rtp::convertLaw(out.data(), out.size(), m_settings.law, bus);
  return true;
}

void RtpConnection::hear(const Frame& frame, Encoding bus) {
  if (!transmitting()) return;
  const size_t at = m_pending.size();
  m_pending.insert(m_pending.end(), frame.begin(), frame.end());
  rtp::convertLaw(m_pending.data() + at, frame.size(), bus, m_settings.law);
  // A connection that cannot keep up keeps its latest audio only.
  const size_t most = 4 * static_cast<size_t>(m_settings.samplesPerPacket);
  if (m_pending.size() > most) m_pending.erase(m_pending.begin(), m_pending.end() - static_cast<long>(most));
}

void RtpConnection::startEvent(uint8_t event, uint32_t payloadType) {
  m_event = Event{.code = event, .payloadType = payloadType};
}

bool RtpConnection::stopEvent() {
  if (!m_event || m_event->ending) return false;
  m_event->ending = true;
  return true;
}

void RtpConnection::sendDue(int64_t now) {
  if (!transmitting()) return;
  const uint32_t samples = m_settings.samplesPerPacket;
  const uint32_t packetMs = samples / kSamplesPerMs;
  // An event is timed by the slot its first packet goes in.
  if (m_event && m_event->first) m_event->timestamp = m_clock.nextTimestamp(now, packetMs);
  if (m_event && m_event->ending) {
    // The end packets go at once, with the duration reached (one packet's
    // worth for an event stopped before its first packet left).
    if (m_event->duration == 0) m_event->duration = samples;
    for (int i = 0; i < kEndPackets; ++i) sendEventPacket(true);
    m_event.reset();
  }
  for (uint32_t timestamp = 0; m_clock.nextSlot(now, packetMs, timestamp);) {
    const size_t used = std::min<size_t>(samples, m_pending.size());
    if (m_event) {
      // The event replaces the audio of its time.
      m_event->duration += samples;
      sendEventPacket(false);
      m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(used));
      continue;
    }
    if (m_pending.size() >= samples) {
      sendPacket(m_clock.audio(static_cast<int>(m_settings.payloadType), timestamp), m_pending.data(), samples);
      m_pending.erase(m_pending.begin(), m_pending.begin() + samples);
    }
  }
}

void RtpConnection::sendEventPacket(bool end) {
  Event& event = *m_event;
  uint8_t payload[rtp::kEventPayloadBytes];
  rtp::writeEvent(payload, {.event = event.code,
                            .end = end,
                            .volume = 10,
                            .duration = static_cast<uint16_t>(std::min<uint32_t>(event.duration, 0xFFFF))});
  sendPacket(m_clock.packet(static_cast<int>(event.payloadType), event.first, event.timestamp), payload,
             sizeof payload);
  event.first = false;
  ++m_stats.eventPackets;
}

void RtpConnection::sendPacket(const rtp::RtpHeader& header, const uint8_t* payload, size_t size) {
  uint8_t datagram[rtp::kRtpHeaderBytes + kMaxDatagram];
  const size_t length = rtp::writeRtp(datagram, header, payload, size);
  ++m_stats.txPackets;
  m_stats.txBytes += size;
  if (m_socket < 0 || m_settings.remote.sin_port == 0) return;
  ::sendto(m_socket, datagram, length, 0, reinterpret_cast<const sockaddr*>(&m_settings.remote),
           sizeof m_settings.remote);
}

}  // namespace qsim::kt::detail
