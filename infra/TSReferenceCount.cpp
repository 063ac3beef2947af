#include <quorvel/TSReferenceCount>

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include <quorvel/NoSizeMemAllocator>

namespace Quorvel {

// A count changed with atomic steps: a share taken or dropped costs no lock
// round trip, and the step that drops the last share is the one that sees
// the count reach zero.
struct TSReferenceCount::RefCnt {
  std::atomic<uint32_t> m_uiCount{1};
};

TSReferenceCount::TSReferenceCount()
    : m_pRefCnt(new (StaticMemAllocator::allocateForNew(sizeof(RefCnt), getMemAccountName())) RefCnt) {}

TSReferenceCount::TSReferenceCount(const TSReferenceCount& other) : m_pRefCnt(other.m_pRefCnt) {
  // A new share is taken through a holder that keeps its own: nothing to
  // order against.
  if (m_pRefCnt != nullptr) m_pRefCnt->m_uiCount.fetch_add(1, std::memory_order_relaxed);
}

TSReferenceCount& TSReferenceCount::operator=(const TSReferenceCount& other) {
  TSReferenceCount(other).swap(*this);
  return *this;
}

bool TSReferenceCount::unique() const {
  return m_pRefCnt != nullptr && m_pRefCnt->m_uiCount.load(std::memory_order_acquire) == 1;
}

bool TSReferenceCount::decrement() {
  RefCnt* const refCnt = std::exchange(m_pRefCnt, nullptr);
  if (refCnt == nullptr) return false;
  // Release: this holder's writes to the object happen before the last
  // holder's destruction of it; acquire: the last holder sees them all.
  if (refCnt->m_uiCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  refCnt->~RefCnt();
  StaticMemAllocator::deallocate(refCnt, sizeof(RefCnt), getMemAccountName());
  return true;
}

void TSReferenceCount::swap(TSReferenceCount& other) noexcept { std::swap(m_pRefCnt, other.m_pRefCnt); }

bool TSReferenceCount::initializeClass() { return NoSizeMemAllocator::initializeClass(); }

}  // namespace Quorvel
