/*
 * Lets copies of a leg share one counted parameter block until one of them asks for a writable
 * Configuration, which first gives that leg a block of its own.
 */
#include <quorvel/CallLegInfoImpl>

namespace Quorvel {

CallLegInfoImpl::CallLegInfoImpl() : m_pShared(new Shared) {}

CallLegInfoImpl::CallLegInfoImpl(const CallLegInfoImpl& other) : CallLegInfo(other), m_pShared(share(other.m_pShared)) {}

CallLegInfoImpl& CallLegInfoImpl::operator=(const CallLegInfoImpl& other) {
  Shared* const previous = m_pShared;
  // Taken before the old block is released, so that self-assignment cannot bring the count to zero
  // in between.
  m_pShared = share(other.m_pShared);
  release(previous);
  return *this;
}

CallLegInfoImpl::~CallLegInfoImpl() { release(m_pShared); }

Configuration& CallLegInfoImpl::getConfiguration() {
  // Acquire: the reads of holders that let go on other threads come before
  // this holder's writes.
  if (m_pShared->holders.load(std::memory_order_acquire) != 1) {
    // Copied while this leg still counts as a holder, so no other release can delete the block
    // meanwhile.
    Shared* const own = new Shared(m_pShared->parameters);
    release(m_pShared);
    m_pShared = own;
  }
  return m_pShared->parameters;
}

CallLegInfoImpl::Shared* CallLegInfoImpl::share(Shared* shared) {
  shared->holders.fetch_add(1, std::memory_order_relaxed);
  return shared;
}

void CallLegInfoImpl::release(Shared* shared) {
  if (shared->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared;
}

}  // namespace Quorvel
