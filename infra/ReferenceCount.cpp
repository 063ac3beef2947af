/*
 * Shares one heap-allocated counter among copies: copying adds one and decrement() gives one up.
 * The counter is a plain integer, so threads that share it need their own locking.
 */
#include <quorvel/ReferenceCount>

#include <new>
#include <utility>

#include <quorvel/NoSizeMemAllocator>

namespace Quorvel {

ReferenceCount::ReferenceCount()
    : m_puiCount(static_cast<uint32_t*>(StaticMemAllocator::allocateForNew(sizeof(uint32_t), getMemAccountName()))) {
  *m_puiCount = 1;
}

ReferenceCount::ReferenceCount(const ReferenceCount& other) : m_puiCount(other.m_puiCount) {
  if (m_puiCount != nullptr) ++*m_puiCount;
}

ReferenceCount& ReferenceCount::operator=(const ReferenceCount& other) {
  ReferenceCount(other).swap(*this);
  return *this;
}

// Returns true only when this call took the count to zero and freed the counter. The pointer is
// cleared first, so a second call returns false.
bool ReferenceCount::decrement() {
  uint32_t* const count = std::exchange(m_puiCount, nullptr);
  if (count == nullptr || --*count != 0) return false;
  StaticMemAllocator::deallocate(count, sizeof(uint32_t), getMemAccountName());
  return true;
}

void ReferenceCount::swap(ReferenceCount& other) noexcept { std::swap(m_puiCount, other.m_puiCount); }

bool ReferenceCount::initializeClass() { return NoSizeMemAllocator::initializeClass(); }

}  // namespace Quorvel
