/*
 * Raises the assertion that reports a scratch member already in use.
 */
#include <quorvel/ScratchMemberGuard>

#include <quorvel/Assertion>

namespace Quorvel {

void ScratchMemberGuard::scratchMemberInUseAssert() {
  Assertion(false, "m_bScratchMemberInUse == false", QUORVEL_FILE, __LINE__);
}

}  // namespace Quorvel
