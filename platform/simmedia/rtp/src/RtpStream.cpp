/*
 * Moves G.711 audio between a UDP socket and the simulated bus, both ways under one mutex. A
 * Produce tick drains datagrams into the jitter buffer and, once enough is in, writes one frame to
 * the claimed slot. Frames heard on the bus gather in m_pending until a Consume tick cuts them
 * into packets at the pace of m_sendClock; event requests wait in a queue for that same tick. The
 * owner's callbacks are collected under the lock and run after it is released, because one that
 * called back into the stream would deadlock on it. A closed stream ignores later settings.
 */
#include "simrtp/RtpStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <ace/INET_Addr.h>
#include <spandsp.h>

#include "simmedia/Log.h"

namespace qsim::rtp {
namespace {

// G.711 takes one byte a sample, so this is also the number of bytes per millisecond.
constexpr unsigned kSamplesPerMs = 8;
constexpr size_t kMaxDatagram = 2048;
// Limits the socket reads of one tick; what is left stays in the socket's queue for the next one.
constexpr int kDatagramsPerTick = 64;
constexpr unsigned kJitterSlots = 150;
// The end of an event is repeated because UDP may lose any one packet, and a lost end would leave
// the receiver with a tone still running.
constexpr int kEndPackets = 3;

bool carriesAudio(int payloadType) { return payloadType == 0 || payloadType == 8; }
// Every type but 8 counts as mu-law, so callers check carriesAudio before they move audio.
Encoding lawOf(int payloadType) { return payloadType == 8 ? Encoding::Alaw : Encoding::Mulaw; }

void convert(uint8_t* bytes, size_t size, Encoding from, Encoding to) {
  if (from == to) return;
  for (size_t i = 0; i < size; ++i) bytes[i] = from == Encoding::Alaw ? alaw_to_ulaw(bytes[i]) : ulaw_to_alaw(bytes[i]);
}

// Fills from the last byte backwards: 320 in two bytes becomes 0x01 0x40.
void putBigEndian(uint8_t* out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

std::shared_ptr<RtpStream> RtpStream::open(Clock& clock, Bus& bus, const Endpoint& local, std::string& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(local.port);
  if (inet_pton(AF_INET, local.address.c_str(), &address.sin_addr) != 1) {
    error = "\"" + local.address + "\" is not an IPv4 address";
    return nullptr;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The text is built before ::close, which may overwrite errno.
    error = "cannot bind " + local.address + ":" + std::to_string(local.port) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<RtpStream>(new RtpStream(clock, bus, fd));
}

RtpStream::RtpStream(Clock& clock, Bus& bus, int socket) : m_clock(clock), m_bus(bus), m_socket(socket) {
  m_jitter.resetAndReserve(kJitterSlots);
  m_jitter.configureRFC2833Support(false, 0);
}

RtpStream::~RtpStream() { close(); }

// Goes in three steps: take the handler ids under the lock, remove the handlers without it, then
// tear down under it again. The ids are swapped to zero, so a second call skips the removal and
// finds nothing left to undo.
void RtpStream::close() {
  Clock::Id produce = 0, consume = 0;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::swap(produce, m_produce);
    std::swap(consume, m_consume);
  }
  // Outside the stream's lock: a tick may be running and wait for it.
  if (produce != 0) m_clock.removeTickHandler(produce);
  if (consume != 0) m_clock.removeTickHandler(consume);
  std::vector<std::pair<bool, Done>> unsent;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_claimed) m_bus.release(m_settings.slot, m_settings.busDevice);
    m_claimed = false;
    m_settings.receive = m_settings.transmit = false;
    if (m_socket >= 0) ::close(m_socket);
    // Marks the stream closed: configureLocked, sendEvent, produce and consume test for a negative
    // socket before they do any work.
    m_socket = -1;
    unsent.swap(m_eventRequests);
    m_event.reset();
  }
  // A request whose packets can no longer go is done all the same.
  for (auto& request : unsent) request.second();
}

void RtpStream::configure(const StreamSettings& settings, TimeoutAlarm alarm) {
  std::vector<std::pair<bool, Done>> unsent;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    configureLocked(settings, std::move(alarm));
    // Events need the transmit direction: their requests end with it.
    if (!m_settings.transmit) {
      unsent.swap(m_eventRequests);
      m_event.reset();
    }
  }
  for (auto& request : unsent) request.second();
}

