// The receive side's jitter buffer of a simulated KeyTrunk connection, in
// samples of the payload's law: each packet is placed where its time lies
// (by its timestamp after the stream's highest packet, by its sequence
// number where the timestamp cannot say), so that a packet reordered within
// the delay plays in its place and a lost one leaves its time silent. Audio
// plays once the initial delay is in; what comes after its time has played
// is late and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace qsim::kt::detail {

class JitterBuffer {
public:
  JitterBuffer(size_t initialSamples, size_t maxSamples) : m_initial(initialSamples), m_max(maxSamples) {}

  enum class Placed { Taken, Late, Duplicate };
  // sequence: the packet's extended sequence number in its stream. overrun
  // is set when older audio went to keep the buffer within its maximum.
  Placed place(int64_t sequence, uint32_t timestamp, const uint8_t* payload, size_t size, bool& overrun);
  // The next stream's first packet goes right after what is held.
  void newStream() { m_highest.reset(); }
  enum class Played { Nothing, Frame, RanDry };
  // Fills out (silence where no packet played); RanDry when the audio ended
  // within it, after which the initial delay fills again.
  Played play(uint8_t* out, size_t size, uint8_t silence);
  void clear();

private:
  // Where the packet's first sample lies, on the buffer's own time line.
  int64_t positionOf(int64_t sequence, uint32_t timestamp, size_t size) const;
  int64_t end() const { return m_head + static_cast<int64_t>(m_samples.size()); }

  size_t m_initial;
  size_t m_max;
  // From m_head on: a sample, or -1 where no packet put one.
  std::deque<int16_t> m_samples;
  int64_t m_head = 0;
  // Nothing has played or gone yet: a packet before the head still comes
  // in time.
  bool m_headMovable = true;
  bool m_playing = false;
  // The stream's highest packet placed: what the next ones are placed by.
  struct Placement {
    int64_t sequence;
    uint32_t timestamp;
    int64_t position;
    size_t size;
  };
  std::optional<Placement> m_highest;
};

}  // namespace qsim::kt::detail
