/*
 * Puts received packets in order and hands out a steady stream of samples. The queue holds one
 * entry for each stream position from m_head on, with -1 marking a gap. place works out a packet's
 * position from the highest packet so far and stores its bytes; play waits for m_initial samples,
 * then takes them from the front and fills gaps with silence. Running dry makes play wait for that
 * amount again.
 */
#include "JitterBuffer.h"

#include <algorithm>

namespace qsim::kt::detail {

// With 160-byte packets and the highest at position 0, a packet two steps on lands at 320, either
// from an elapsed time of 320 within the limit or, if the timestamp is unusable, from 2 * 160.
int64_t JitterBuffer::positionOf(int64_t sequence, uint32_t timestamp, size_t size) const {
  if (!m_highest) return end();
  const Placement& highest = *m_highest;
  const int64_t steps = sequence - highest.sequence;
  // The unsigned difference read as signed survives timestamp wrap: from 0xFFFFFFF0 to 0x10 is 32.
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

JitterBuffer::Placed JitterBuffer::place(int64_t sequence, uint32_t timestamp, const uint8_t* payload, size_t size,
                                         bool& overrun) {
  overrun = false;
  if (m_highest && sequence == m_highest->sequence) return Placed::Duplicate;
  int64_t position = positionOf(sequence, timestamp, size);
  // After the buffer ran dry the stream goes on from the head: the time of
  // its silence has passed.
  if (!m_playing && m_samples.empty() && position > m_head) position = m_head;
  const auto packetEnd = position + static_cast<int64_t>(size);
  // The head can move back only until the first playout or discard, and only while everything
  // still fits in m_max.
  if (position < m_head && (!m_headMovable || std::max(end(), packetEnd) - position > static_cast<int64_t>(m_max)))
    return Placed::Late;
  // One filled position is enough to refuse the whole packet, before anything has been changed.
  for (int64_t at = std::max(position, m_head); at < std::min(packetEnd, end()); ++at)
    if (m_samples[static_cast<size_t>(at - m_head)] >= 0) return Placed::Duplicate;

  if (position < m_head) {
    m_samples.insert(m_samples.begin(), static_cast<size_t>(m_head - position), -1);
    m_head = position;
  }
  const int64_t newEnd = std::max(end(), packetEnd);
  if (newEnd - m_head > static_cast<int64_t>(m_max)) {
    // More than the maximum delay: the oldest audio goes.
    overrun = true;
    const int64_t newHead = newEnd - static_cast<int64_t>(m_max);
    m_samples.erase(m_samples.begin(),
                    m_samples.begin() + static_cast<long>(std::min<int64_t>(newHead - m_head,
                                                                            static_cast<int64_t>(m_samples.size()))));
    m_head = newHead;
    m_headMovable = false;
  }
  m_samples.resize(static_cast<size_t>(newEnd - m_head), -1);
  for (int64_t at = std::max(position, m_head); at < packetEnd; ++at)
    m_samples[static_cast<size_t>(at - m_head)] = payload[at - position];
  if (!m_highest || sequence > m_highest->sequence) m_highest = Placement{sequence, timestamp, position, size};
  return Placed::Taken;
}

JitterBuffer::Played JitterBuffer::play(uint8_t* out, size_t size, uint8_t silence) {
  if (!m_playing) {
    if (m_samples.empty() || m_samples.size() < m_initial) return Played::Nothing;
    m_playing = true;
  }
  const size_t take = std::min(size, m_samples.size());
  std::transform(m_samples.begin(), m_samples.begin() + static_cast<long>(take), out,
                 [silence](int16_t sample) { return sample < 0 ? silence : static_cast<uint8_t>(sample); });
  std::fill(out + take, out + size, silence);
  m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<long>(take));
  m_head += static_cast<int64_t>(take);
  m_headMovable = false;
  if (take == size) return Played::Frame;
  m_playing = false;
  return Played::RanDry;
}

// m_head keeps its value, so positions carry on from there while the next packet starts a new
// sequence.
void JitterBuffer::clear() {
  m_samples.clear();
  m_headMovable = true;
  m_playing = false;
  m_highest.reset();
}

}  // namespace qsim::kt::detail
