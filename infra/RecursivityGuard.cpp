/*
 * Raises the assertion that reports a failed recursivity check.
 */
#include <quorvel/RecursivityGuard>

#include <quorvel/Assertion>

namespace Quorvel {

void RecursivityGuard::recursivityAssert() { Assertion(false, "m_bRecursivity == false", QUORVEL_FILE, __LINE__); }

}  // namespace Quorvel
