/*
 * Measures audio over a sliding window and decides whether it is loud or carries a given tone.
 * Each push moves the window on by one block and refreshes the power figures that loud() and
 * present() read, so both answer for the latest push. present() compares the shares from
 * fraction() with fixed thresholds.
 */
#include "AudioAnalyser.h"

#include <algorithm>
#include <cmath>

namespace qsim::dlg::detail {
namespace {

// Mean square of a 0 dBm0 sine in 16-bit linear samples.
constexpr double kZeroDbm0 = 1.3e8;
constexpr double kSilenceFloor = kZeroDbm0 * 1e-4;   // -40 dBm0
constexpr double kToneFloor = kZeroDbm0 * 3.2e-5;    // -45 dBm0
constexpr double kSampleRate = 8000.0;

}  // namespace

void AudioAnalyser::push(const int16_t* block) {
  std::copy(m_window.begin() + kBlockSamples, m_window.end(), m_window.begin());
  double sum = 0;
  for (size_t i = 0; i < kBlockSamples; ++i) {
    const float sample = block[i];
    m_window[kBlockSamples + i] = sample;
    sum += static_cast<double>(sample) * sample;
  }
  m_blockPower = sum / kBlockSamples;
  m_windowEnergy = 0;
  for (float sample : m_window) m_windowEnergy += static_cast<double>(sample) * sample;
}

bool AudioAnalyser::loud() const { return m_blockPower >= kSilenceFloor; }

// The share of the window's power at the best of f - dev/2, f, f + dev/2.
double AudioAnalyser::fraction(int frequency, int deviation) const {
  const double n = static_cast<double>(m_window.size());
  double best = 0;
  for (int offset : {-deviation / 2, 0, deviation / 2}) {
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * (frequency + offset) / kSampleRate);
    double s1 = 0, s2 = 0;
    for (float sample : m_window) {
      const double s0 = sample + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double magnitude = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Scaled so that a pure sine on the filter's frequency gives about 1, and two equally strong
    // tones about 0.5 each.
    best = std::max(best, 2.0 * magnitude / (n * m_windowEnergy));
  }
  return best;
}

bool AudioAnalyser::present(const ToneRule& rule) const {
  // Also keeps a window of zeros away from fraction(), which divides by the window's energy.
  if (m_windowEnergy / static_cast<double>(m_window.size()) < kToneFloor) return false;
  const double first = fraction(rule.f1, rule.f1Dev);
  if (rule.f2 == 0) return first >= 0.6;
  const double second = fraction(rule.f2, rule.f2Dev);
  // Shares of 0.4 and 0.3 pass; 0.7 and 0.1 fail because the second tone is too weak.
  return first >= 0.25 && second >= 0.25 && first + second >= 0.6;
}

}  // namespace qsim::dlg::detail