void RtpStream::configureLocked(const StreamSettings& settings, TimeoutAlarm alarm) {
  if (m_socket < 0) return;
  if (m_produce == 0) {
    // The tick starts with the first settings: a stream never configured
    // closes without waiting for the tick. Calls into the stream's owner
    // (completions, alarms) run with no lock of the stream held.
    const auto run = [](std::vector<std::function<void()>>& calls) {
      for (auto& call : calls) call();
    };
    m_produce = m_clock.addTickHandler(Phase::Produce, [this, run](int64_t now) {
      std::vector<std::function<void()>> calls;
      produce(now, calls);
      run(calls);
    });
    m_consume = m_clock.addTickHandler(Phase::Consume, [this, run](int64_t now) {
      std::vector<std::function<void()>> calls;
      consume(now, calls);
      run(calls);
    });
  }
  // The old slot is let go with the old settings, so this must come before m_settings is replaced
  // further down.
  if (m_claimed && (!settings.receive || settings.slot != m_settings.slot)) {
    m_bus.release(m_settings.slot, m_settings.busDevice);
    m_claimed = false;
  }
  // A refused claim leaves m_claimed false: packets are still taken and counted, but produce
  // writes nothing until a later configure wins the slot.
  if (settings.receive && !m_claimed) m_claimed = m_bus.claim(settings.slot, settings.busDevice) != Claim::Refused;
  if (settings.receive && !carriesAudio(settings.rxCoder.payloadType) && !m_warned) {
    m_warned = true;
    log(LogLevel::Warn, "RTP payload type " + std::to_string(settings.rxCoder.payloadType) +
                            " is taken without audio: the simulated channel plays silence");
  }
  // Bytes of the old type would be played in the wrong law, so the buffer starts empty and the
  // jitter delay is waited for again.
  if (settings.rxCoder.payloadType != m_settings.rxCoder.payloadType) {
    m_jitter.resetAndReserve(kJitterSlots);
    m_jitter.configureRFC2833Support(false, 0);
    m_playing = false;
  }
  m_jitter.setSilenceByte(silenceByte(lawOf(settings.rxCoder.payloadType)));
  if (!settings.transmit) m_pending.clear();
  m_settings = settings;
  m_alarm = std::move(alarm);
  // The time-out counts from here, so a stream that never gets a packet raises the alarm as well.
  m_lastReceived = m_clock.now();
  m_alarmOn = false;
}

void RtpStream::sendEvent(uint8_t event, bool on, Done done) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    const bool sends = m_socket >= 0 && m_settings.transmit && m_settings.events && m_settings.txEventPayloadType >= 0;
    if (sends) {
      m_eventRequests.emplace_back(on, [done = std::move(done)] { done(); });
      if (on) m_event = Event{.code = event};
      return;
    }
  }
  done();
}

StreamCounters RtpStream::counters() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_counters;
}

uint16_t RtpStream::localPort() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (m_socket < 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

// Takes the lock for callers outside a tick. produce already holds it and calls receiveLocked
// directly, since the mutex is not recursive.
void RtpStream::receive(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> guard(m_mutex);
  receiveLocked(data, size);
}

// Heard audio is converted on arrival, so m_pending holds exactly the bytes that go into packets;
// consume takes them from its front under the same lock.
void RtpStream::frame(uint32_t, const Frame& frame) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_settings.transmit || !carriesAudio(m_settings.txCoder.payloadType)) return;
  const size_t at = m_pending.size();
  m_pending.insert(m_pending.end(), frame.begin(), frame.end());
  convert(m_pending.data() + at, frame.size(), m_bus.encoding(), lawOf(m_settings.txCoder.payloadType));
  // A stream that cannot send keeps its latest audio only.
  const size_t most = 8 * kSamplesPerMs * m_settings.txCoder.packetMs;
  if (m_pending.size() > most) m_pending.erase(m_pending.begin(), m_pending.end() - static_cast<long>(most));
}

void RtpStream::produce(int64_t now, std::vector<std::function<void()>>& calls) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_socket < 0) return;
  // Comparing with this count tells below whether a packet was accepted in this tick; dropped
  // datagrams do not hold off the time-out.
  const uint64_t before = m_counters.received;
  uint8_t datagram[kMaxDatagram];
  // The socket is read even while receive is off: receiveLocked then counts the datagrams as
  // dropped, and old audio does not pile up for the time receiving starts.
  for (int i = 0; i < kDatagramsPerTick; ++i) {
    const ssize_t got = ::recv(m_socket, datagram, sizeof datagram, 0);
    if (got <= 0) break;
    receiveLocked(datagram, static_cast<size_t>(got));
  }
  if (!m_settings.receive) return;
  if (m_counters.received != before) m_lastReceived = now;
  if (m_settings.rtpTimeoutMs > 0 && m_alarm) {
    // With a time-out of 100 ms and the last packet taken at 1000, a tick at 1080 is still in time
    // and one at 1100 counts as lost. The alarm is queued on a change of state only, not at each
    // tick.
    const bool lost = now - m_lastReceived >= m_settings.rtpTimeoutMs;
    if (lost != m_alarmOn) {
      m_alarmOn = lost;
      calls.push_back([alarm = m_alarm, lost] { alarm(lost); });
    }
  }
  if (!carriesAudio(m_settings.rxCoder.payloadType)) return;
  // 40 ms at 8 samples each is 320. Once set, m_playing holds through gaps until the buffer is
  // reset, so the delay is waited for only at a start.
  if (!m_playing && m_jitter.availableData() >= kJitterMs * kSamplesPerMs) m_playing = true;
  if (!m_playing || !m_claimed) return;
  Frame out;
  m_jitter.playData(reinterpret_cast<char*>(out.data()), static_cast<unsigned>(out.size()), true);
  convert(out.data(), out.size(), lawOf(m_settings.rxCoder.payloadType), m_bus.encoding());
  m_bus.write(m_settings.slot, m_settings.busDevice, out);
}

