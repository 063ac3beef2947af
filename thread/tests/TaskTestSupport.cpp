#include "TaskTestSupport.h"

#include <quorvel/OS>

namespace Quorvel::Testing {

bool CountingProcessor::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
  m_counts.lastThread = OS::getCurrentThreadId();
  ++m_counts.calls;
  if (m_onCall) m_onCall();
  return true;
}

}  // namespace Quorvel::Testing
