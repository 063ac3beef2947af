// What a player sends on a slot, segment after segment: speech, silence,
// tones, DTMF digits, the bytes of a media file, or given bytes. Files and
// bytes are G.711 of the bus's encoding; the other segments become signal
// records (symbolic mode) or synthesised audio (audio mode).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simmedia/Signal.h"

namespace qsim {

class Timeline {
public:
  struct Segment {
    enum class Kind { Speech, Silence, Tone, Dtmf, File, Bytes };
    Kind kind = Kind::Silence;
    int ms = 0;                  // Speech, Silence
    Tone tone;                   // Tone; Dtmf: onMs and offMs per digit
    std::string text;            // Dtmf: the digits; File: the name
    std::vector<uint8_t> bytes;  // Bytes

    // Samples (one a millisecond eighth) the segment lasts; a file's are
    // known once it is read.
    size_t samples() const;
  };

  // Each throws std::invalid_argument for values that make no signal.
  Timeline& speech(int ms);
  Timeline& silence(int ms);
  Timeline& tone(const Tone& tone);
  Timeline& dtmf(const std::string& digits, int onMs, int offMs);
  Timeline& file(const std::string& name);
  Timeline& bytes(std::vector<uint8_t> bytes);

  const std::vector<Segment>& segments() const { return m_segments; }
  std::vector<Segment>& segments() { return m_segments; }

private:
  Timeline& timed(Segment::Kind kind, int ms);

  std::vector<Segment> m_segments;
};

}  // namespace qsim
