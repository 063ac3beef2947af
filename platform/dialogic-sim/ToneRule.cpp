/*
 * Matches measured tones against a template and turns block-by-block verdicts into tone edges and
 * silence changes. The two step methods count runs of blocks, so they need one call per block, in
 * order.
 */
#include "ToneRule.h"

#include <algorithm>
#include <cstdlib>

#include "dlgsim/values.h"

namespace qsim::dlg::detail {
namespace {

bool near(int value, int centre, int deviation) { return std::abs(value - centre) <= deviation; }

}  // namespace

bool ToneRule::frequenciesMatch(const Tone& tone) const {
  if (f2 == 0) return tone.f2 == 0 && near(tone.f1, f1, f1Dev);
  // The two measured frequencies may come in either order.
  return (near(tone.f1, f1, f1Dev) && near(tone.f2, f2, f2Dev)) ||
         (near(tone.f2, f1, f1Dev) && near(tone.f1, f2, f2Dev));
}

Edge CadenceMatcher::breakCadence() {
  const bool reported = m_reported;
  m_reported = false;
  m_cycles = 0;
  m_onValid = false;
  return reported ? Edge::Off : Edge::None;
}

Edge CadenceMatcher::step(bool present) {
  const bool changed = present != m_present;
  const int previousRun = m_run;
  m_present = present;
  m_run = changed ? 1 : m_run + 1;
  if (!m_rule.cadence()) {
    if (!changed) return Edge::None;
    if (m_rule.edge == TN_TRAILING) return present ? Edge::None : Edge::OnOff;
    return present ? Edge::On : Edge::Off;
  }
  if (m_rule.debounce()) {
    // Equality, not >=, so a long tone is reported once, when its run reaches the on time.
    if (present && m_run == m_rule.on) {
      m_reported = true;
      return Edge::On;
    }
    if (!present && changed && m_reported) {
      m_reported = false;
      return Edge::Off;
    }
    return Edge::None;
  }
  const int onMin = m_rule.on - m_rule.onDev;
  const int onMax = m_rule.on + m_rule.onDev;
  const int offMin = std::max(m_rule.off - m_rule.offDev, 1);
  const int offMax = m_rule.off + m_rule.offDev;
  if (present) {
    // An off run shorter than the template's, or an on run longer, breaks the cadence.
    if (changed && previousRun < offMin) return breakCadence();
    // Breaks at the first block past the limit without waiting for the tone to end.
    return m_run == onMax + 1 ? breakCadence() : Edge::None;
  }
  if (changed) {
    m_onValid = previousRun >= onMin && previousRun <= onMax;
    if (!m_onValid) return breakCadence();
  }
  if (m_run == offMax + 1) return breakCadence();
  // A cycle counts once the off run reaches its minimum. With off 50, offDev 5 and two
  // repetitions, On comes at the 45th quiet block of the second cycle.
  if (m_onValid && m_run == offMin && ++m_cycles >= std::max(m_rule.repetitions, 1) && !m_reported) {
    m_reported = true;
    return Edge::On;
  }
  return Edge::None;
}

SilenceMeter::Change SilenceMeter::step(bool loud) {
  const bool quietBlock = !loud;
  // A block that agrees with the current state restarts the count, so just an unbroken run of 20
  // ms loud or 50 ms quiet changes it.
  if (quietBlock == m_silent) {
    m_run = 0;
    return Change::None;
  }
  ++m_run;
  if (m_silent && m_run * kBlockMs >= 20) {
    m_silent = false;
    m_run = 0;
    return Change::SilenceOff;
  }
  if (!m_silent && m_run * kBlockMs >= 50) {
    m_silent = true;
    m_run = 0;
    return Change::SilenceOn;
  }
  return Change::None;
}

}  // namespace qsim::dlg::detail
