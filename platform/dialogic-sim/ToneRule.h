#pragma once
// A tone template as a detector applies it, and the cadence matcher that
// turns a presence stream (one judgement every 10 ms) into the template's
// edges. Symbolic signals and measured audio feed the same matcher.
#include <cstdint>

#include "simmedia/Signal.h"

namespace qsim::dlg::detail {

constexpr int kBlockMs = 10;   // the unit of on and off times

struct ToneRule {
  unsigned id = 0;
  int f1 = 0, f1Dev = 0, f2 = 0, f2Dev = 0;
  int on = 0, onDev = 0, off = 0, offDev = 0;  // 10 ms units; on 0: no cadence
  int repetitions = 1;
  int edge = 0;                                // TN_LEADING or TN_TRAILING, without cadence

  bool cadence() const { return on != 0; }
  bool debounce() const { return cadence() && onDev == -on; }
  // Whether a symbolic tone's frequencies are the template's, in either order.
  bool frequenciesMatch(const Tone& tone) const;
};

enum class Edge { None, On, Off, OnOff };

class CadenceMatcher {
public:
  explicit CadenceMatcher(const ToneRule& rule) : m_rule(rule) {}
  // One 10 ms block.
  Edge step(bool present);

private:
  Edge breakCadence();

  ToneRule m_rule;
  bool m_present = false;
  int m_run = 0;          // blocks of the current on or off run
  bool m_onValid = false; // the last on run had the template's length
  int m_cycles = 0;
  bool m_reported = false;
};

// Silence by a power meter's rules: 50 ms quiet gives silence, 20 ms of
// sound ends it. Starts in silence.
class SilenceMeter {
public:
  enum class Change { None, SilenceOn, SilenceOff };
  Change step(bool loud);

private:
  bool m_silent = true;
  int m_run = 0;
};

}  // namespace qsim::dlg::detail
