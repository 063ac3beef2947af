#include <quorvel/TSReferenceCount>

#include <cstdint>
#include <new>
#include <utility>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include <quorvel/NoSizeMemAllocator>

namespace Quorvel {

struct TSReferenceCount::RefCnt {
  ACE_Thread_Mutex m_mutex;
  uint32_t m_uiCount = 1;
};

TSReferenceCount::TSReferenceCount()
    : m_pRefCnt(new (StaticMemAllocator::allocateForNew(sizeof(RefCnt), getMemAccountName())) RefCnt) {}

TSReferenceCount::TSReferenceCount(const TSReferenceCount& other) : m_pRefCnt(other.m_pRefCnt) {
  if (m_pRefCnt == nullptr) return;
  ACE_Guard<ACE_Thread_Mutex> guard(m_pRefCnt->m_mutex);
  ++m_pRefCnt->m_uiCount;
}

TSReferenceCount& TSReferenceCount::operator=(const TSReferenceCount& other) {
  TSReferenceCount(other).swap(*this);
  return *this;
}

bool TSReferenceCount::unique() const {
  if (m_pRefCnt == nullptr) return false;
  ACE_Guard<ACE_Thread_Mutex> guard(m_pRefCnt->m_mutex);
  return m_pRefCnt->m_uiCount == 1;
}

bool TSReferenceCount::decrement() {
  RefCnt* const refCnt = std::exchange(m_pRefCnt, nullptr);
  if (refCnt == nullptr) return false;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(refCnt->m_mutex);
    if (--refCnt->m_uiCount != 0) return false;
  }
  refCnt->~RefCnt();
  StaticMemAllocator::deallocate(refCnt, sizeof(RefCnt), getMemAccountName());
  return true;
}

void TSReferenceCount::swap(TSReferenceCount& other) noexcept { std::swap(m_pRefCnt, other.m_pRefCnt); }

bool TSReferenceCount::initializeClass() { return NoSizeMemAllocator::initializeClass(); }

}  // namespace Quorvel