// The caller holds m_mutex, which also guards m_packet, shared with sendPacket. The tests run left
// to right, so initFrom is not given a length out of range.
void RtpStream::receiveLocked(const uint8_t* data, size_t size) {
  if (!m_settings.receive || size < Quorvel::RTPPacket::RTP_HEADER_SIZE || size > Quorvel::RTPPacket::MAX_PAYLOAD_CAPACITY ||
      !m_packet.initFrom(reinterpret_cast<const char*>(data), static_cast<unsigned>(size)) || !m_packet.isValid()) {
    ++m_counters.dropped;
    return;
  }
  const int payloadType = m_packet.getPayloadType();
  const bool event = m_settings.events && payloadType == m_settings.rxEventPayloadType;
  if (!event && payloadType != m_settings.rxCoder.payloadType) {
    ++m_counters.dropped;
    return;
  }
  ++m_counters.received;
  // Event packets and those of a coder without audio end here: they are counted, which holds off
  // the time-out alarm, but do not enter the jitter buffer.
  if (event || !carriesAudio(payloadType)) return;
  Quorvel::RTPJitterBuffer::InsertionInfo info;
  m_jitter.computeInsertionInfo(m_packet, info);
  if (info.getNumPacketToFlush() > 0) {
    // Too far ahead of what plays: start again from this packet.
    m_jitter.resetAndReserve(kJitterSlots);
    m_jitter.configureRFC2833Support(false, 0);
    m_playing = false;
    // The first result described the buffer as it was before the reset, so it has to be computed
    // again.
    m_jitter.computeInsertionInfo(m_packet, info);
  }
  // A packet the buffer will not take is left out, although it already counts as received.
  if (info.canInsert()) m_jitter.insertPacket(m_packet, info);
}

void RtpStream::consume(int64_t now, std::vector<std::function<void()>>& calls) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_socket < 0 || !m_settings.transmit) return;
  const unsigned packetMs = m_settings.txCoder.packetMs == 0 ? 20 : m_settings.txCoder.packetMs;
  const uint32_t samples = kSamplesPerMs * packetMs;
  // Event requests in order: a start sends its first packet at once, an end its three end packets.
  for (auto& [on, done] : m_eventRequests) {
    if (on && m_event && m_event->first) {
      // Asking for the timestamp does not use up the slot. The event keeps this value in all its
      // packets while its duration grows.
      m_event->timestamp = m_sendClock.nextTimestamp(now, packetMs);
      sendEventPacket(false);
    } else if (!on && m_event) {
      for (int i = 0; i < kEndPackets; ++i) sendEventPacket(true);
      m_event.reset();
    }
    // Handed on whether or not packets went out, so no requester is left waiting.
    calls.push_back(std::move(done));
  }
  m_eventRequests.clear();
  // Runs several times in a tick or not at all: with 20 ms ticks, 10 ms packets give two slots a
  // tick, and 60 ms packets one slot every third tick.
  for (uint32_t timestamp = 0; m_sendClock.nextSlot(now, packetMs, timestamp);) {
    const size_t bytes = samples;
    if (m_event) {
      // The event replaces the audio of its time.
      sendEventPacket(false);
      m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(std::min(bytes, m_pending.size())));
    } else if (m_pending.size() >= bytes) {
      sendPacket(m_sendClock.audio(m_settings.txCoder.payloadType, timestamp), m_pending.data(), bytes);
      m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(bytes));
      ++m_counters.sent;
    }
  }
}

// Needs m_event to be set. Each packet before the end adds one packet length to the duration, 160
// at 20 ms; end packets repeat the last value.
void RtpStream::sendEventPacket(bool end) {
  Event& event = *m_event;
  if (!end) event.duration += kSamplesPerMs * (m_settings.txCoder.packetMs == 0 ? 20 : m_settings.txCoder.packetMs);
  uint8_t payload[4];
  payload[0] = event.code;
  payload[1] = end ? 0x80 : 0x00;
  // The field has 16 bits: past 65535, about 8.2 seconds, the value stays at the limit instead of
  // wrapping to a short duration.
  putBigEndian(payload + 2, std::min<uint32_t>(event.duration, 0xFFFF), 2);
  sendPacket(m_sendClock.packet(m_settings.txEventPayloadType, event.first, event.timestamp), payload, sizeof payload);
  event.first = false;
  ++m_counters.eventPackets;
}

// Overwrites m_packet, which also serves received packets, so it may run only under the stream's
// lock.
void RtpStream::sendPacket(const RtpHeader& header, const uint8_t* payload, size_t size) {
  uint8_t datagram[kRtpHeaderBytes + kMaxDatagram];
  const size_t length = writeRtp(datagram, header, payload, size);
  const ACE_INET_Addr remote(m_settings.remote.port, m_settings.remote.address.c_str(), AF_INET);
  if (m_packet.initFrom(reinterpret_cast<const char*>(datagram), static_cast<unsigned>(length)))
    m_packet.sendTo(m_socket, remote);
}

}  // namespace qsim::rtp
