#include "RtpReceive.h"

#include <algorithm>
#include <cstdlib>

#include "RtpConnection.h"
#include "simrtp/RtpWire.h"

namespace qsim::kt::detail {
namespace {

constexpr int64_t kTimestampsPerMs = 8;
constexpr size_t kDropChunk = 1024;
// The buffer's first packet lies this far into its timestamps: those of
// the packets before it stay below it, whose order the buffer reads as
// plain numbers away from their wrap.
constexpr int64_t kOrigin = int64_t{1} << 30;

}  // namespace

RtpReceive::RtpReceive(size_t initialSamples, size_t maxSamples, uint32_t samplesPerPacket)
    : m_initial(initialSamples),
      m_max(maxSamples),
      m_samplesPerPacket(samplesPerPacket),
      // Room for the maximum delay in the coder's packets, twice over; a
      // stream of smaller packets makes room by dropping its oldest.
      m_slots(static_cast<unsigned>(std::clamp<size_t>(2 * maxSamples / std::max<uint32_t>(samplesPerPacket, 1) + 2,
                                                       16, 512))) {
  resetBuffer();
}

void RtpReceive::resetBuffer() {
  m_buffer.resetAndReserve(m_slots);
  m_buffer.configureRFC2833Support(false, 0);
  m_started = false;
}

void RtpReceive::clear() {
  resetBuffer();
  m_playing = false;
  m_highest.reset();
}

void RtpReceive::startStream(uint32_t ssrc) {
  m_stream.emplace(ssrc);
  m_highest.reset();
  m_lastTransit.reset();
}

void RtpReceive::take(const uint8_t* payload, size_t size, uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                      int64_t now, RtpStats& stats) {
  // A new source's numbers and times have nothing to do with the old one's.
  if (!m_stream || m_stream->ssrc != ssrc) startStream(ssrc);
  Stream& stream = *m_stream;
  Quorvel::RTPSource& source = stream.source;
  const Quorvel::RTPSource::State before = source.getState();
  const bool first = before == Quorvel::RTPSource::PROBATION;
  const uint32_t highestBefore = source.getExtendedMax();
  const bool counted = source.updateSeq(sequence);
  if (before == Quorvel::RTPSource::BAD_SEQ && source.getState() == Quorvel::RTPSource::OK_SEQ) {
    // The packet after a jump followed it: the sender restarted its
    // numbering, from the jumped packet on.
    const std::optional<Jumped> jumped = std::move(stream.jumped);
    startStream(ssrc);
    if (jumped) take(jumped->payload.data(), jumped->payload.size(), jumped->sequence, jumped->timestamp, ssrc, now, stats);
    take(payload, size, sequence, timestamp, ssrc, now, stats);
    return;
  }
  // The packet held after a jump was a stray: never played.
  if (stream.jumped) ++stats.misinsertions;
  stream.jumped.reset();
  if (!counted) {
    stream.jumped = Jumped{.sequence = sequence, .timestamp = timestamp, .payload = {payload, payload + size}};
    return;
  }
  const uint32_t highest = source.getExtendedMax();
  stats.highestSequence = static_cast<uint16_t>(highest);
  if (first) {
    // The stream goes on right after the time line's highest packet.
    stream.toLine = m_nextSequence - highest;
    place(m_nextSequence, timestamp, payload, size, false, now, stats);
    return;
  }
  const int64_t ahead = int64_t{highest} - highestBefore;
  if (ahead > 0) {
    stats.losses += static_cast<uint32_t>(ahead - 1);
    place(highest + stream.toLine, timestamp, payload, size, false, now, stats);
  } else if (sequence == static_cast<uint16_t>(highest)) {
    ++stats.misinsertions;  // a duplicate of the highest
  } else {
    const int64_t behind = static_cast<uint16_t>(static_cast<uint16_t>(highest) - sequence);
    place(highest - behind + stream.toLine, timestamp, payload, size, true, now, stats);
  }
}

void RtpReceive::place(int64_t sequence, uint32_t timestamp, const uint8_t* payload, size_t size, bool behind,
                       int64_t now, RtpStats& stats) {
  // RFC 3550's interarrival jitter, in samples.
  const int64_t transit = now * kTimestampsPerMs - static_cast<int64_t>(timestamp);
  if (m_lastTransit) {
    const int64_t d = std::llabs(transit - *m_lastTransit);
    stats.jitter = static_cast<uint32_t>(stats.jitter + (d - static_cast<int64_t>(stats.jitter)) / 16);
  }
  m_lastTransit = transit;
  // A payload of another size than the coder's packet still plays: peers
  // send 30 ms packets where 20 ms were agreed.
  if (size != m_samplesPerPacket) ++stats.lengthErrors;
  int64_t position = positionOf(sequence, timestamp, size);
  // After the buffer ran dry the stream goes on from where it plays (the
  // time of its silence has passed), in a buffer started afresh: its
  // sequence numbers order across their wrap only within 20 of it.
  if (m_started && !m_playing && m_buffer.isEmpty() && position > head()) {
    position = head();
    resetBuffer();
  }
  bool overrun = false;
  switch (store(sequence, position, payload, size, overrun)) {
    case Placed::Taken:
      // A packet counted lost when a later one came, in time after all.
      if (behind && stats.losses > 0) --stats.losses;
      m_end = std::max(m_end, position + static_cast<int64_t>(size));
      if (!m_highest || sequence > m_highest->sequence) {
        m_highest = Placement{sequence, timestamp, position, size};
        m_nextSequence = sequence + 1;
      }
      break;
    case Placed::Late:
    case Placed::Duplicate:
      ++stats.misinsertions;
      break;
  }
  if (overrun) ++stats.overruns;
}

int64_t RtpReceive::positionOf(int64_t sequence, uint32_t timestamp, size_t size) const {
  if (!m_highest) return m_started ? std::max(m_end, head()) : m_end;
  const Placement& highest = *m_highest;
  const int64_t steps = sequence - highest.sequence;
  const int64_t elapsed = static_cast<int32_t>(timestamp - highest.timestamp);
  const auto most = static_cast<int64_t>(m_max);
  // A timestamp that would overlap the highest packet, or lies past the
  // delay, says nothing: the packets then lie end to end.
  if (steps > 0) {
    const auto highestSize = static_cast<int64_t>(highest.size);
    if (elapsed >= highestSize && elapsed <= most) return highest.position + elapsed;
    return highest.position + highestSize * steps;
  }
  const auto packetSize = static_cast<int64_t>(size);
  if (-elapsed >= packetSize && -elapsed <= most) return highest.position + elapsed;
  return highest.position + packetSize * steps;
}

int64_t RtpReceive::held() const { return m_started ? std::max<int64_t>(m_end - head(), 0) : 0; }

int64_t RtpReceive::head() const {
  return m_origin + int64_t{static_cast<uint32_t>(m_buffer.getPlayTimestamp())};
}

RtpReceive::Placed RtpReceive::store(int64_t sequence, int64_t position, const uint8_t* payload, size_t size,
                                     bool& overrun) {
  // Nothing to play: it only moves the stream on.
  if (size == 0) return Placed::Taken;
  if (!m_started) m_origin = position - kOrigin;
  load(sequence, position, payload, size);
  Quorvel::RTPJitterBuffer::InsertionInfo info;
  m_buffer.computeInsertionInfo(m_packet, info);
  switch (info.getInsertionType()) {
    case Quorvel::RTPJitterBuffer::PAST_INSERTION:
      // Until the audio starts, a packet the stream's first one overtook
      // still takes its place.
      return m_buffer.insertBeforeFirst(m_packet) ? Placed::Taken : Placed::Late;
    case Quorvel::RTPJitterBuffer::MIDDLE_INSERTION:
      if (m_buffer.holdsPacketAt(info)) return Placed::Duplicate;
      break;
    case Quorvel::RTPJitterBuffer::FUTURE_INSERTION: {
      // More than the maximum delay: the oldest audio goes; where all of it
      // goes, the buffer starts afresh from this packet.
      const int64_t over =
          m_started ? std::max(m_end, position + static_cast<int64_t>(size)) - head() - static_cast<int64_t>(m_max) : 0;
      if (over > 0) {
        overrun = true;
        if (over < held()) {
          drop(over);
        } else {
          resetBuffer();
          m_origin = position - kOrigin;
          load(sequence, position, payload, size);
        }
        m_buffer.computeInsertionInfo(m_packet, info);
      }
      // No slot that far ahead: older packets go too, all of them where
      // the gap passes the whole buffer.
      while (!info.canInsert() && !m_buffer.isEmpty()) {
        const int64_t bytes = std::min(int64_t{info.getNumPacketToFlush()} * static_cast<int64_t>(size), held());
        if (bytes <= 0) break;
        drop(bytes);
        overrun = true;
        m_buffer.computeInsertionInfo(m_packet, info);
      }
      if (!info.canInsert()) {
        resetBuffer();
        m_buffer.computeInsertionInfo(m_packet, info);
      }
      break;
    }
  }
  if (!m_buffer.insertPacket(m_packet, info)) return Placed::Late;
  m_started = true;
  return Placed::Taken;
}

void RtpReceive::load(int64_t sequence, int64_t position, const uint8_t* payload, size_t size) {
  uint8_t datagram[rtp::kRtpHeaderBytes + kMaxDatagram];
  const size_t length = rtp::writeRtp(datagram,
                                      {.sequence = static_cast<uint16_t>(sequence),
                                       .timestamp = static_cast<uint32_t>(position - m_origin)},
                                      payload, std::min(size, kMaxDatagram));
  m_packet.initFrom(reinterpret_cast<const char*>(datagram), static_cast<unsigned>(length));
}

void RtpReceive::drop(int64_t bytes) {
  char scratch[kDropChunk];
  for (; bytes > 0; bytes -= static_cast<int64_t>(kDropChunk))
    m_buffer.playData(scratch, static_cast<unsigned>(std::min<int64_t>(bytes, kDropChunk)), true);
}

bool RtpReceive::play(uint8_t* out, size_t size, uint8_t silence, RtpStats& stats) {
  const int64_t available = held();
  if (!m_playing) {
    if (available == 0 || available < static_cast<int64_t>(m_initial)) return false;
    m_playing = true;
  }
  m_buffer.setSilenceByte(silence);
  m_buffer.playData(reinterpret_cast<char*>(out), static_cast<unsigned>(size), true);
  if (available < static_cast<int64_t>(size)) {
    // A slip: the buffer fills to its initial delay again.
    ++stats.underruns;
    m_playing = false;
  }
  return true;
}

}  // namespace qsim::kt::detail
