/*
 * Builds a list of audio segments through chained calls. Values are checked before a segment is
 * appended, so a call that throws on a bad value leaves the list unchanged. Each segment can tell
 * its length in samples at 8 kHz, which is what TimelineRenderer uses to divide it into frames.
 */
#include "simmedia/Timeline.h"

#include <stdexcept>

#include "simmedia/MediaDir.h"

namespace qsim {
namespace {

constexpr size_t kSamplesPerMs = 8;

void requirePositive(int value, const char* what) {
  if (value <= 0) throw std::invalid_argument(std::string(what) + " must be positive");
}

}  // namespace

size_t Timeline::Segment::samples() const {
  switch (kind) {
    case Kind::Speech:
    // 250 ms make 250 * 8 = 2000 samples.
    case Kind::Silence: return static_cast<size_t>(ms) * kSamplesPerMs;
    case Kind::Tone: return static_cast<size_t>(tone.durationMs()) * kSamplesPerMs;
    // The off time counts after the last digit too: three digits with 100 ms on and 50 ms off take
    // 3 * 150 * 8 = 3600 samples.
    case Kind::Dtmf: return text.size() * static_cast<size_t>(tone.onMs + tone.offMs) * kSamplesPerMs;
    case Kind::File:
    // G.711 uses one byte per sample, so the byte count is the length.
    case Kind::Bytes: return bytes.size();
  }
  return 0;
}

Timeline& Timeline::timed(Segment::Kind kind, int ms) {
  requirePositive(ms, "a duration");
  Segment s;
  s.kind = kind;
  s.ms = ms;
  m_segments.push_back(std::move(s));
  return *this;
}

Timeline& Timeline::speech(int ms) { return timed(Segment::Kind::Speech, ms); }

Timeline& Timeline::silence(int ms) { return timed(Segment::Kind::Silence, ms); }

Timeline& Timeline::tone(const Tone& tone) {
  requirePositive(tone.f1, "tone frequency");
  requirePositive(tone.onMs, "tone on time");
  requirePositive(tone.repetitions, "tone repetitions");
  // Zero is allowed for both: no second frequency, and no pause between repetitions.
  if (tone.f2 < 0 || tone.offMs < 0) throw std::invalid_argument("tone values must not be negative");
  // 4000 Hz is half the sample rate, the limit of what 8 kHz audio can represent.
  if (tone.f1 >= 4000 || tone.f2 >= 4000) throw std::invalid_argument("tone frequency must be below 4000 Hz");
  Segment s;
  s.kind = Segment::Kind::Tone;
  s.tone = tone;
  m_segments.push_back(std::move(s));
  return *this;
}

Timeline& Timeline::dtmf(const std::string& digits, int onMs, int offMs) {
  if (digits.empty() || digits.size() > 64) throw std::invalid_argument("1 to 64 DTMF digits");
  for (char c : digits)
    if (!isDtmfDigit(c)) throw std::invalid_argument(std::string("not a DTMF digit: ") + c);
  // An on time of at least 1 ms also keeps the length of a digit above zero, and TimelineRenderer
  // divides by that length.
  requirePositive(onMs, "DTMF on time");
  if (offMs < 0) throw std::invalid_argument("DTMF off time must not be negative");
  Segment s;
  s.kind = Segment::Kind::Dtmf;
  s.text = digits;
  s.tone.onMs = onMs;
  s.tone.offMs = offMs;
  m_segments.push_back(std::move(s));
  return *this;
}

Timeline& Timeline::file(const std::string& name) {
  if (!isPlainMediaName(name)) throw std::invalid_argument("not a plain media file name: " + name);
  Segment s;
  s.kind = Segment::Kind::File;
  // Only the name is stored; nothing is opened here, so this call does not notice a missing file.
  s.text = name;
  m_segments.push_back(std::move(s));
  return *this;
}

Timeline& Timeline::bytes(std::vector<uint8_t> bytes) {
  if (bytes.empty()) throw std::invalid_argument("no bytes");
  Segment s;
  s.kind = Segment::Kind::Bytes;
  s.bytes = std::move(bytes);
  m_segments.push_back(std::move(s));
  return *this;
}

}  // namespace qsim
