/*
 * Keeps a flag per thread that tells whether the thread may wait. NeverWaitScope forbids waiting
 * and restores the earlier state when it ends, so scopes can nest.
 */
#include <quorvel/QueueWaitPolicy>

namespace Quorvel::QueueWaitPolicy {
namespace {

thread_local bool t_bNeverWait = false;

}  // namespace

void neverWaitOnThisThread() { t_bNeverWait = true; }

bool mayWaitOnThisThread() { return !t_bNeverWait; }

NeverWaitScope::NeverWaitScope() : m_bMayWaitBefore(mayWaitOnThisThread()) { neverWaitOnThisThread(); }

NeverWaitScope::~NeverWaitScope() { t_bNeverWait = !m_bMayWaitBefore; }

}  // namespace Quorvel::QueueWaitPolicy
