/*
 * Puts one mutex around the pool's acquire, release and clear so that threads can share it;
 * IntPoolImpl takes no lock in these methods.
 */
#include <quorvel/CTBusPortPool>

#include <ace/Guard_T.h>

namespace Quorvel {

bool CTBusPortPool::acquire(std::uint32_t& out) {
  const ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
  return IntPoolImpl::acquire(out);
}

void CTBusPortPool::release(std::uint32_t value) {
  const ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
  IntPoolImpl::release(value);
}

void CTBusPortPool::clear() {
  const ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
  IntPoolImpl::clear();
}

}  // namespace Quorvel
