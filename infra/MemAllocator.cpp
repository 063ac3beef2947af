/*
 * Keeps an allocator's settings, traces its construction and destruction through its own logger,
 * and reports a missing size class as a failed assertion.
 */
#include <quorvel/MemAllocator>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

MemAllocatorNoT::MemAllocatorNoT(const Logger& logger, uint32_t numSizeClasses, bool leakReport, bool passThrough)
    : ObjectWithLogger<Logger>(logger),
      m_uiNumSizeClasses(numSizeClasses),
      m_bLeakReport(leakReport),
      m_bPassThrough(passThrough) {
  // The base class has taken the logger before this body runs, so getLogger() can be used here.
  TraceScope scope(getLogger(), "MemAllocatorNoT::MemAllocatorNoT");
}

MemAllocatorNoT::~MemAllocatorNoT() { TraceScope scope(getLogger(), "MemAllocatorNoT::~MemAllocatorNoT"); }

void MemAllocatorNoT::reportMissingSizeClass() const {
  Assertion::report("*chunkAllocIter != 0", getLogger(), QUORVEL_FILE, __LINE__);
}

}  // namespace Quorvel
