/*
 * Tracks the smallest and largest sample. Both tests run for each sample, since one value can be
 * the new minimum and the new maximum at once.
 */
#include <quorvel/MinMaxComputer>

namespace Quorvel {

void MinMaxComputer::addData(double sample) {
  if (sample < m_dMin) m_dMin = sample;
  if (sample > m_dMax) m_dMax = sample;
}

Fallible<double> MinMaxComputer::getMin() const {
  if (m_dMin < std::numeric_limits<double>::max()) return m_dMin;
  return {};
}

Fallible<double> MinMaxComputer::getMax() const {
  if (m_dMax > -std::numeric_limits<double>::max()) return m_dMax;
  return {};
}

}  // namespace Quorvel
