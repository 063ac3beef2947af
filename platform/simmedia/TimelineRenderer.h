// Turns a timeline into frames, one a tick: in symbolic mode speech, tones
// and digits are silence with a signal record at their start; in audio mode
// spandsp synthesises them (speech as Hoth noise, which has speech's
// spectrum).
#pragma once

#include <vector>

#include "simmedia/Bus.h"
#include "simmedia/Timeline.h"

struct dtmf_tx_state_s;
struct tone_gen_state_s;
struct noise_state_s;

namespace qsim::detail {

class TimelineRenderer {
public:
  TimelineRenderer(Timeline timeline, Encoding encoding, SignalMode mode);
  ~TimelineRenderer();
  TimelineRenderer(const TimelineRenderer&) = delete;
  TimelineRenderer& operator=(const TimelineRenderer&) = delete;

  // The next frame (padded with silence at the end) and the records of the
  // signals that begin in it; false when the timeline was over already.
  bool next(int64_t now, Frame& frame, std::vector<Signal>& signals);
  bool finished() const { return m_segment >= m_timeline.segments().size(); }

private:
  void begin(const Timeline::Segment& segment);
  void end();
  void render(const Timeline::Segment& segment, uint8_t* out, size_t count);
  void announce(const Timeline::Segment& segment, size_t from, size_t count, int64_t at, std::vector<Signal>& signals);

  Timeline m_timeline;
  const Encoding m_encoding;
  const SignalMode m_mode;
  size_t m_segment = 0;
  size_t m_offset = 0;     // samples into the segment
  dtmf_tx_state_s* m_dtmf = nullptr;
  tone_gen_state_s* m_tone = nullptr;
  noise_state_s* m_noise = nullptr;
};

}  // namespace qsim::detail
