// The receive side of a simulated KeyTrunk connection's audio, on the RTP
// library's source validation (RFC 3550 A.1: a jump of more than 3,000
// ahead or 100 behind counts once the next packet follows it, and is then
// a restart of the numbering) and jitter buffer, with the board's counters.
// Every stream (a new SSRC, a restart) goes on one time line that the
// buffer plays, right after what is held: a packet lies where its
// timestamp puts it after the stream's highest packet, or end to end by
// its sequence number where the timestamp cannot say (it overlaps the
// highest packet or lies past the maximum delay). So a packet reordered
// within the delay plays in its place (until the audio starts, also one
// that overtook the first packet) and a lost one leaves its time silent;
// audio plays once the initial delay is in, and what comes after its time
// has played is late.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <RTPJitterBuffer.h>
#include <RTPPacket.h>
#include <RTPSource.h>

namespace qsim::kt::detail {

struct RtpStats;

class RtpReceive {
public:
  // In samples; samplesPerPacket is the coder's packet, which other sizes
  // are counted against.
  RtpReceive(size_t initialSamples, size_t maxSamples, uint32_t samplesPerPacket);

  // An audio packet of the connection's payload type, taken at now (ms).
  void take(const uint8_t* payload, size_t size, uint16_t sequence, uint32_t timestamp, uint32_t ssrc, int64_t now,
            RtpStats& stats);
  // Fills out, silence where no packet plays; false while nothing plays.
  // An underrun is the audio ending within it, after which the initial
  // delay fills again.
  bool play(uint8_t* out, size_t size, uint8_t silence, RtpStats& stats);
  // Drops what is held; the stream's numbering goes on.
  void clear();

private:
  struct Jumped {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    std::vector<uint8_t> payload;
  };
  struct Stream {
    explicit Stream(uint32_t of) : ssrc(of) {}
    uint32_t ssrc;
    Quorvel::RTPSource source{1};  // its first packet counts
    int64_t toLine = 0;            // its extended sequence numbers to the time line's
    std::optional<Jumped> jumped;  // far off the highest: a restart if the next packet follows it
  };
  // The highest packet placed of the stream: what the next ones lie by.
  struct Placement {
    int64_t sequence;
    uint32_t timestamp;
    int64_t position;
    size_t size;
  };
  enum class Placed { Taken, Late, Duplicate };

  void startStream(uint32_t ssrc);
  void place(int64_t sequence, uint32_t timestamp, const uint8_t* payload, size_t size, bool behind, int64_t now,
             RtpStats& stats);
  Placed store(int64_t sequence, int64_t position, const uint8_t* payload, size_t size, bool& overrun);
  // Where the packet's first sample lies on the time line.
  int64_t positionOf(int64_t sequence, uint32_t timestamp, size_t size) const;
  // Where the buffer plays next on the time line.
  int64_t head() const;
  // From there to the end of what was placed, holes included: what the
  // buffer holds to play.
  int64_t held() const;
  // The packet as the buffer takes it, in m_packet.
  void load(int64_t sequence, int64_t position, const uint8_t* payload, size_t size);
  // Plays out (and so drops) the oldest bytes.
  void drop(int64_t bytes);
  void resetBuffer();

  size_t m_initial;
  size_t m_max;
  uint32_t m_samplesPerPacket;
  unsigned m_slots;
  Quorvel::RTPJitterBuffer m_buffer;
  Quorvel::RTPPacket m_packet;
  bool m_started = false;  // the buffer holds or played a packet
  bool m_playing = false;
  std::optional<Stream> m_stream;
  std::optional<Placement> m_highest;
  int64_t m_end = 0;           // of what was placed, on the time line
  int64_t m_origin = 0;        // the time line's position of the buffer's timestamp 0
  int64_t m_nextSequence = 0;  // the time line's, after its highest packet
  std::optional<int64_t> m_lastTransit;
};

}  // namespace qsim::kt::detail
