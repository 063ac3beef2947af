/*
 * Carries audio and telephone events between a UDP socket and the board's bus. Inbound,
 * receivePending drains the socket into receive, which filters each datagram and either passes its
 * audio to m_receive, where play fetches it, or makes a relay record of an event. Outbound, hear
 * queues audio in m_pending, and sendDue cuts it into packets at the slots m_clock gives, or sends
 * the packets of m_event in its place. Both paths follow m_settings and count in m_stats.
 */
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

// Bounds the work of one receivePending call; what is left stays in the socket for the next. The
// end of an event is sent several times because UDP may lose a packet.
constexpr int kDatagramsPerTick = 64;
constexpr int kEndPackets = 3;
constexpr uint32_t kSamplesPerMs = 8;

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
    // The text is built before the close, which could overwrite errno.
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

// The buffer counts in samples: delays of 40 and 200 ms become 320 and 1600. Widening to size_t
// first keeps the product from wrapping at 32 bits.
RtpConnection::RtpConnection(const RtpSettings& settings)
    : m_settings(settings),
      m_receive(size_t{settings.jitterInitialMs} * kSamplesPerMs, size_t{settings.jitterMaxMs} * kSamplesPerMs,
                settings.samplesPerPacket) {}

RtpConnection::~RtpConnection() {
  if (m_socket >= 0) ::close(m_socket);
}

// Clears what a stopped direction still holds, so that old audio or an old event does not come out
// when it is turned on again. The statistics stay.
void RtpConnection::setDirections(uint32_t directions) {
  if ((directions & KTAPI_RTP_RECEIVE) == 0) m_receive.clear();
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

// Asks the socket rather than the settings, so a bind to port 0 shows the port the kernel chose.
// Without a socket the address is all zero.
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
    // An empty non-blocking socket ends the loop here, as does a real error. An empty datagram
    // gives 0 and is passed on.
    if (got < 0) break;
    receive(datagram, static_cast<size_t>(got), from, now, relayed);
  }
}

// Each refused packet lands in one counter and goes no further. The size test must precede any
// reading of data: receivePending passes the real length, which can exceed the bytes its buffer
// holds.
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
  // The relay's type is tested first, so where it equals the audio type the packet counts as an
  // event. With the relay off, that type is dropped unless it is the audio type.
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
  // The source is latched after the packet has passed the checks above, so a malformed or foreign
  // packet cannot claim the connection.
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
  m_receive.take(packet.payload, packet.payloadSize, packet.sequence, packet.timestamp, packet.ssrc, now, m_stats);
}

// Silence is asked for in the payload's law because the whole frame, fill included, is converted
// to the bus's law afterwards.
bool RtpConnection::play(Frame& out, Encoding bus) {
  if (!receiving() || !m_receive.play(out.data(), out.size(), silence(m_settings.law), m_stats)) return false;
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
  // At 160 samples a packet, 640 bytes or 80 ms may wait; the oldest beyond that go.
  if (m_pending.size() > most) m_pending.erase(m_pending.begin(), m_pending.end() - static_cast<long>(most));
}

// A start over a running event replaces it whole: the duration is 0 again, and first makes sendDue
// take a new timestamp.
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
  // Handled ahead of the slots, so audio can resume in this same tick.
  if (m_event && m_event->ending) {
    // The end packets go at once, with the duration reached (one packet's
    // worth for an event stopped before its first packet left).
    if (m_event->duration == 0) m_event->duration = samples;
    for (int i = 0; i < kEndPackets; ++i) sendEventPacket(true);
    m_event.reset();
  }
  // The timestamp of an event stays fixed while its duration grows: at 160 samples a packet it
  // reads 160, 320, 480. Audio heard meanwhile is discarded, or it would play late after the
  // event.
  for (uint32_t timestamp = 0; m_clock.nextSlot(now, packetMs, timestamp);) {
    const size_t used = std::min<size_t>(samples, m_pending.size());
    if (m_event) {
      // The event replaces the audio of its time.
      m_event->duration += samples;
      sendEventPacket(false);
      m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(used));
      continue;
    }
    // With less than a full packet pending, the slot passes unsent and the samples wait for a
    // later one.
    if (m_pending.size() >= samples) {
      sendPacket(m_clock.audio(static_cast<int>(m_settings.payloadType), timestamp), m_pending.data(), samples);
      m_pending.erase(m_pending.begin(), m_pending.begin() + samples);
    }
  }
}

void RtpConnection::sendEventPacket(bool end) {
  Event& event = *m_event;
  uint8_t payload[rtp::kEventPayloadBytes];
  // The duration field has 16 bits; past 65535 samples, about 8.2 seconds, it holds there instead
  // of wrapping.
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
  // Counted even when no socket or remote port exists and nothing leaves.
  ++m_stats.txPackets;
  m_stats.txBytes += size;
  if (m_socket < 0 || m_settings.remote.sin_port == 0) return;
  ::sendto(m_socket, datagram, length, 0, reinterpret_cast<const sockaddr*>(&m_settings.remote),
           sizeof m_settings.remote);
}

}  // namespace qsim::kt::detail
