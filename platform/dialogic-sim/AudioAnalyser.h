#pragma once
// What a channel's detectors measure in audio: per 10 ms block the power
// (for the silence meter) and, over the last 20 ms, whether a template's
// frequencies carry most of the power (Goertzel filters at f and f +- dev/2).
#include <array>
#include <cstdint>

#include "ToneRule.h"

namespace qsim::dlg::detail {

constexpr size_t kBlockSamples = 80;

class AudioAnalyser {
public:
  void push(const int16_t* block);   // kBlockSamples samples
  // Mean square of the last block against -40 dBm0.
  bool loud() const;
  bool present(const ToneRule& rule) const;

private:
  double fraction(int frequency, int deviation) const;

  std::array<float, 2 * kBlockSamples> m_window{};
  double m_blockPower = 0;
  double m_windowEnergy = 0;
};

}  // namespace qsim::dlg::detail
