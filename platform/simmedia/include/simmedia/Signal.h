// Signals on a bus slot: DTMF digits, tones, speech and silence. In
// symbolic mode a signal travels as a record beside the audio and every
// listener of the slot judges it by a detector's rules (DtmfRule,
// ToneTemplate); in audio mode it is synthesised into the frames.
#pragma once

#include <cstdint>
#include <string>

namespace qsim {

enum class SignalMode { Symbolic, Audio };

// QUORVEL_SIM_SIGNALS: "symbolic" (the default) or "audio".
SignalMode signalModeFromEnvironment();

struct Tone {
  int f1 = 0;            // Hz
  int f2 = 0;            // Hz, 0 for a single frequency
  int onMs = 0;
  int offMs = 0;         // 0: a continuous tone of onMs
  int repetitions = 1;

  int durationMs() const { return repetitions * (onMs + offMs); }
};

struct Signal {
  enum class Kind : uint32_t { Dtmf = 1, Tone = 2, Speech = 3, Silence = 4 };
  Kind kind = Kind::Silence;
  int64_t at = 0;        // simulation time it began
  char digit = 0;        // Dtmf
  Tone tone;             // Tone; for Dtmf onMs and offMs
  int durationMs = 0;    // Speech and Silence

  std::string describe() const;
};

bool isDtmfDigit(char c);

// A DTMF detector's rules: a valid digit held at least this long.
struct DtmfRule {
  int minOnMs = 40;
  bool accepts(const Signal& signal) const;
};

// A tone detector's template: each frequency within its deviation (no
// second frequency in the template: none in the tone), the cadence within
// its deviations (onMs 0: any), at least the repetitions asked for.
struct ToneTemplate {
  int f1 = 0;
  int f1Deviation = 0;
  int f2 = 0;
  int f2Deviation = 0;
  int onMs = 0;
  int onDeviation = 0;
  int offMs = 0;
  int offDeviation = 0;
  int repetitions = 1;

  bool matches(const Signal& signal) const;
};

}  // namespace qsim
