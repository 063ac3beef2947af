/*
 * Keeps cloned legs in a vector of slots beside a count of the slots in use. Adding a leg fills
 * the slot at the count, and every lookup goes through slot(), so resetting the count to zero
 * leaves the old legs in place until new ones replace them.
 */
#include <quorvel/CallInfoImpl>

#include <memory>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>

QUORVEL_FILE_LOGGER(callInfoImplLogger, "quorvel.calleng.CallInfoImpl")

namespace Quorvel {

CallInfoImpl::CallInfoImpl(const CallInfoImpl& other) : CallInfo(other) {
  m_vLegInfo.reserve(other.m_uiNumLeg);
  for (unsigned i = 0; i < other.m_uiNumLeg; ++i) addLegInfo(other.getLegInfo(i));
}

CallInfoImpl& CallInfoImpl::operator=(const CallInfoImpl& other) {
  if (this == &other) return *this;
  // Slots already here are kept and overwritten from the first on. Without the self check above,
  // this would also zero the count of the source.
  m_uiNumLeg = 0;
  for (unsigned i = 0; i < other.m_uiNumLeg; ++i) addLegInfo(other.getLegInfo(i));
  return *this;
}

CallInfoImpl* CallInfoImpl::clone() const { return new CallInfoImpl(*this); }

const CallInfoImpl::LegPtr& CallInfoImpl::slot(unsigned in_uiLegIndex) const {
  QUORVEL_ASSERT_LOG(in_uiLegIndex < m_uiNumLeg, callInfoImplLogger());
  // Beyond the slots there is nothing to give: at() throws rather than
  // handing out a wild reference.
  return m_vLegInfo.at(in_uiLegIndex);
}

CallLegInfo& CallInfoImpl::getLegInfo(unsigned index) { return *slot(index); }
const CallLegInfo& CallInfoImpl::getLegInfo(unsigned index) const { return *slot(index); }

void CallInfoImpl::addLegInfo(const CallLegInfo& legInfo) {
  // The clone is owned here until a slot takes it: if the cast fails, the return deletes it and
  // the count stays unchanged.
  std::unique_ptr<Cloneable> copy(legInfo.clone());
  auto* typed = QUORVEL_DYNCAST_ASSERT(CallLegInfo, copy.get());
  if (typed == nullptr) return;
  copy.release();
  // With two slots and the count back at 0, the next leg replaces the one in slot 0 and the count
  // becomes 1; slot 1 keeps its old leg.
  if (m_uiNumLeg == m_vLegInfo.size()) {
    m_vLegInfo.emplace_back(typed);
  } else {
    QUORVEL_ASSERT_LOG(m_uiNumLeg < m_vLegInfo.size(), callInfoImplLogger());
    m_vLegInfo[m_uiNumLeg] = typed;
  }
  ++m_uiNumLeg;
}

std::ostream& CallInfoImpl::write(std::ostream& os) const {
  os << "num_leg = " << m_uiNumLeg << std::endl;
  for (unsigned i = 0; i < m_uiNumLeg; ++i) {
    os << "--- leg " << i << " ---" << std::endl << getLegInfo(i) << std::endl;
  }
  return os;
}

}  // namespace Quorvel
