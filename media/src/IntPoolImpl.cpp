/*
 * Hands out integers from a range. Free values sit in a vector used as a stack, and m_outCount
 * records how often each value is out. acquire takes from the back and release puts back there, so
 * the value released last is handed out first.
 */
#include <quorvel/IntPoolImpl>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

QUORVEL_LOGGER_MADE_AT_LOAD(mediaPoolLogger, "quorvel.media.pool")

IntPoolImpl::IntPoolImpl() { const TraceScope trace(mediaPoolLogger(), "IntPoolImpl ctor "); }

bool IntPoolImpl::initialize(std::uint32_t min, std::uint32_t max) {
  const TraceScope trace(mediaPoolLogger(), "IntPoolImpl::fill ");
  if (max < min) {
    QUORVEL_ERROR(mediaPoolLogger(), "IntPoolImpl fill invalid arguments:  " << min << ", " << max);
    return false;
  }
  // Counts down so that the lowest value goes in last: 5 to 7 pushes 7, 6, 5. The end test stands
  // between the push and the decrement, so a min of 0 stops the loop instead of wrapping round.
  for (std::uint32_t value = max;; --value) {
    push(value);
    if (value == min) break;
  }
  setBounds(min, max);
  return true;
}

// Values still out are forgotten too, so releasing one afterwards no longer returns it to the
// pool.
void IntPoolImpl::clear() {
  m_freeValues.clear();
  m_outCount.clear();
}

bool IntPoolImpl::acquire(std::uint32_t& out) {
  const TraceScope trace(mediaPoolLogger(), "MediaPool acquire resource");
  if (m_freeValues.empty()) {
    QUORVEL_ERROR(mediaPoolLogger(), "No more resource available");
    return false;
  }
  out = m_freeValues.back();
  m_freeValues.pop_back();
  ++m_outCount[out];
  QUORVEL_TRACE(mediaPoolLogger(), "Next resource used " << out);
  return true;
}

void IntPoolImpl::release(std::uint32_t value) {
  QUORVEL_TRACE(mediaPoolLogger(), "MediaPool release resource " << value);
  // A value out now is taken back whatever range filled it: a later fill
  // with other bounds must not strand the values of an earlier one.
  const auto out = m_outCount.find(value);
  if (out != m_outCount.end() && out->second != 0) {
    --out->second;
    m_freeValues.push_back(value);
    return;
  }
  // The value is not out, so the pool stays unchanged; the bounds only decide which report is
  // made.
  if (value < m_uiMin || value > m_uiMax) {
    Assertion::report("in_resource >= m_uiMin && in_resource <= m_uiMax", mediaPoolLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  QUORVEL_ERROR(mediaPoolLogger(), "IntPoolImpl release of a resource that is not in use: " << value);
}

}  // namespace Quorvel
