/*
 * Averages the samples in the window, caching their sum until the next addData. The sum is rebuilt
 * from the samples, so rounding errors do not build up; an empty window gives an invalid result.
 */
#include <quorvel/SlidingWindowAvgComputer>

namespace Quorvel {

void SlidingWindowAvgComputer::addData(double sample) {
  SlidingWindowStatisticComputer::addData(sample);
  m_bSumValid = false;
}

Fallible<double> SlidingWindowAvgComputer::getAvg() const {
  const auto& samples = getSamples();
  if (samples.empty()) return {};
  if (!m_bSumValid) {
    m_dSum = 0.0;
    for (double sample : samples) m_dSum += sample;
    m_bSumValid = true;
  }
  return m_dSum / static_cast<double>(samples.size());
}

}  // namespace Quorvel
