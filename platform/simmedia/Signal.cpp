/*
 * Describes signals as text and tests them against DTMF rules and tone templates. The tests
 * compare the values a signal carries and do no audio analysis. The mode, symbolic unless the
 * environment says audio, is chosen here too.
 */
#include "simmedia/Signal.h"

#include <cstdlib>
#include <cstring>

#include "EnvironmentChoice.h"

namespace qsim {
namespace {

// The limits are included: 500 with a deviation of 50 accepts 450 to 550.
bool within(int value, int wanted, int deviation) { return std::abs(value - wanted) <= deviation; }

}  // namespace

SignalMode signalModeFromEnvironment() {
  return detail::environmentChoice("QUORVEL_SIM_SIGNALS", "symbolic", "audio") ? SignalMode::Audio
                                                                               : SignalMode::Symbolic;
}

std::string Signal::describe() const {
  const std::string time = " at=" + std::to_string(at);
  switch (kind) {
    case Kind::Dtmf:
      return std::string("dtmf digit=") + digit + " on=" + std::to_string(tone.onMs) + " off=" +
             std::to_string(tone.offMs) + time;
    case Kind::Tone:
      return "tone f1=" + std::to_string(tone.f1) + " f2=" + std::to_string(tone.f2) + " on=" +
             std::to_string(tone.onMs) + " off=" + std::to_string(tone.offMs) + " reps=" +
             std::to_string(tone.repetitions) + time;
    case Kind::Speech: return "speech ms=" + std::to_string(durationMs) + time;
    case Kind::Silence: return "silence ms=" + std::to_string(durationMs) + time;
  }
  return "unknown" + time;
}

// strchr also finds the terminating null, so that character is excluded first. Lower-case letters
// are not digits here.
bool isDtmfDigit(char c) { return c != '\0' && std::strchr("0123456789*#ABCD", c) != nullptr; }

bool DtmfRule::accepts(const Signal& signal) const {
  return signal.kind == Signal::Kind::Dtmf && isDtmfDigit(signal.digit) && signal.tone.onMs >= minOnMs;
}

bool ToneTemplate::matches(const Signal& signal) const {
  if (signal.kind != Signal::Kind::Tone) return false;
  const Tone& t = signal.tone;
  if (!within(t.f1, f1, f1Deviation)) return false;
  // A template whose f2 is 0 wants a single frequency and refuses a signal that has a second one.
  if (f2 == 0 ? t.f2 != 0 : !within(t.f2, f2, f2Deviation)) return false;
  // An onMs of 0 in the template leaves the cadence unchecked, the off time included.
  if (onMs != 0 && (!within(t.onMs, onMs, onDeviation) || !within(t.offMs, offMs, offDeviation))) return false;
  // The template's repetitions are a minimum, so a longer signal still matches.
  return t.repetitions >= repetitions;
}

}  // namespace qsim
