#include <quorvel/WakeAwareTimerHeap>

#include <ace/Guard_T.h>

namespace Quorvel {

// The reactor's thread waits at most until the earliest expiry (or without
// a bound when there is none); a shorter bound of its caller only makes it
// look sooner.
void WakeAwareTimerHeap::rememberNextLook() {
  m_nextLook = is_empty() ? ACE_Time_Value::max_time : earliest_time();
}

ACE_Time_Value* WakeAwareTimerHeap::calculate_timeout(ACE_Time_Value* max) {
  ACE_GUARD_RETURN(ACE_SYNCH_RECURSIVE_MUTEX, guard, mutex(), max);
  rememberNextLook();
  return ACE_Timer_Heap::calculate_timeout(max);
}

ACE_Time_Value* WakeAwareTimerHeap::calculate_timeout(ACE_Time_Value* max, ACE_Time_Value* timeout) {
  ACE_GUARD_RETURN(ACE_SYNCH_RECURSIVE_MUTEX, guard, mutex(), max);
  rememberNextLook();
  return ACE_Timer_Heap::calculate_timeout(max, timeout);
}

bool WakeAwareTimerHeap::wakeFor(const ACE_Time_Value& expiry) {
  if (!(expiry < m_nextLook)) return false;
  m_nextLook = ACE_Time_Value::zero;
  return true;
}

}  // namespace Quorvel
