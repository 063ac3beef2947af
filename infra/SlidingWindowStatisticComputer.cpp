/*
 * Keeps the newest samples: a window of 3 holding 1, 2, 3 becomes 2, 3, 4 after adding 4. Size 0
 * stores nothing.
 */
#include <quorvel/SlidingWindowStatisticComputer>

namespace Quorvel {

void SlidingWindowStatisticComputer::addData(double sample) {
  if (m_uiWindowSize == 0) return;
  if (m_samples.size() >= m_uiWindowSize) m_samples.pop_front();
  m_samples.push_back(sample);
}

}  // namespace Quorvel
