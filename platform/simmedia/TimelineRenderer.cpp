/*
 * Turns a timeline into successive G.711 frames. In audio mode spandsp generators produce the
 * sound; in symbolic mode the frame holds silence for those segments and signal records describe
 * them instead. A position made of m_segment and m_offset moves through the timeline, so a segment
 * may span several frames and a frame may hold several segments. Each segment is begun, rendered
 * piece by piece and ended, with at most one generator alive at a time. Running the renderer to
 * its end in audio mode yields a whole timeline as bytes.
 */
#include "TimelineRenderer.h"

#include <algorithm>
#include <cstring>

#include "G711.h"

namespace qsim::detail {
namespace {

constexpr size_t kSamplesPerMs = 8;
// Levels in dBm0: a loud, clean tone and digit, and speech a little softer.
constexpr int kToneLevel = -10;
constexpr float kSpeechLevel = -20.0f;
constexpr int kNoiseQuality = 7;
// A fixed seed makes speech segments repeat the same noise, so rendering a timeline twice gives
// the same bytes.
constexpr int kNoiseSeed = 1719;

}  // namespace

TimelineRenderer::TimelineRenderer(Timeline timeline, Encoding encoding, SignalMode mode)
    : m_timeline(std::move(timeline)), m_encoding(encoding), m_mode(mode) {}

TimelineRenderer::~TimelineRenderer() { end(); }

bool TimelineRenderer::next(int64_t now, Frame& frame, std::vector<Signal>& signals) {
  if (finished()) return false;
  // Filling first means that silence segments, symbolic mode and the tail after the last segment
  // need no writing of their own.
  frame.fill(silenceByte(m_encoding));
  const auto& segments = m_timeline.segments();
  size_t filled = 0;
  while (filled < kFrameBytes && m_segment < segments.size()) {
    const auto& segment = segments[m_segment];
    const size_t total = segment.samples();
    // The offset is 0 only before a segment's first piece, so its generator is made once and keeps
    // its state from frame to frame.
    if (m_offset == 0) begin(segment);
    // With 40 bytes free in the frame and 100 samples left in the segment, 40 are taken now and 60
    // wait for the next call.
    const size_t count = std::min(kFrameBytes - filled, total - m_offset);
    // The time passed on is the frame's start plus what is already filled: 80 bytes in means 10 ms
    // later.
    if (m_mode == SignalMode::Symbolic)
      announce(segment, m_offset, count, now + static_cast<int64_t>(filled / kSamplesPerMs), signals);
    render(segment, frame.data() + filled, count);
    // Must follow announce and render, which both need the offset where this piece starts.
    m_offset += count;
    filled += count;
    if (m_offset >= total) {
      // A segment of zero samples also gets here on its first pass, so the loop moves on and
      // cannot stall.
      end();
      ++m_segment;
      m_offset = 0;
    }
  }
  return true;
}

void TimelineRenderer::begin(const Timeline::Segment& segment) {
  // In symbolic mode the generators stay null, and render then leaves the silence in place.
  if (m_mode != SignalMode::Audio) return;
  using Kind = Timeline::Segment::Kind;
  if (segment.kind == Kind::Speech) {
    // Speech is stood in for by noise with the Hoth spectrum, not by a recording.
    m_noise = noise_init_dbm0(nullptr, kNoiseSeed, kSpeechLevel, NOISE_CLASS_HOTH, kNoiseQuality);
  } else if (segment.kind == Kind::Tone) {
    const Tone& t = segment.tone;
    // Without an off time the tone is one continuous burst.
    const bool cadenced = t.offMs > 0;
    // A tone with pauses is set to repeat without a count of its own; the segment's length in
    // samples is what stops it.
    tone_gen_descriptor_t* descriptor =
        tone_gen_descriptor_init(nullptr, t.f1, kToneLevel, t.f2, kToneLevel, cadenced ? t.onMs : t.durationMs(),
                                 cadenced ? t.offMs : 0, 0, 0, cadenced ? 1 : 0);
    m_tone = tone_gen_init(nullptr, descriptor);
    // The generator has copied what it needs from the descriptor, so this can be freed already.
    tone_gen_descriptor_free(descriptor);
  } else if (segment.kind == Kind::Dtmf) {
    m_dtmf = dtmf_tx_init(nullptr);
    dtmf_tx_set_level(m_dtmf, kToneLevel, 0);
    dtmf_tx_set_timing(m_dtmf, segment.tone.onMs, segment.tone.offMs);
    dtmf_tx_put(m_dtmf, segment.text.c_str(), static_cast<int>(segment.text.size()));
  }
}

// Resets the pointers after freeing, so the destructor can call this again after a finished
// segment, or release the generator of one cut short.
void TimelineRenderer::end() {
  if (m_noise != nullptr) noise_free(m_noise);
  if (m_tone != nullptr) tone_gen_free(m_tone);
  if (m_dtmf != nullptr) dtmf_tx_free(m_dtmf);
  m_noise = nullptr;
  m_tone = nullptr;
  m_dtmf = nullptr;
}

void TimelineRenderer::render(const Timeline::Segment& segment, uint8_t* out, size_t count) {
  using Kind = Timeline::Segment::Kind;
  if (segment.kind == Kind::File || segment.kind == Kind::Bytes) {
    // These bytes are copied in both modes without conversion, so they must already be in the
    // bus's encoding.
    std::memcpy(out, segment.bytes.data() + m_offset, count);
    return;
  }
  int16_t samples[kFrameBytes];
  size_t made = 0;
  if (m_noise != nullptr) {
    for (; made < count; ++made) samples[made] = noise(m_noise);
  } else if (m_tone != nullptr) {
    made = static_cast<size_t>(tone_gen(m_tone, samples, static_cast<int>(count)));
  } else if (m_dtmf != nullptr) {
    made = static_cast<size_t>(dtmf_tx(m_dtmf, samples, static_cast<int>(count)));
  }
  // What the generator did not make stays silence.
  for (size_t i = 0; i < made; ++i) out[i] = encodeSample(samples[i], m_encoding);
}

void TimelineRenderer::announce(const Timeline::Segment& segment, size_t from, size_t count, int64_t at,
                                std::vector<Signal>& signals) {
  using Kind = Timeline::Segment::Kind;
  Signal signal;
  signal.at = at;
  switch (segment.kind) {
    case Kind::Speech:
    case Kind::Silence:
      // Announced once, with its full duration, by the piece that starts it; later pieces add
      // nothing.
      if (from != 0) return;
      signal.kind = segment.kind == Kind::Speech ? Signal::Kind::Speech : Signal::Kind::Silence;
      signal.durationMs = segment.ms;
      signals.push_back(signal);
      return;
    case Kind::Tone:
      if (from != 0) return;
      signal.kind = Signal::Kind::Tone;
      signal.tone = segment.tone;
      signals.push_back(signal);
      return;
    case Kind::Dtmf: {
      // One record per digit, at the sample its tone begins.
      const size_t per = static_cast<size_t>(segment.tone.onMs + segment.tone.offMs) * kSamplesPerMs;
      // Rounding up finds the first digit that starts at or after this piece. With 50 ms on and 50
      // ms off, per is 800; for from 1520 and count 160, i is 2319 / 800 = 2, and its start at
      // 1600 lies before 1680. That digit is reported 80 samples, or 10 ms, after at.
      for (size_t i = (from + per - 1) / per; i * per < from + count && i < segment.text.size(); ++i) {
        Signal digit = signal;
        digit.kind = Signal::Kind::Dtmf;
        digit.digit = segment.text[i];
        digit.tone = segment.tone;
        digit.at = at + static_cast<int64_t>((i * per - from) / kSamplesPerMs);
        signals.push_back(digit);
      }
      return;
    }
    case Kind::File:
    case Kind::Bytes: return;
  }
}

}  // namespace qsim::detail

namespace qsim {

std::vector<uint8_t> synthesise(Timeline timeline, Encoding encoding) {
  detail::TimelineRenderer renderer(std::move(timeline), encoding, SignalMode::Audio);
  std::vector<uint8_t> bytes;
  Frame frame;
  // Stays empty, since audio mode announces nothing; next merely requires it.
  std::vector<Signal> signals;
  while (renderer.next(0, frame, signals)) bytes.insert(bytes.end(), frame.begin(), frame.end());
  // The length is a whole number of frames, with the last one padded with silence.
  return bytes;
}

}  // namespace qsim
